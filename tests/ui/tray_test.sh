#!/bin/sh
# The real program in a real tray: Xvfb as the display, trayer as the tray host, xdotool as the
# user. Checks that the icon is docked, that left clicks open and close the popover and that a
# right click shows the menu. Screenshots go to OUTDIR for a person to look at.
# Usage: tray_test.sh GAUGELET OUTDIR
set -u

BIN=$1
OUT=$2
for tool in Xvfb trayer xdotool xwininfo import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-tray-XXXXXX")
XVFB_PID= TRAYER_PID= APP_PID=
cleanup() {
    for pid in $APP_PID $TRAYER_PID $XVFB_PID; do kill "$pid" 2>/dev/null; done
    for pid in $APP_PID $TRAYER_PID $XVFB_PID; do wait "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

fail() {
    echo "FAIL: $*"
    for f in app xvfb trayer; do [ -s "$WORK/$f.log" ] && { echo "--- $f.log"; cat "$WORK/$f.log"; }; done
    exit 1
}

# Polls a condition for up to $1 tenths of a second.
wait_for() {
    limit=$1; shift
    i=0
    while [ "$i" -lt "$limit" ]; do
        if "$@"; then return 0; fi
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# The server picks a free display number itself (no race with other servers on the machine) and
# writes it to the pipe once it accepts connections. No reset when the last client leaves
# (xwininfo below): a resetting server refuses connections for a moment, and trayer or the program
# would then fail to open the display at random.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/displayfd" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r N <"$WORK/displayfd"
[ -n "$N" ] || fail "Xvfb did not start"
export DISPLAY=":$N"
wait_for 100 xwininfo -root >/dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"

trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$WORK/trayer.log" 2>&1 &
TRAYER_PID=$!
panel() { xdotool search --classname '^panel$' 2>/dev/null | head -n 1; }
panel_shown() { [ -n "$(panel)" ]; }
wait_for 100 panel_shown || fail "trayer did not show its panel"
PANEL=$(panel)

# A home of its own: the language chosen (no welcome window), no login item, no update check,
# no session bus (the icon goes to the X tray), every server a closed loopback port.
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR/.config/gaugelet"
printf '{"appLanguage":"en","launchAtLogin":false,"autoUpdate":false}\n' >"$HOME_DIR/.config/gaugelet/defaults.json"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS \
    -u WAYLAND_DISPLAY HOME="$HOME_DIR" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    VELMORA_UPDATE_BASE=http://127.0.0.1:9 GAUGELET_CHATGPT_BASE_URL=http://127.0.0.1:9 \
    GAUGELET_ANTHROPIC_BASE_URL=http://127.0.0.1:9 "$BIN" >"$WORK/app.log" 2>&1 &
APP_PID=$!

# The icon: a window of the program whose parent chain reaches the tray's panel.
docked_icon() {
    for w in $(xdotool search --classname '^gaugelet$' 2>/dev/null); do
        id=$(printf '0x%x' "$w")
        while [ -n "$id" ] && [ "$id" != "0x0" ]; do
            if [ "$((id))" -eq "$PANEL" ]; then echo "$w"; return 0; fi
            id=$(xwininfo -id "$id" -children 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
        done
    done
    return 1
}
wait_for 200 docked_icon >/dev/null || fail "no Gaugelet icon in the tray"
kill -0 "$APP_PID" 2>/dev/null || fail "gaugelet exited"
ICON=$(docked_icon)
eval "$(xdotool getwindowgeometry --shell "$ICON")"
CX=$((X + WIDTH / 2))
CY=$((Y + HEIGHT / 2))
import -window root "$OUT/tray-test-icon.png"

# Visible windows of the program other than the icon, as "id width height".
others() {
    for w in $(xdotool search --onlyvisible --classname '^gaugelet$' 2>/dev/null); do
        [ "$w" = "$ICON" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w")"
        echo "$w $WIDTH $HEIGHT"
    done
}
popover_open() { others | grep -q ' 320 '; }
menu_open() { others | grep -v ' 320 ' | grep -q .; }
nothing_open() { [ -z "$(others)" ]; }

click() { xdotool mousemove "$CX" "$CY" click "$1"; }

click 1
wait_for 100 popover_open || fail "a left click did not open the popover"
sleep 0.5
import -window root "$OUT/tray-test-popover.png"

# Apart from a double click.
sleep 0.5
click 1
wait_for 100 nothing_open || fail "a second left click did not close the popover"

click 3
wait_for 100 menu_open || fail "a right click did not show the menu"
popover_open && fail "a right click opened the popover"
import -window root "$OUT/tray-test-menu.png"
xdotool key Escape
wait_for 100 nothing_open || fail "Escape did not close the menu"

kill -0 "$APP_PID" 2>/dev/null || fail "gaugelet exited during the clicks"

# One copy of the core in the running tray: the executable and the interface module map the one
# core library beside them.
mapped() { awk -v name="$1" '{ n = split($6, p, "/"); if (p[n] == name) print $6 }' "/proc/$APP_PID/maps" | sort -u; }
[ -n "$(mapped gaugelet-ui.so)" ] || fail "the interface module is not mapped"
[ "$(mapped libgaugelet-core.so)" = "$(dirname "$(readlink -f "$BIN")")/libgaugelet-core.so" ] ||
    fail "not one core library beside the executable: $(mapped libgaugelet-core.so)"
echo "PASS: icon docked, popover opened and closed, menu shown, one core library; screenshots in $OUT"
