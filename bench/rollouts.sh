#!/bin/sh
# Times `gaugelet --selftest-rollouts` on a Codex home of 20,000 rollout files (the newest 10 MB)
# against the find pipeline that lists the newest file, and the bare start-up of the mode.
# usage: bench/rollouts.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-15}
bin=$build/gaugelet
[ -x "$bin" ] || { echo "no executable at $bin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
echo "building the Codex home in $work ..."
python3 "$here/rollouts_home.py" "$work/codex" 20000

# Median wall time of a command in milliseconds over $runs runs (after one warm-up run).
median_ms() {
    sh -c "$1" >/dev/null 2>&1
    i=0
    : >"$work/times"
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        sh -c "$1" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(((end - start) / 1000)) >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'
}

# The shell that starts each command costs the same for both and is part of both figures.
find_cmd="find '$work/codex' -name '*.jsonl' -printf '%T@ %p\n' | sort -rn | head -1"
ours_cmd="'$bin' --selftest-rollouts '$work/codex'"
empty_cmd="'$bin' --selftest-rollouts '$work/none'"
shell_cmd="true"

"$bin" --selftest-rollouts "$work/codex" | grep -q '"usedPercent": 42' || { echo "unexpected snapshot" >&2; exit 1; }

t_find=$(median_ms "$find_cmd")
t_ours=$(median_ms "$ours_cmd")
t_empty=$(median_ms "$empty_cmd")
t_shell=$(median_ms "$shell_cmd")
echo "files: 20000 (newest 10 MB), runs: $runs, median wall time"
echo "find pipeline:            $t_find ms"
echo "--selftest-rollouts:      $t_ours ms"
echo "ratio (ours / find):      $(awk "BEGIN { printf \"%.2f\", $t_ours / $t_find }")  (goal: at most 2.00)"
echo "start-up (empty dir):     $t_empty ms  (shell alone: $t_shell ms)"
