#!/bin/sh
# Runs bench_idle on a private X server with an XEmbed tray (trayer), as the desktop tests do.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rig=$(mktemp -d)
trap '"$here/tests/rigs/x11.sh" stop "$rig"; rm -rf "$rig"' EXIT
"$here/tests/rigs/x11.sh" start "$rig" trayer
DISPLAY=":$(cat "$rig/display")" XDG_RUNTIME_DIR="$rig/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$rig/no-bus" "$build/bench/bench_idle"
