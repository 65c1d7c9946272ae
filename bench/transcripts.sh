#!/bin/sh
# Times the Claude transcript estimate over generated transcripts, as a whole process, against
# `cat` over the same files (the read alone, the floor), and reports peak memory.
#
# Usage: bench/transcripts.sh [BUILD_DIR] [DATA_DIR]
#   BUILD_DIR  a configured build tree (default: build); the benchmark target is built in it
#   DATA_DIR   where the transcripts are generated (default: a temporary directory, removed after)
# Goal: at most 0.25 s and within 6x of cat on a 2-core machine; peak memory independent of the
# size of any one file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
data=${2:-}
runs=${RUNS:-5}

cmake --build "$build" --target transcripts_bench >/dev/null
bench=$build/bench/transcripts_bench

cleanup=
if [ -z "$data" ]; then
    data=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-transcripts-XXXXXX")
    cleanup=$data
fi
trap '[ -n "$cleanup" ] && rm -rf "$cleanup"' EXIT INT TERM

# Fresh data, all modified now, with entries in the last hours so a block is active.
rm -rf "$data/projects"
python3 "$here/gen_transcripts.py" "$data/projects"
files=$(find "$data/projects" -name '*.jsonl' | wc -l)
bytes=$(cat "$data"/projects/*/*.jsonl | wc -c)
usage_lines=$(cat "$data"/projects/*/*.jsonl | grep -c '"usage"')
echo "data: $files files, $usage_lines lines with usage, $bytes bytes"

# Best of N wall-clock times, with the page cache warm.
best() {
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        t=$( { /usr/bin/time -f '%e' "$@" >/dev/null; } 2>&1 | tail -n 1)
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

cat "$data"/projects/*/*.jsonl >/dev/null
cat_time=$(best sh -c "cat '$data'/projects/*/*.jsonl")
est_time=$(best "$bench" "$data/projects")
"$bench" "$data/projects"
rss=$( { /usr/bin/time -v "$bench" "$data/projects" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')

echo "cat:      ${cat_time} s"
echo "estimate: ${est_time} s (goal <= 0.25 s)"
echo "ratio:    $(awk "BEGIN { printf \"%.1f\", $est_time / ($cat_time > 0 ? $cat_time : 0.01) }")x cat (goal <= 6x)"
echo "peak RSS: ${rss} KB"

# Peak memory must not follow the size of one file: one file as large as all the others together.
big=$data/big/one
rm -rf "$data/big" && mkdir -p "$big"
cat "$data"/projects/*/*.jsonl > "$big/all.jsonl"
rss_one=$( { /usr/bin/time -v "$bench" "$data/big" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
echo "peak RSS, the same lines in one file: ${rss_one} KB"
rm -rf "$data/big"
