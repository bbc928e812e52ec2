#!/bin/sh
# Runs inside the emulated PC (tests/rigs/pcspeaker-vm.sh), as root in the host's own root file
# system: the real driver from the build tree plays on each PC-speaker output. Every case starts
# a driver on a fresh profile file, asks for signals with tillora-ctl as a point-of-sale program
# would, and ends it. The recording holds the cases in this order, each signal apart from the next
# by at least 0.3 s of silence:
#   evdev (as an ordinary user), console, ports: Call, Sale, Error, then an exit request
#   auto: Sale
#   busy: Sale twice on evdev while the guest's processor is kept busy
#   term-evdev, term-console, term-ports: Sale, SIGTERM 100 ms into it
#   kill-evdev, kill-console, kill-ports: Sale, SIGKILL 100 ms into it, 0.5 s left as it is, then
#     a driver started and ended on that output
#   auto without the pcspkr module: Sale (nothing to hear)
# OUT gets a log per case (the driver's standard error), status (exit statuses) and marks.
set -u
build=$1 out=$2
ctl=$build/tillora-ctl
profile=/tmp/profile
export TILLORA_PROFILE_DIR=$profile HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p "$profile" "$HOME" "$XDG_RUNTIME_DIR" /tmp/user/home /tmp/user/runtime
chmod 777 "$profile"
chmod 700 "$XDG_RUNTIME_DIR" /tmp/user/runtime
chown -R 65534:65534 /tmp/user

event=
for e in /sys/class/input/event*; do
    [ "$(cat "$e/device/name")" = "PC Speaker" ] && event=/dev/input/${e##*/}
done
# as the package's udev rule would: the speaker's group may write it (here: the user itself)
chown 65534 "$event"

seed() {
    printf '[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n[Error]\nOne=4000\nTwo=300\nThree=700\n' \
        > "$profile/Sonquel.Ini"
    chmod 666 "$profile/Sonquel.Ini"
}
# start NAME SPEAKER [as-user]: a driver, once it serves
start() {
    name=$1
    seed
    if [ "${3:-}" = as-user ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups \
            env HOME=/tmp/user/home XDG_RUNTIME_DIR=/tmp/user/runtime TILLORA_SPEAKER="$2" \
            "$build/tillora-sound" 2> "$out/$name.log" &
    else
        TILLORA_SPEAKER=$2 "$build/tillora-sound" 2> "$out/$name.log" &
    fi
    pid=$!
    for _ in $(seq 200); do
        "$ctl" status >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "$name: the driver did not start" >> "$out/status"
}
ended() {
    wait "$pid"
    echo "$name $1 $?" >> "$out/status"
    sleep 0.3
}
ask() {
    "$ctl" "$1" --wait=10 >/dev/null || echo "$name: $1 not played" >> "$out/status"
    sleep 0.3
}

for output in evdev console ports; do
    if [ "$output" = evdev ]; then start evdev evdev as-user; else start "$output" "$output"; fi
    ask call
    ask sale
    ask error
    "$ctl" exit
    ended exit
done

start auto auto
ask sale
"$ctl" exit
ended exit

start busy evdev
sh -c 'while :; do :; done' &
burner1=$!
sh -c 'while :; do :; done' &
burner2=$!
ask sale
ask sale
kill "$burner1" "$burner2"
"$ctl" exit
ended exit

for output in evdev console ports; do
    start "term-$output" "$output"
    "$ctl" sale
    sleep 0.1 # the driver starts at once (a change event): this lands in the second tone
    kill -TERM "$pid"
    ended sigterm
done

for output in evdev console ports; do
    start "kill-$output" "$output"
    "$ctl" sale
    sleep 0.1
    kill -KILL "$pid"
    wait "$pid"
    sleep 0.5
    start "after-kill-$output" "$output"
    "$ctl" exit
    ended exit
done

rmmod pcspkr
start auto-without-module auto
"$ctl" sale --wait=10 >/dev/null
"$ctl" exit
ended exit
echo done >> "$out/status"
