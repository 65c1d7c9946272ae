#!/bin/sh
# Runs the whole test suite of a build directory.
set -eu
BUILD=${1:-build}
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)"
