#!/bin/sh
# Runs a command against a private Xvfb server of the given size, on a display number that the
# server picks itself (no race with other servers on the machine), without a window manager.
# Usage: with_xvfb.sh WIDTHxHEIGHT COMMAND [ARGS...]
set -u

SIZE=$1
shift
command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is not installed (scripts/setup.sh installs it)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-xvfb-XXXXXX")
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; }
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The server writes its display number to the pipe once it accepts connections. It does not
# reset when its last client leaves: during a reset it refuses connections, which would fail the
# next client at random.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 "${SIZE}x24" -nolisten tcp -noreset 3>"$WORK/displayfd" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r N <"$WORK/displayfd"
if [ -z "$N" ]; then
    echo "FAIL: Xvfb did not start"
    cat "$WORK/xvfb.log"
    exit 1
fi

DISPLAY=":$N" QT_QPA_PLATFORM=xcb "$@"
