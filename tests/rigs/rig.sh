# Shell functions the rig scripts share (sourced, not run).

# Stops what the rig's script started before, and gives DIR a fresh, private runtime directory
# DIR/runtime.
fresh_rig_dir() {
    "$0" stop "$1" 2>/dev/null || true
    rm -rf "$1"
    mkdir -p "$1/runtime"
    chmod 700 "$1/runtime"
}

# The prefix that runs a sound server at a real-time priority where this account may give one, as
# a desktop's RealtimeKit does: a busy machine would otherwise starve it, and the tests would hear
# that. Empty where it may not.
realtime=""
if chrt --rr 20 true 2>/dev/null; then
    realtime="chrt --rr 20"
fi

# Waits up to 60 s until a command succeeds (a loaded machine may take its time; only one that
# never answers reaches the bound); fails saying WHAT otherwise.
#   wait_until WHAT COMMAND...
wait_until() {
    what=$1
    shift
    for _ in $(seq 1200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "$0: $what did not happen within 60 s" >&2
    return 1
}

# Ends a process: SIGTERM, up to 2.5 s to go, then SIGKILL.
stop_process() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -9 "$1" 2>/dev/null || true
}

# Ends every process whose id a rig's start wrote to DIR/pids, and forgets them.
stop_recorded() {
    [ -f "$1/pids" ] || return 0
    for pid in $(cat "$1/pids"); do
        stop_process "$pid"
    done
    rm -f "$1/pids"
}
