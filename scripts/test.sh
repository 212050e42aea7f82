#!/usr/bin/env bash
# Builds Tesmar and runs every test: the normal build, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer (clang), then the task engine under ThreadSanitizer,
# then each parser's fuzz target for a bounded time (libFuzzer, from the sanitizer build);
# clang-tidy checks the sources after the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

# took NAME: the time since the last mark, for the closing summary of where the minutes went.
# failed NAME: a stage that failed, for the closing line.
stage_times=()
failed_stages=()
failed() { failed_stages+=("$1"); }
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

# build PRESET [TARGET...]: configures (with BUILD_OPTIONS, -D options) and builds; a failing
# configure or build fails the stage.
build() {
  local preset=$1
  shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  echo "=== $preset build"
  # A build folder configured for another compiler (an earlier preset) is configured afresh.
  cmake --preset "$preset" "${BUILD_OPTIONS[@]}" >/dev/null 2>&1 ||
    cmake --preset "$preset" --fresh "${BUILD_OPTIONS[@]}" >/dev/null || {
    echo "=== $preset: configure failed"
    failed "$preset configure"
    return 1
  }
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}" || {
    echo "=== $preset: build failed"
    failed "$preset build"
    return 1
  }
  took "$preset build"
}

# run_tests NAME PRESET [CTEST ARGS]: failing tests, and a stage that finds no test, fail the stage.
run_tests() {
  local name=$1 preset=$2
  shift 2
  echo "=== $name tests"
  local tested=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$results/$name.xml" "$@" || tested=1
  took "$name tests"
  [ "$tested" -eq 0 ] || {
    echo "=== $name: tests failed"
    failed "$name tests"
    return 1
  }
}

BUILD_OPTIONS=()
status=0
build default && run_tests default default || status=1

echo "=== clang-tidy"
tidy_log=$(mktemp)
if run-clang-tidy-22 -p build/default -j "$jobs" -quiet "$PWD/src/" >"$tidy_log" 2>&1; then
  echo "clang-tidy: clean"
else
  grep -E 'warning:|error:' "$tidy_log" || tail -20 "$tidy_log"
  failed clang-tidy
  status=1
fi
rm -f "$tidy_log"
took clang-tidy

# One sanitizer build (clang) serves the ASan + UBSan run and the fuzz targets. The fuzzing takes
# about three minutes whatever the cores: each of the targets runs for its share, 15 to 60 s.
fuzz_targets=$(grep -c '^tesmar_add_fuzz_target(' fuzz/CMakeLists.txt)
fuzz_seconds=$((180 * jobs / fuzz_targets))
fuzz_seconds=$((fuzz_seconds < 15 ? 15 : fuzz_seconds > 60 ? 60 : fuzz_seconds))
BUILD_OPTIONS=(-DTESMAR_FUZZ_SECONDS="$fuzz_seconds")
asan_built=0
if build asan; then
  asan_built=1
  # Once is enough for the page tests (label pages), which run no native code, for the
  # end-to-end cases of how the pages look and answer (label page_e2e), where the native side only
  # starts them, and for cases whose cost is the helpers' (label once); only release builds are
  # packaged (label package).
  run_tests asan asan -LE 'pages|package|page_e2e|once|fuzz' || status=1
else
  status=1
fi
BUILD_OPTIONS=()
# Only the tests labelled tsan run under ThreadSanitizer, so only they are built there.
build tsan tsan_tests && run_tests tsan tsan -L tsan || status=1
# The fuzz targets of the sanitizer build, as many at once as there are cores.
if [ "$asan_built" -eq 1 ]; then
  run_tests fuzz asan -L fuzz || status=1
fi

# One closing line over the four runs; skipped tests are not passes. A stage that could not
# configure or build ran no test, so the line names the failed stages as well.
shopt -s nullglob
read -r passed failed_count skipped < <(/usr/bin/python3 scripts/ctest_counts.py "$results"/*.xml)
/usr/bin/python3 scripts/ctest_counts.py --failures "$results"/*.xml
(IFS=,; echo "=== where the time went (on $jobs cores):${stage_times[*]/#/ }")
stages=""
if [ "${#failed_stages[@]}" -gt 0 ]; then
  stages=$(IFS=,; echo " (stages failed:${failed_stages[*]/#/ })")
fi
echo "$passed passed, $failed_count failed, $skipped skipped$stages"
exit "$status"
