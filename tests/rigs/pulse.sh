#!/bin/sh
# A private PulseAudio with one null sink, "testsink" (48 kHz mono s16le), for the audio tests.
#   pulse.sh start DIR   starts it with DIR as its runtime directory; clients use
#                        PULSE_SERVER=unix:DIR/native
#   pulse.sh stop DIR    stops what `start` started
set -eu
# Everything started here keeps running after this script: none may hold its output open.
exec </dev/null
action=$1
dir=$2
. "$(dirname "$0")/rig.sh"
export XDG_RUNTIME_DIR="$dir" HOME="$dir"
unset PULSE_SERVER
case "$action" in
start)
    "$0" stop "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    # shellcheck disable=SC2086 # the prefix is words, or none
    $realtime pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
        --log-target=file:"$dir/pulse.log" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        --load="module-null-sink sink_name=testsink rate=48000 channels=1 format=s16le norewinds=1"
    for _ in $(seq 1200); do
        PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 && exit 0
        sleep 0.05
    done
    echo "pulse.sh: PulseAudio did not come up; its log:" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
stop)
    pidfile="$dir/pulse/pid"
    [ -f "$pidfile" ] || exit 0
    stop_process "$(cat "$pidfile")"
    ;;
*)
    echo "usage: pulse.sh start|stop DIR" >&2
    exit 2
    ;;
esac
