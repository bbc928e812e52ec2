#!/bin/sh
# A headless Wayland compositor (Weston, drawing with pixman so that screenshots have pixels).
#   weston.sh start DIR   starts it with DIR/runtime as its XDG_RUNTIME_DIR and the socket
#                         "wayland-tillora" there; --debug lets weston-screenshooter take pictures
#   weston.sh stop DIR    stops what `start` started
set -eu
exec </dev/null
action=$1
dir=$2
. "$(dirname "$0")/rig.sh"
case "$action" in
start)
    fresh_rig_dir "$dir"
    XDG_RUNTIME_DIR="$dir/runtime" setsid weston --backend=headless-backend.so --use-pixman \
        --socket=wayland-tillora --idle-time=0 --debug --width=1024 --height=768 \
        >"$dir/weston.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 1200); do
        [ -S "$dir/runtime/wayland-tillora" ] && exit 0
        sleep 0.05
    done
    echo "weston.sh: Weston did not come up; its log:" >&2
    cat "$dir/weston.log" >&2 || true
    exit 1
    ;;
stop)
    [ -f "$dir/pid" ] || exit 0
    stop_process "$(cat "$dir/pid")"
    ;;
*)
    echo "usage: weston.sh start|stop DIR" >&2
    exit 2
    ;;
esac
