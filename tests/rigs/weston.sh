#!/bin/sh
# A headless Wayland compositor (Weston, drawing with pixman so that screenshots have pixels).
#   weston.sh start DIR   starts it with DIR/runtime as its XDG_RUNTIME_DIR and the socket
#                         "wayland-tillora" there; --debug lets weston-screenshooter take pictures
#   weston.sh stop DIR    stops what `start` started
set -eu
exec </dev/null
action=$1
dir=$2
case "$action" in
start)
    "$0" stop "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir/runtime"
    chmod 700 "$dir/runtime"
    XDG_RUNTIME_DIR="$dir/runtime" setsid weston --backend=headless-backend.so --use-pixman \
        --socket=wayland-tillora --idle-time=0 --debug --width=1024 --height=768 \
        >"$dir/weston.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
        [ -S "$dir/runtime/wayland-tillora" ] && exit 0
        sleep 0.05
    done
    echo "weston.sh: Weston did not come up; its log:" >&2
    cat "$dir/weston.log" >&2 || true
    exit 1
    ;;
stop)
    [ -f "$dir/pid" ] || exit 0
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || exit 0
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    ;;
*)
    echo "usage: weston.sh start|stop DIR" >&2
    exit 2
    ;;
esac
