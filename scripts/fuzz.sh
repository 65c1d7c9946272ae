#!/bin/sh
# Builds the fuzz targets with the release's own clang (Debian's clang package) and runs each for
# a while, seeded from fuzz/corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]
# New inputs go to a scratch corpus; a crash leaves its input in the build folder so it can be
# added to fuzz/corpus/<target>/ as a regression case.
set -eu
SECONDS_EACH=${1:-5}
BUILD=${2:-build-fuzz}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
if [ ! -f "$BUILD/build.ninja" ] || ! grep -qx 'GAUGELET_WERROR:BOOL=ON' "$BUILD/CMakeCache.txt"; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGAUGELET_FUZZ=ON -DGAUGELET_BUILD_UI=OFF -DGAUGELET_BUILD_TESTS=OFF -DGAUGELET_WERROR=ON >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)"
status=0
for target in "$BUILD"/fuzz/fuzz_*; do
    name=$(basename "$target")
    scratch="$BUILD/fuzz-scratch/$name"
    mkdir -p "$scratch" "$BUILD/fuzz-findings"
    seeds="fuzz/corpus/$name"
    [ -d "$seeds" ] || seeds=""
    echo "fuzzing $name for ${SECONDS_EACH}s"
    if ! "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD/fuzz-findings/$name-" "$scratch" $seeds >"$BUILD/fuzz-$name.log" 2>&1; then
        echo "FINDING in $name (see $BUILD/fuzz-$name.log)"
        tail -n 30 "$BUILD/fuzz-$name.log"
        status=1
    fi
done
exit $status
