#!/bin/sh
# Fails when a C++ source file differs from what .clang-format makes of it.
#   scripts/check-format.sh        check every file
#   scripts/check-format.sh --fix  rewrite them in place
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
# The version is pinned (another clang-format release may lay out the same code differently) at
# one that Debian 12 and 13 both offer, so the check gives the same verdict on either.
FORMAT=clang-format-19
command -v "$FORMAT" >/dev/null 2>&1 || {
    echo "FAIL: $FORMAT is not installed (scripts/setup.sh test installs it)"
    exit 1
}
files=$(find src tests bench fuzz -path fuzz/corpus -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
if [ "${1:-}" = "--fix" ]; then
    $FORMAT -i $files
else
    $FORMAT --dry-run --Werror $files
fi
