#!/bin/sh
# A private PipeWire, as current desktops run it (the daemon, WirePlumber as its session manager,
# and pipewire-pulse, which most programs and ALSA's pulse plug-in talk to), on a session bus of
# its own, with one null sink "testsink" (48 kHz mono) that is the default.
#   pipewire.sh start DIR   starts it with DIR as its runtime directory; clients use
#                           PULSE_SERVER=unix:DIR/pulse/native
#   pipewire.sh stop DIR    stops what `start` started
set -eu
# Everything started here keeps running after this script: none may hold its output open.
exec </dev/null
action=$1
dir=$2
. "$(dirname "$0")/rig.sh"
export XDG_RUNTIME_DIR="$dir" HOME="$dir"
unset PULSE_SERVER PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
server="unix:$dir/pulse/native"
case "$action" in
start)
    "$0" stop "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    # WirePlumber links no stream without a session bus.
    dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$dir/bus" 4>"$dir/pids"
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus")
    export DBUS_SESSION_BUS_ADDRESS
    # shellcheck disable=SC2086 # the prefix is words, or none
    $realtime pipewire >"$dir/pipewire.log" 2>&1 &
    echo $! >>"$dir/pids"
    wait_until "PipeWire's socket" test -S "$dir/pipewire-0"
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    echo $! >>"$dir/pids"
    # shellcheck disable=SC2086
    $realtime pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    echo $! >>"$dir/pids"
    if ! wait_until "pipewire-pulse's answer" env PULSE_SERVER="$server" pactl info ||
        ! PULSE_SERVER="$server" pactl load-module module-null-sink sink_name=testsink \
            rate=48000 channels=1 format=s16le >/dev/null ||
        ! wait_until "testsink as the default sink" \
            sh -c "PULSE_SERVER=$server pactl info | grep -q 'Default Sink: testsink'"; then
        tail -n 20 "$dir"/*.log >&2
        exit 1
    fi
    ;;
stop)
    stop_recorded "$dir"
    ;;
*)
    echo "usage: pipewire.sh start|stop DIR" >&2
    exit 2
    ;;
esac
