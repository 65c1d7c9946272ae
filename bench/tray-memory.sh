#!/bin/sh
# Peak resident memory of the tray application after start with six cached cards and the
# popover opened once, against a bare Qt tray icon program built in the same run; the resident
# memory of both one minute after start (the steady state, popover closed, after the first
# refresh); the private dirty memory of both (what the process alone holds, from
# /proc/PID/smaps_rollup) at the peak and in the steady state; and the time from start to the
# icon docked in the tray. Runs under Xvfb with trayer as the tray host. Every figure is the
# median of the runs.
#
# Usage: bench/tray-memory.sh [BUILD_DIR]   (default: build; the two programs are built in it)
#   RUNS=n         runs (default 3; each takes a little over a minute)
#   STARTS=n       further starts of each program, taken in turns, that time only the icon
#                  (default 10): start-up times vary more than memory does
#   BREAKDOWN=1    also print where the memory goes, by library and by kind (file-backed or
#                  anonymous), at the peak of the first run (see smaps-breakdown.py)
# Goals against the bare program: peak resident memory at most 1.5x; in the steady state resident
# memory at most 1.3x and private dirty memory at most 1.5x; start to icon at most 1.3x, and
# under 300 ms.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${RUNS:-3}
starts=${STARTS:-10}
steady_after=60 # seconds after start

cmake --build "$build" --target gaugelet bare_tray >/dev/null
# A file just written stays dirty in the page cache until written back, and the pages of it that
# a process maps count as that process's private dirty memory: write the new builds out first.
sync
app=$build/gaugelet
bare=$build/bench/bare_tray

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-traymem-XXXXXX")
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

n=71
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$! $pids"
i=0; until xwininfo -root >/dev/null 2>&1; do i=$((i + 1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/trayer.log" 2>&1 &
pids="$! $pids"
i=0; until xdotool search --classname '^panel$' >/dev/null 2>&1; do i=$((i + 1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done

# A server that takes the Codex request and never answers, so the cached cards stay up.
python3 - "$work/port" <<'PY' &
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept(); held.append(c)
PY
pids="$! $pids"
i=0; until [ -s "$work/port" ]; do i=$((i + 1)); [ $i -lt 100 ] || exit 1; sleep 0.1; done
port=$(cat "$work/port")

# Runs a command, waits until a window of class (instance) $1 is docked in the panel and prints
# "pid milliseconds" (-1 when it never docks).
start_and_time() {
    python3 - "$@" <<'PY'
import os, re, subprocess, sys, time
cls, cmd = sys.argv[1], sys.argv[2:]
t0 = time.monotonic()
p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
pat = re.compile(r'^(\s*)0x[0-9a-f]+ (?:"[^"]*"|\(has no name\)): \("([^"]*)"')
while time.monotonic() - t0 < 20:
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout.splitlines()
    panel_indent = None
    for line in tree:
        indent = len(line) - len(line.lstrip())
        if panel_indent is not None and indent <= panel_indent and line.strip().startswith("0x"):
            panel_indent = None
        m = pat.match(line)
        if m and m.group(2) == "panel":
            panel_indent = indent
        elif m and panel_indent is not None and m.group(2) == cls:
            print(p.pid, int((time.monotonic() - t0) * 1000))
            sys.exit(0)
    time.sleep(0.003)
print(p.pid, -1)
PY
}

hwm_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }

# The icon's centre, for the click that opens the popover.
click_icon() {
    for w in $(xdotool search --onlyvisible --classname '^gaugelet$'); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if [ "$WIDTH" -lt 64 ]; then xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1; return; fi
    done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

: >"$work/app.ms"; : >"$work/app.kb"; : >"$work/bare.ms"; : >"$work/bare.kb"
: >"$work/app.steady"; : >"$work/bare.steady"
: >"$work/app.pd"; : >"$work/bare.pd"; : >"$work/app.pdsteady"; : >"$work/bare.pdsteady"
dirty_kb() { sed -n 's/^Private_Dirty:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/smaps_rollup"; }
rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
# Waits until the process has run for $2 seconds (counted from $3, a `date +%s.%N` value).
wait_until() { python3 -c 'import sys, time; time.sleep(max(0.0, float(sys.argv[1]) + float(sys.argv[2]) - time.time()))' "$2" "$1"; }
popover_height() {
    xdotool search --onlyvisible --classname '^gaugelet$' getwindowgeometry %@ 2>/dev/null |
        sed -n 's/.*Geometry: 320x\([0-9]*\).*/\1/p' | head -n 1
}
r=0
while [ $r -lt "$runs" ]; do
    r=$((r + 1))
    home=$work/home$r
    python3 "$here/tray-memory-home.py" "$home"
    app_start=$(date +%s.%N)
    out=$(start_and_time gaugelet env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
        -u DBUS_SESSION_BUS_ADDRESS HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
        VELMORA_UPDATE_BASE=http://127.0.0.1:9 GAUGELET_CHATGPT_BASE_URL="http://127.0.0.1:$port" \
        GAUGELET_ANTHROPIC_BASE_URL=http://127.0.0.1:9 "$app")
    app_pid=${out% *}; ms=${out#* }
    pids="$app_pid $pids"
    sleep 0.5
    click_icon
    sleep 1.5
    # The popover must be open and tall enough for the six cached cards.
    size=$(popover_height)
    if [ -z "$size" ] || [ "$size" -lt 450 ]; then
        echo "the popover with six cards did not open (height: ${size:-none})" >&2; exit 1
    fi
    [ $r -eq 1 ] && import -window root "$build/tray-memory-popover.png"
    echo "$ms" >>"$work/app.ms"; hwm_kb "$app_pid" >>"$work/app.kb"; dirty_kb "$app_pid" >>"$work/app.pd"
    # A click elsewhere closes the popover, as a user would.
    xdotool mousemove 600 600 click 1
    i=0; while [ -n "$(popover_height)" ]; do i=$((i + 1)); [ $i -lt 50 ] || { echo "the popover did not close" >&2; exit 1; }; sleep 0.1; done

    bare_start=$(date +%s.%N)
    out=$(start_and_time bare_tray env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$bare")
    bare_pid=${out% *}; ms=${out#* }
    pids="$bare_pid $pids"
    sleep 2
    echo "$ms" >>"$work/bare.ms"; hwm_kb "$bare_pid" >>"$work/bare.kb"; dirty_kb "$bare_pid" >>"$work/bare.pd"
    if [ $r -eq 1 ] && [ -n "${BREAKDOWN:-}" ]; then
        echo "where the memory goes at the peak (gaugelet against the bare program):"
        python3 "$here/smaps-breakdown.py" "$app_pid" "$bare_pid"
        echo
    fi

    wait_until "$app_start" "$steady_after"
    rss_kb "$app_pid" >>"$work/app.steady"; dirty_kb "$app_pid" >>"$work/app.pdsteady"
    wait_until "$bare_start" "$steady_after"
    rss_kb "$bare_pid" >>"$work/bare.steady"; dirty_kb "$bare_pid" >>"$work/bare.pdsteady"
    if [ $r -eq 1 ] && [ -n "${BREAKDOWN:-}" ]; then
        echo "where the memory goes in the steady state (gaugelet against the bare program):"
        python3 "$here/smaps-breakdown.py" "$app_pid" "$bare_pid"
        echo
    fi
    kill "$app_pid" "$bare_pid"; wait "$app_pid" "$bare_pid" 2>/dev/null || true
done

s=0
while [ $s -lt "$starts" ]; do
    s=$((s + 1))
    home=$work/starts$s
    python3 "$here/tray-memory-home.py" "$home"
    out=$(start_and_time gaugelet env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
        -u DBUS_SESSION_BUS_ADDRESS HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
        VELMORA_UPDATE_BASE=http://127.0.0.1:9 GAUGELET_CHATGPT_BASE_URL="http://127.0.0.1:$port" \
        GAUGELET_ANTHROPIC_BASE_URL=http://127.0.0.1:9 "$app")
    app_pid=${out% *}; echo "${out#* }" >>"$work/app.ms"
    kill "$app_pid"
    out=$(start_and_time bare_tray env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$bare")
    bare_pid=${out% *}; echo "${out#* }" >>"$work/bare.ms"
    kill "$bare_pid"
    # Both gone before the next start (their icons leave the tray).
    while kill -0 "$app_pid" 2>/dev/null || kill -0 "$bare_pid" 2>/dev/null; do sleep 0.05; done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }
app_kb=$(median <"$work/app.kb"); bare_kb=$(median <"$work/bare.kb")
app_steady=$(median <"$work/app.steady"); bare_steady=$(median <"$work/bare.steady")
app_ms=$(median <"$work/app.ms"); bare_ms=$(median <"$work/bare.ms")
app_pd=$(median <"$work/app.pd"); bare_pd=$(median <"$work/bare.pd")
app_pds=$(median <"$work/app.pdsteady"); bare_pds=$(median <"$work/bare.pdsteady")
echo "runs: $runs, and $starts more starts timing only the icon (medians; every run: gaugelet" \
    "$(tr '\n' ' ' <"$work/app.kb")kB, bare $(tr '\n' ' ' <"$work/bare.kb")kB;" \
    "icon: gaugelet $(sort -n "$work/app.ms" | tr '\n' ' ')ms, bare $(sort -n "$work/bare.ms" | tr '\n' ' ')ms)"
echo "peak RSS, gaugelet (6 cached cards, popover opened once): $app_kb kB"
echo "peak RSS, bare Qt tray icon program:                   $bare_kb kB"
echo "peak ratio: $(ratio "$app_kb" "$bare_kb") (goal <= 1.50x)"
echo "steady RSS ${steady_after} s after start, gaugelet (popover closed): $app_steady kB"
echo "steady RSS ${steady_after} s after start, bare:                      $bare_steady kB"
echo "steady ratio: $(ratio "$app_steady" "$bare_steady") (goal <= 1.30x)"
echo "private dirty at the peak: gaugelet $app_pd kB, bare $bare_pd kB, $(ratio "$app_pd" "$bare_pd")"
echo "private dirty ${steady_after} s after start: gaugelet $app_pds kB, bare $bare_pds kB," \
    "$(ratio "$app_pds" "$bare_pds") (goal <= 1.50x)"
echo "start to icon docked: gaugelet $app_ms ms (goal < 300 ms), bare $bare_ms ms (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "start-to-icon ratio: $(ratio "$app_ms" "$bare_ms") (goal <= 1.30x)"
echo "screenshot of the popover: $build/tray-memory-popover.png"
