#!/bin/sh
# A private X server with desktop parts, for the desktop tests.
#   x11.sh start DIR [trayer] [openbox] [xfce-panel]
#       starts Xvfb (its display number goes to DIR/display) and the named parts;
#       xfce-panel comes with a private session bus (its address goes to DIR/bus)
#   x11.sh stop DIR   stops everything `start` started
set -eu
# Everything started here keeps running after this script: none may hold its output open.
exec </dev/null
action=$1
dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rig.sh"

case "$action" in
start)
    fresh_rig_dir "$dir"
    # -noreset: the server would start over whenever its last client leaves (a probe below, a
    # test's xwininfo), and a part connecting just then is refused its display.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >>"$dir/pids"
    for _ in $(seq 1200); do
        [ -s "$dir/display" ] && break
        sleep 0.05
    done
    [ -s "$dir/display" ] || { echo "x11.sh: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(cat "$dir/display")" XDG_RUNTIME_DIR="$dir/runtime"
    wait_until "the X server's first answer" xwininfo -root
    # Each part is ready once it has taken what the tests' programs look for: the tray its
    # window, the window manager its check window, the panel its StatusNotifierItem host.
    tray_window() { xwininfo -name panel | grep -q IsViewable; }
    wm_check() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
    sni_host() {
        dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
            /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
            string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered |
            grep -q 'boolean true'
    }
    start_trayer() {
        trayer --edge top --align left --widthtype pixel --width 200 --height 32 \
            >>"$dir/trayer.log" 2>&1 &
        echo $! >>"$dir/pids"
    }
    for part in "$@"; do
        case "$part" in
        trayer) start_trayer ;;
        openbox)
            openbox --sm-disable >"$dir/openbox.log" 2>&1 &
            echo $! >>"$dir/pids"
            ;;
        xfce-panel)
            # the bus starts the panel's settings daemon, which must see the prepared settings
            mkdir -p "$dir/config/xfce4/xfconf/xfce-perchannel-xml"
            cp "$here/xfce4-panel.xml" "$dir/config/xfce4/xfconf/xfce-perchannel-xml/"
            export XDG_CONFIG_HOME="$dir/config" HOME="$dir"
            dbus-daemon --session --nofork --print-address=4 4>"$dir/bus" >"$dir/dbus.log" 2>&1 &
            echo $! >>"$dir/pids"
            for _ in $(seq 1200); do
                [ -s "$dir/bus" ] && break
                sleep 0.05
            done
            DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus") \
                xfce4-panel --disable-wm-check >"$dir/panel.log" 2>&1 &
            echo $! >>"$dir/pids"
            ;;
        *)
            echo "x11.sh: unknown part $part" >&2
            exit 2
            ;;
        esac
    done
    for part in "$@"; do
        case "$part" in
        trayer) # once more where the first one could not open the display
            wait_until "trayer's window" tray_window || { start_trayer && wait_until "trayer's window" tray_window; } ;;
        openbox) wait_until "openbox's check window" wm_check ;;
        xfce-panel)
            DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus") wait_until "the panel's tray host" sni_host
            ;;
        esac
    done
    ;;
stop)
    stop_recorded "$dir"
    ;;
*)
    echo "usage: x11.sh start|stop DIR [parts]" >&2
    exit 2
    ;;
esac
