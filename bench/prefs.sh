#!/bin/sh
# Preference lookups against the preferences file a tray application leaves after weeks (a
# cache of three statuses and about 3,000 history points), with the file unchanged:
#  - how many lookups one `--status` and one `--selftest-ui --live` make (a fetch of every
#    provider and a popover render, as the tray application does them); how many of them opened
#    the file and how many bytes of it they read (strace). Before the parsed copy was kept, every
#    lookup opened and read the whole file;
#  - microseconds and bytes read per lookup (prefs_bench), for the working tree and, given a
#    revision, for that revision's preferences code, compiled the same way.
# usage: bench/prefs.sh [BUILD_DIR] [REVISION] [LOOKUPS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
revision=${2:-}
lookups=${3:-20000}
bin=$build/gaugelet
[ -x "$bin" ] || { echo "no executable at $bin" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
file=$work/config/gaugelet/defaults.json
python3 "$here/status_prefs.py" "$file"
echo "preferences file: $(wc -c <"$file") bytes"
# A lookup trusts the file's stamp once it is a few seconds old; before that it compares bytes.
sleep 3

env_run() {
    env -i HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
        GAUGELET_CHATGPT_BASE_URL=http://127.0.0.1:9 GAUGELET_ANTHROPIC_BASE_URL=http://127.0.0.1:9 "$@"
}

trace() {
    name=$1
    shift
    env_run strace -f -qq -e trace=openat,open,stat,newfstatat,statx,lstat,read,close -o "$work/trace" "$@" \
        >/dev/null 2>&1 || true
    python3 - "$work/trace" "$file" "$name" <<'PY'
import re, sys
trace, path, name = sys.argv[1:]
opens = stats = read = 0
fds = {}
for line in open(trace, errors="replace"):
    m = re.match(r"(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
    if not m:
        continue
    pid, call, args, result = m.group(1), m.group(2), m.group(3), int(m.group(4))
    if call in ("openat", "open") and '"%s"' % path in args:
        opens += 1
        if result >= 0:
            fds[(pid, result)] = True
    elif call in ("stat", "newfstatat", "statx", "lstat") and '"%s"' % path in args:
        stats += 1
    elif call == "read" and (pid, int(args.split(",")[0])) in fds and result > 0:
        read += result
    elif call == "close" and (pid, int(args.split(",")[0] or -1)) in fds:
        del fds[(pid, int(args.split(",")[0]))]
print("%-34s %6d opens %6d stats %10d bytes read" % (name, opens, stats, read))
PY
}

echo "== whole runs (each lookup opens or stats the file once) =="
trace "--status" "$bin" --status
# The render stores the figures it fetched for a moment and puts the old ones back: lookups in the
# few seconds after such a write compare the bytes again.
trace "--selftest-ui --live (fetch + render)" "$bin" --selftest-ui "$work/out.png" --live

echo "== per lookup =="
bench_build() {
    src=$1
    out=$2
    c++ -std=c++20 -O2 -DNDEBUG -I"$src" -o "$out" "$here/PrefsBench.cpp" "$src/core/Prefs.cpp" \
        "$src/core/Environment.cpp" "$src/core/Base64.cpp" "$src/core/UsageJSON.cpp" "$src/core/Dates.cpp" \
        "$src/core/Posix.cpp"
}
bench_build "$root/src" "$work/bench-tree"
printf 'working tree: '
env_run "$work/bench-tree" "$work/config" "$lookups"
if [ -n "$revision" ]; then
    mkdir -p "$work/rev"
    git -C "$root" archive "$revision" src | tar -x -C "$work/rev"
    bench_build "$work/rev/src" "$work/bench-rev"
    printf '%s: ' "$revision"
    env_run "$work/bench-rev" "$work/config" "$lookups"
fi
