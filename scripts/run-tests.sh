#!/bin/sh
# The whole test run: the source format check, the normal build's tests, the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every fuzz target
# from its corpus.
#   scripts/run-tests.sh [--normal] [BUILD_DIR]
# --normal: the format check and the normal build's tests only.
# Tests labelled "root" act as a second user, which only root can. Run by another user they are
# left out and the run says so at its end; under CI (CI=true) they run anyway, and fail there, as
# nothing may be left out.
set -eu
NORMAL=""
if [ "${1:-}" = "--normal" ]; then
    NORMAL=1
    shift
fi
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

EXCLUDE=bench
left_out=""
if [ "$(id -u)" -ne 0 ] && [ "${CI:-}" != true ]; then
    EXCLUDE="root|bench"
    left_out=$(cd "$BUILD" && ctest -N -L root 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
fi
report_left_out() {
    [ -z "$left_out" ] && return 0
    echo "NOT RUN (they need root, to act as a second user; run 'make test' as root to include them): $left_out"
}

echo "== source format =="
./scripts/check-format.sh

echo "== tests =="
run_ctest "$BUILD" --output-on-failure -j "$JOBS" -LE "$EXCLUDE"

if [ -n "$NORMAL" ]; then
    report_left_out
    exit 0
fi

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
if [ ! -f build-asan/build.ninja ] || ! grep -qx 'GAUGELET_WERROR:BOOL=ON' build-asan/CMakeCache.txt; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGAUGELET_SANITIZE=ON -DGAUGELET_WERROR=ON >/dev/null
fi
cmake --build build-asan -j "$JOBS"
(
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest build-asan --output-on-failure -j "$JOBS" -LE "$EXCLUDE"
)

echo "== fuzz targets =="
./scripts/fuzz.sh "${FUZZ_SECONDS:-5}" build-fuzz
report_left_out
