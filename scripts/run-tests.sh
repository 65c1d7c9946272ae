#!/bin/sh
# The whole test run: the source format check, the normal build's tests, the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every fuzz target
# from its corpus.
#   scripts/run-tests.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)

# Runs ctest in a build folder. The set-up installs everything the tests need, so a test that did
# not run (skipped, disabled, or its program missing) fails the run like a failed test.
run_ctest() {
    dir=$(cd "$1" && pwd)
    shift
    log="$dir/Testing/gaugelet-ctest.log"
    mkdir -p "$dir/Testing"
    (cd "$dir" && ctest -O "$log" "$@")
    if grep -q '^The following tests did not run:' "$log"; then
        echo "FAIL: tests that did not run count as failed (see above)"
        exit 1
    fi
}

echo "== source format =="
./scripts/check-format.sh

echo "== tests =="
run_ctest "$BUILD" --output-on-failure -j "$JOBS"

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
if [ ! -f build-asan/build.ninja ] || ! grep -qx 'GAUGELET_WERROR:BOOL=ON' build-asan/CMakeCache.txt; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGAUGELET_SANITIZE=ON -DGAUGELET_WERROR=ON >/dev/null
fi
cmake --build build-asan -j "$JOBS"
(
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest build-asan --output-on-failure -j "$JOBS" -LE bench
)

echo "== fuzz targets =="
./scripts/fuzz.sh "${FUZZ_SECONDS:-5}" build-fuzz
