#!/bin/sh
# The cost of the readings over time: a refresh (its main-thread part) and a popover render,
# without readings (as before), with an hour's and with 8 days of readings every 5 minutes for 12
# windows, plus the background work (reading, compacting and appending to the readings file).
# Median microseconds.
# usage: bench/forecast-cost.sh [BUILD_DIR] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
rounds=${2:-40}
cmake --build "$build" --target forecast_cost_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/gaugelet-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
env -i PATH="$PATH" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    "$build/bench/forecast_cost_bench" "$work" "$rounds"
