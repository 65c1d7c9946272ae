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

# The shell that starts each command costs the same for both and is part of both figures.
find_cmd="find '$work/codex' -name '*.jsonl' -printf '%T@ %p\n' | sort -rn | head -1"
ours_cmd="'$bin' --selftest-rollouts '$work/codex'"
empty_cmd="'$bin' --selftest-rollouts '$work/none'"
shell_cmd="true"

"$bin" --selftest-rollouts "$work/codex" | grep -q '"usedPercent": 42' || { echo "unexpected snapshot" >&2; exit 1; }

python3 - "$runs" "$find_cmd" "$ours_cmd" "$empty_cmd" "$shell_cmd" <<'PY'
import resource, statistics, subprocess, sys, time

runs = int(sys.argv[1])


def measure(cmd):
    """Median wall and CPU (user + system of the children) milliseconds over `runs` runs."""
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm-up
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append((time.perf_counter() - start) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
    return statistics.median(walls), statistics.median(cpus)


find, ours, empty, shell = (measure(c) for c in sys.argv[2:6])
print("files: 20000 (newest 10 MB), runs: %d, medians, each command started through sh" % runs)
print("                          wall ms    cpu ms")
for name, (wall, cpu) in (("find pipeline", find), ("--selftest-rollouts", ours),
                          ("start-up (empty dir)", empty), ("sh -c true", shell)):
    print("%-24s %9.2f %9.2f" % (name, wall, cpu))
print("ratio ours / find: wall %.2f, cpu %.2f  (goal: at most 2.00)" % (ours[0] / find[0], ours[1] / find[1]))
PY
