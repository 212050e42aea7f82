#!/usr/bin/env bash
# Builds Tesmar and runs every test: the normal build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the task engine under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  shift
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs" "$@"
}

run_preset default
run_preset asan
run_preset tsan -L tsan
