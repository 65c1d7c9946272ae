#!/bin/sh
# The tray application's memory against a bare Qt tray icon program built in the same run, on two
# paths a person takes, each under Xvfb with trayer as the tray host:
#   cached       six cached cards, the popover opened from the icon and closed by a click elsewhere
#   first-start  a new home with no provider signed in: the welcome window confirmed with Return,
#                the popover opened and closed from the icon, the menu opened and closed with Escape
# For each path: the peak resident memory; the resident memory a minute after the path's last step
# (the steady state, everything closed, after the first refresh); the private dirty memory of both
# (what the process alone holds, from /proc/PID/smaps_rollup) at the end of the path and in the
# steady state. Then the time from start to the icon docked in the tray. Every figure is the median
# of the runs; the bare program runs beside each path in each run.
#
# Usage: bench/tray-memory.sh [BUILD_DIR]   (default: build; the two programs are built in it)
#   RUNS=n         runs (default 3; each takes a little over two minutes)
#   PATHS="..."    the paths to take (default: "cached first-start")
#   STARTS=n       further starts of each program, taken in turns, that time only the icon
#                  (default 10): start-up times vary more than memory does
#   BREAKDOWN=1    also print where the memory goes, by library and by kind (file-backed or
#                  anonymous), at the end of each path and in its steady state, in the first run
#                  (see smaps-breakdown.py)
# Goals against the bare program, on every path: peak resident memory at most 1.5x; in the steady
# state resident memory at most 1.3x and private dirty memory at most 1.5x; start to icon at most
# 1.3x, and under 300 ms.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${RUNS:-3}
starts=${STARTS:-10}
steady_after=60 # seconds after the path's last step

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

# Runs a command, waits until a window of class (instance) $2 is docked in the panel ($1 "docked")
# or shown anywhere ($1 "shown"), and prints "pid milliseconds" (-1 when that never happens).
start_and_time() {
    python3 - "$@" <<'PY'
import os, re, subprocess, sys, time
where, cls, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
t0 = time.monotonic()
p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
pat = re.compile(r'^(\s*)0x[0-9a-f]+ (?:"[^"]*"|\(has no name\)): \("([^"]*)"')
while time.monotonic() - t0 < 20:
    if where == "shown":
        if subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", f"^{cls}$"],
                          capture_output=True).stdout.strip():
            print(p.pid, int((time.monotonic() - t0) * 1000))
            sys.exit(0)
        time.sleep(0.01)
        continue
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

# The icon's centre ("X Y").
icon_centre() {
    for w in $(xdotool search --onlyvisible --classname '^gaugelet$'); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if [ "$WIDTH" -lt 64 ]; then echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"; return; fi
    done
}
# Clicks the icon with button $1.
click_icon() {
    centre=$(icon_centre)
    [ -n "$centre" ] || { echo "no icon in the tray" >&2; exit 1; }
    xdotool mousemove ${centre% *} ${centre#* } click "$1"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

dirty_kb() { sed -n 's/^Private_Dirty:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/smaps_rollup"; }
rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
# Waits until $2 seconds have passed since $1 (a `date +%s.%N` value).
wait_until() { python3 -c 'import sys, time; time.sleep(max(0.0, float(sys.argv[1]) + float(sys.argv[2]) - time.time()))' "$1" "$2"; }
# Visible windows of the program other than the icon, as "id width height".
windows() {
    for w in $(xdotool search --onlyvisible --classname '^gaugelet$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        [ "$WIDTH" -lt 64 ] && continue
        echo "$w $WIDTH $HEIGHT"
    done
}
popover_height() { windows | awk '$2 == 320 {print $3; exit}'; }
# Polls until `$2...` holds, for up to $1 tenths of a second; fails the benchmark otherwise.
wait_for() {
    limit=$1; shift
    i=0
    until "$@"; do i=$((i + 1)); [ $i -lt "$limit" ] || return 1; sleep 0.1; done
}
popover_open() { [ -n "$(popover_height)" ]; }
icon_docked() { [ -n "$(icon_centre)" ]; }
nothing_open() { [ -z "$(windows)" ]; }
other_open() { windows | awk '$2 != 320' | grep -q .; }
die() { echo "$*" >&2; exit 1; }

# The program started on a throwaway home ($2) with no session bus, every server a loopback port;
# timed until its icon docks ($1 "docked") or its first window shows ($1 "shown").
start_app() {
    start_and_time "$1" gaugelet env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
        -u DBUS_SESSION_BUS_ADDRESS HOME="$2" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
        VELMORA_UPDATE_BASE=http://127.0.0.1:9 GAUGELET_CHATGPT_BASE_URL="http://127.0.0.1:$port" \
        GAUGELET_ANTHROPIC_BASE_URL=http://127.0.0.1:9 "$app"
}

# The steps of each path, after the icon docked. $1: the run.
path_cached() {
    sleep 0.5
    click_icon 1
    sleep 1.5
    # The popover must be open and tall enough for the six cached cards.
    size=$(popover_height)
    if [ -z "$size" ] || [ "$size" -lt 450 ]; then die "the popover with six cards did not open (height: ${size:-none})"; fi
    [ "$1" -eq 1 ] && import -window root "$build/tray-memory-popover.png"
    # A click elsewhere closes the popover, as a user would.
    xdotool mousemove 600 600 click 1
    wait_for 50 nothing_open || die "the popover did not close"
}
path_first_start() {
    wait_for 100 other_open || die "the welcome window did not show"
    welcome=$(windows | awk '$2 != 320 {print $1; exit}')
    sleep 0.5
    [ "$1" -eq 1 ] && import -window root "$build/tray-memory-welcome.png"
    xdotool windowfocus --sync "$welcome" key Return
    wait_for 50 nothing_open || die "Return did not confirm the welcome window"
    wait_for 100 icon_docked || die "no icon after the welcome window"
    sleep 0.5
    click_icon 1
    wait_for 50 popover_open || die "a click on the icon did not open the popover"
    sleep 1.5
    [ "$1" -eq 1 ] && import -window root "$build/tray-memory-first-popover.png"
    click_icon 1
    wait_for 50 nothing_open || die "a second click on the icon did not close the popover"
    sleep 0.5
    click_icon 3
    wait_for 50 other_open || die "a right click on the icon did not show the menu"
    sleep 0.5
    xdotool key Escape
    wait_for 50 nothing_open || die "Escape did not close the menu"
}

# One run of path $1 (run $2): the program and the bare one side by side, each measured at the end
# of the path and $steady_after seconds later. Figures go to $work/$1.*.
run_path() {
    home=$work/home-$1-$2
    mkdir -p "$home"
    if [ "$1" = cached ]; then
        python3 "$here/tray-memory-home.py" "$home"
        # The icon comes at once.
        out=$(start_app docked "$home")
    else
        # The icon comes once the welcome window is confirmed.
        out=$(start_app shown "$home")
    fi
    app_pid=${out% *}; ms=${out#* }
    pids="$app_pid $pids"
    [ "$ms" -ge 0 ] || die "$1: the program did not show"
    [ "$1" = cached ] && echo "$ms" >>"$work/app.ms"
    "path_$(echo "$1" | tr - _)" "$2"
    app_done=$(date +%s.%N)
    hwm_kb "$app_pid" >>"$work/$1.app.kb"; dirty_kb "$app_pid" >>"$work/$1.app.pd"

    bare_start=$(date +%s.%N)
    out=$(start_and_time docked bare_tray env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$bare")
    bare_pid=${out% *}
    pids="$bare_pid $pids"
    sleep 2
    echo "${out#* }" >>"$work/bare.ms"
    hwm_kb "$bare_pid" >>"$work/$1.bare.kb"; dirty_kb "$bare_pid" >>"$work/$1.bare.pd"
    if [ "$2" -eq 1 ] && [ -n "${BREAKDOWN:-}" ]; then
        echo "$1: where the memory goes at the end of the path (gaugelet against the bare program):"
        python3 "$here/smaps-breakdown.py" "$app_pid" "$bare_pid"
        echo
    fi

    wait_until "$app_done" "$steady_after"
    rss_kb "$app_pid" >>"$work/$1.app.steady"; dirty_kb "$app_pid" >>"$work/$1.app.pdsteady"
    wait_until "$bare_start" "$steady_after"
    rss_kb "$bare_pid" >>"$work/$1.bare.steady"; dirty_kb "$bare_pid" >>"$work/$1.bare.pdsteady"
    if [ "$2" -eq 1 ] && [ -n "${BREAKDOWN:-}" ]; then
        echo "$1: where the memory goes in the steady state (gaugelet against the bare program):"
        python3 "$here/smaps-breakdown.py" "$app_pid" "$bare_pid"
        echo
    fi
    kill "$app_pid" "$bare_pid"; wait "$app_pid" "$bare_pid" 2>/dev/null || true
}

paths=${PATHS:-cached first-start}
for p in $paths; do
    case $p in cached | first-start) ;; *) die "unknown path: $p (cached or first-start)" ;; esac
done
: >"$work/app.ms"; : >"$work/bare.ms"
r=0
while [ $r -lt "$runs" ]; do
    r=$((r + 1))
    for p in $paths; do run_path "$p" "$r"; done
done

s=0
while [ $s -lt "$starts" ]; do
    s=$((s + 1))
    home=$work/starts$s
    python3 "$here/tray-memory-home.py" "$home"
    out=$(start_app docked "$home")
    app_pid=${out% *}; echo "${out#* }" >>"$work/app.ms"
    kill "$app_pid"
    out=$(start_and_time docked bare_tray env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$bare")
    bare_pid=${out% *}; echo "${out#* }" >>"$work/bare.ms"
    kill "$bare_pid"
    # Both gone before the next start (their icons leave the tray).
    while kill -0 "$app_pid" 2>/dev/null || kill -0 "$bare_pid" 2>/dev/null; do sleep 0.05; done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }
figure() { median <"$work/$1"; }
for p in $paths; do
    app_kb=$(figure "$p.app.kb"); bare_kb=$(figure "$p.bare.kb")
    app_steady=$(figure "$p.app.steady"); bare_steady=$(figure "$p.bare.steady")
    app_pd=$(figure "$p.app.pd"); bare_pd=$(figure "$p.bare.pd")
    app_pds=$(figure "$p.app.pdsteady"); bare_pds=$(figure "$p.bare.pdsteady")
    echo "== $p (runs: $runs; medians; every run: gaugelet peak $(tr '\n' ' ' <"$work/$p.app.kb")kB," \
        "steady $(tr '\n' ' ' <"$work/$p.app.steady")kB, private dirty $(tr '\n' ' ' <"$work/$p.app.pdsteady")kB)"
    echo "peak RSS, gaugelet:              $app_kb kB"
    echo "peak RSS, bare Qt tray program:  $bare_kb kB"
    echo "peak ratio: $(ratio "$app_kb" "$bare_kb") (goal <= 1.50x)"
    echo "steady RSS ${steady_after} s after the path, gaugelet (everything closed): $app_steady kB"
    echo "steady RSS ${steady_after} s after start, bare:                           $bare_steady kB"
    echo "steady ratio: $(ratio "$app_steady" "$bare_steady") (goal <= 1.30x)"
    echo "private dirty at the end of the path: gaugelet $app_pd kB, bare $bare_pd kB, $(ratio "$app_pd" "$bare_pd")"
    echo "private dirty in the steady state: gaugelet $app_pds kB, bare $bare_pds kB," \
        "$(ratio "$app_pds" "$bare_pds") (goal <= 1.50x)"
done
app_ms=$(median <"$work/app.ms"); bare_ms=$(median <"$work/bare.ms")
echo "== start to icon docked ($starts more starts timing only the icon; every start: gaugelet" \
    "$(sort -n "$work/app.ms" | tr '\n' ' ')ms, bare $(sort -n "$work/bare.ms" | tr '\n' ' ')ms)"
echo "start to icon docked: gaugelet $app_ms ms (goal < 300 ms), bare $bare_ms ms (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "start-to-icon ratio: $(ratio "$app_ms" "$bare_ms") (goal <= 1.30x)"
echo "screenshots: $build/tray-memory-popover.png, $build/tray-memory-welcome.png, $build/tray-memory-first-popover.png"
