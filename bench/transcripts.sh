#!/bin/sh
# Times the Claude transcript estimate over generated transcripts, as a whole process, against
# `cat` over the same files (the read alone, the floor), and reports peak memory.
#
# Usage: bench/transcripts.sh [BUILD_DIR] [DATA_DIR]
#   BUILD_DIR  a configured build tree (default: build); the benchmark target is built in it
#   DATA_DIR   where the transcripts are generated (default: a temporary directory, removed after)
# RUNS=N times each program N times (default 5). BASELINE=OTHER_BUILD_DIR also times the estimate
# of another build (another version of the code) over the same data, run for run in turn with this
# one, and prints both medians and their ratio.
# Goal: at most 0.25 s and within 6x of cat on a 2-core machine; peak memory independent of the
# size of any one file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
data=${2:-}
runs=${RUNS:-5}

cmake --build "$build" --target transcripts_bench >/dev/null
bench=$build/bench/transcripts_bench
baseline=${BASELINE:-}
if [ -n "$baseline" ]; then
    cmake --build "$baseline" --target transcripts_bench >/dev/null
    baseline=$baseline/bench/transcripts_bench
fi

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

# Wall-clock seconds of one run.
wall() {
    { /usr/bin/time -f '%e' "$@" >/dev/null; } 2>&1 | tail -n 1
}
# The best and the median of a list of times.
best() { printf '%s\n' $1 | sort -n | head -n 1; }
median() { printf '%s\n' $1 | sort -n | awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }'; }

# N runs of each, with the page cache warm; a baseline runs in turn with this build, so both see
# the same load.
cat "$data"/projects/*/*.jsonl >/dev/null
cat_times= est_times= base_times=
i=0
while [ "$i" -lt "$runs" ]; do
    cat_times="$cat_times $(wall sh -c "cat '$data'/projects/*/*.jsonl")"
    est_times="$est_times $(wall "$bench" "$data/projects")"
    [ -n "$baseline" ] && base_times="$base_times $(wall "$baseline" "$data/projects")"
    i=$((i + 1))
done
cat_time=$(best "$cat_times")
est_time=$(best "$est_times")
"$bench" "$data/projects"
rss=$( { /usr/bin/time -v "$bench" "$data/projects" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')

echo "cat:      ${cat_time} s"
echo "estimate: ${est_time} s (goal <= 0.25 s)"
echo "ratio:    $(awk "BEGIN { printf \"%.1f\", $est_time / ($cat_time > 0 ? $cat_time : 0.01) }")x cat (goal <= 6x)"
echo "peak RSS: ${rss} KB"
if [ -n "$baseline" ]; then
    "$baseline" "$data/projects"
    est_median=$(median "$est_times")
    base_median=$(median "$base_times")
    base_rss=$( { /usr/bin/time -v "$baseline" "$data/projects" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
    echo "runs:     this build:$est_times; baseline:$base_times"
    echo "baseline peak RSS: ${base_rss} KB"
    echo "median:   this build ${est_median} s, baseline ${base_median} s, ratio $(awk "BEGIN { printf \"%.2f\", $est_median / ($base_median > 0 ? $base_median : 0.01) }")x"
fi

# Peak memory must not follow the size of one file: one file as large as all the others together.
big=$data/big/one
rm -rf "$data/big" && mkdir -p "$big"
cat "$data"/projects/*/*.jsonl > "$big/all.jsonl"
rss_one=$( { /usr/bin/time -v "$bench" "$data/big" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
echo "peak RSS, the same lines in one file: ${rss_one} KB"
rm -rf "$data/big"
