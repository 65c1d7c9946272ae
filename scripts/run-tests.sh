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

echo "== source format =="
./scripts/check-format.sh

echo "== tests =="
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS")

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
if [ ! -f build-asan/build.ninja ] || ! grep -qx 'GAUGELET_WERROR:BOOL=ON' build-asan/CMakeCache.txt; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGAUGELET_SANITIZE=ON -DGAUGELET_WERROR=ON >/dev/null
fi
cmake --build build-asan -j "$JOBS"
(cd build-asan && \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$JOBS" -LE bench)

echo "== fuzz targets =="
./scripts/fuzz.sh "${FUZZ_SECONDS:-5}" build-fuzz
