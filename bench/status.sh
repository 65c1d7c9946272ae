#!/bin/sh
# Times `gaugelet --status` (and its waybar form) as whole processes against `cat` of the same
# preferences file, which holds a cache of three statuses and a usage history of a few weeks.
# usage: bench/status.sh [BUILD_DIR] [RUNS]
# Goal: a few milliseconds, within 5x of cat (both are dominated by starting a process); the
# start-up of the executable itself (its shared libraries) is shown apart, as the bare mode.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-30}
bin=$build/gaugelet
[ -x "$bin" ] || { echo "no executable at $bin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
python3 "$here/status_prefs.py" "$work/config/gaugelet/defaults.json"

# The shell that starts each command costs the same for all and is part of every figure.
env="HOME='$work' XDG_CONFIG_HOME='$work/config' LANG=C.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES="
cat_cmd="cat '$work/config/gaugelet/defaults.json'"
ours_cmd="$env '$bin' --status"
waybar_cmd="$env '$bin' --status --format waybar"
# The bare start-up of the executable: a mode that reads nothing.
bare_cmd="'$bin' --selftest-rollouts '$work/none'"
shell_cmd="true"

line=$(sh -c "$ours_cmd")
case $line in
"Codex 42% · Claude 88%"*) ;;
*) echo "unexpected line: $line" >&2; exit 1 ;;
esac

python3 - "$runs" "$(wc -c <"$work/config/gaugelet/defaults.json")" "$cat_cmd" "$ours_cmd" "$waybar_cmd" "$bare_cmd" "$shell_cmd" <<'PY'
import resource, statistics, subprocess, sys, time

runs = int(sys.argv[1])
size = int(sys.argv[2])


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


cat, ours, waybar, bare, shell = (measure(c) for c in sys.argv[3:8])
print("preferences file: %d bytes, runs: %d, medians, each command started through sh" % (size, runs))
print("                          wall ms    cpu ms")
for name, (wall, cpu) in (("cat defaults.json", cat), ("--status", ours),
                          ("--status --format waybar", waybar), ("start-up (bare mode)", bare),
                          ("sh -c true", shell)):
    print("%-24s %9.2f %9.2f" % (name, wall, cpu))
print("ratio --status / cat: wall %.2f, cpu %.2f  (goal: at most 5.00)" % (ours[0] / cat[0], ours[1] / cat[1]))
print("--status beyond the bare start-up: wall %+.2f ms, cpu %+.2f ms" % (ours[0] - bare[0], ours[1] - bare[1]))
PY
