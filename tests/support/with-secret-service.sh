#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is gnome-keyring with an
# unlocked login keyring in a throwaway home, holding one "Claude Code-credentials" item.
# The item's data is exported as GAUGELET_TEST_SECRET for the command to compare with, the
# keyrings' folder as GAUGELET_TEST_KEYRINGS.
# With --bare the session bus has no Secret Service at all (nothing can be activated on it).
# Usage: with-secret-service.sh [--bare] COMMAND [ARG...]
set -eu

if [ -z "${GAUGELET_IN_PRIVATE_SESSION:-}" ]; then
    export GAUGELET_IN_PRIVATE_SESSION=1
    if [ "${1:-}" = "--bare" ]; then
        shift
        conf=$(mktemp "${TMPDIR:-/tmp}/gaugelet-bus-XXXXXX")
        # A session bus without service directories: no name can be activated.
        cat >"$conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
        status=0
        unset DISPLAY WAYLAND_DISPLAY
        dbus-run-session --config-file="$conf" -- "$@" || status=$?
        rm -f "$conf"
        exit "$status"
    fi
    exec dbus-run-session -- sh "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-keyring-XXXXXX")
keyring_pid=""
cleanup() {
    if [ -n "$keyring_pid" ]; then
        kill "$keyring_pid" 2>/dev/null || true
        wait "$keyring_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
# No display: an unlock prompt must fail at once instead of waiting for a person.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The password on standard input creates the login keyring and leaves it unlocked.
printf '%s' "throwaway" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
tries=0
until owned; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with-secret-service: the Secret Service did not start" >&2
        exit 1
    fi
    sleep 0.1
done

# Where gnome-keyring keeps the keyring files (support/Keyring.h).
export GAUGELET_TEST_KEYRINGS="$XDG_DATA_HOME/keyrings"

GAUGELET_TEST_SECRET='{"claudeAiOauth":{"accessToken":"keyring-token","subscriptionType":"max"}}'
export GAUGELET_TEST_SECRET
printf '%s' "$GAUGELET_TEST_SECRET" |
    secret-tool store --label="Claude Code" service "Claude Code-credentials" account gaugelet-test

"$@"
