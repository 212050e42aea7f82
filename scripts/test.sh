#!/usr/bin/env bash
# Builds Tesmar and runs every test: the normal build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the task engine under ThreadSanitizer, then
# each parser's fuzz target for a bounded time (libFuzzer); clang-tidy checks the sources after the
# normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

# took NAME: the time since the last mark, for the closing summary of where the minutes went.
stage_times=()
clock=$SECONDS
took() {
  stage_times+=("$1 $((SECONDS - clock))s")
  clock=$SECONDS
}

bash scripts/install-deps.sh
took packages

jobs=$(nproc)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# run_preset PRESET [BUILD TARGETS] [-- CTEST ARGS]: a configure, build or test step that fails,
# and a stage that finds no test to run, fail the stage.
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
  cmake --preset "$preset" >/dev/null || { echo "=== $preset: configure failed"; return 1; }
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}" || { echo "=== $preset: build failed"; return 1; }
  took "$preset build"
  echo "=== $preset tests"
  stage=$((stage + 1))
  local tested=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$results/$stage-$preset.xml" "$@" || tested=1
  took "$preset tests"
  [ "$tested" -eq 0 ] || { echo "=== $preset: tests failed"; return 1; }
}

stage=0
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
took clang-tidy
# The page tests (label pages) run no native code, so once is enough; only release builds are
# packaged (label package).
run_preset asan -- -LE 'pages|package' || status=1
# Only the tests labelled tsan run under ThreadSanitizer, so only they are built there.
run_preset tsan tsan_tests -- -L tsan || status=1
# Each fuzz target runs for TESMAR_FUZZ_SECONDS (fuzz/CMakeLists.txt), as many at once as there are cores.
run_preset fuzz fuzz_targets -- -L fuzz || status=1

# One closing line over the four runs; skipped tests are not passes.
shopt -s nullglob
read -r passed failed skipped < <(/usr/bin/python3 scripts/ctest_counts.py "$results"/*.xml)
(IFS=,; echo "=== where the time went (on $jobs cores):${stage_times[*]/#/ }")
echo "$passed passed, $failed failed, $skipped skipped"
exit "$status"
