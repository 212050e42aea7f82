#!/usr/bin/env bash
# Builds Tesmar and runs every test: the normal build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the task engine under ThreadSanitizer, then
# each parser's fuzz target for a bounded time (libFuzzer); clang-tidy checks the sources after the
# normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run_preset PRESET [BUILD TARGETS] [-- CTEST ARGS]
run_preset() {
  local preset=$1
  shift
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    targets+=(--target "$1")
    shift
  done
  [ $# -gt 0 ] && shift
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
  echo "=== $preset tests"
  ctest --preset "$preset" -j "$jobs" "$@" | tee -a "$log"
  return "${PIPESTATUS[0]}"
}

status=0
run_preset default || status=1

echo "=== clang-tidy"
tidy_log=$(mktemp)
if run-clang-tidy -p build/default -j "$jobs" -quiet "$PWD/src/" >"$tidy_log" 2>&1; then
  echo "clang-tidy: clean"
else
  grep -E 'warning:|error:' "$tidy_log" || tail -20 "$tidy_log"
  status=1
fi
rm -f "$tidy_log"
# The page tests (label pages) run no native code, so once is enough; only release builds are
# packaged (label package).
run_preset asan -- -LE 'pages|package' || status=1
# Only the tests labelled tsan run under ThreadSanitizer, so only they are built there.
run_preset tsan tsan_tests -- -L tsan || status=1
# Each fuzz target runs for TESMAR_FUZZ_SECONDS (fuzz/CMakeLists.txt), as many at once as there are cores.
run_preset fuzz fuzz_targets -- -L fuzz || status=1

# One closing line over the four runs.
passed=0
failed=0
while read -r _ _ _ bad _ _ _ _ total; do
  failed=$((failed + bad))
  passed=$((passed + total - bad))
done < <(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log")
echo "$passed passed, $failed failed"
exit "$status"
