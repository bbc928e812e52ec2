#!/bin/sh
# Runs inside the emulated PC (tests/rigs/pcspeaker-vm.sh), as root in the host's own root file
# system: the real driver from the build tree plays on each PC-speaker output. Every case starts
# a driver on a fresh profile file and asks for signals with tillora-ctl, as a point-of-sale
# program would. The recording holds, in this order, each signal apart from the next by at least
# 0.3 s of silence:
#   evdev (as an ordinary user), console, ports: Call, Sale, Error, then Sale with SIGTERM sent
#     while it sounds
#   auto: Sale, then Sale twice while two processes keep the guest's processor busy, then an exit
#     request
#   kill-evdev, kill-console, kill-ports: Sale with SIGKILL sent while it sounds, then 0.5 s left
#     as it is (the next driver's start switches the speaker off)
#   auto without the pcspkr module: Sale (nothing to hear)
# OUT gets each driver's standard error (NAME.log) and `status`: one line per driver's end.
set -u
out=$2
# /run is the guest's own tmpfs; everything else is the host's, read-only
work=/run/tillora
# The programs run from a copy in the guest's memory: a page of them first run in the middle of a
# tone would otherwise be read from the host, as slowly as a busy host answers, and hold the tone
# up in the guest's clock.
build=$work/build
mkdir -p "$build/libexec" "$build/tests"
cp "$1/tillora-sound" "$1/tillora-ctl" "$build/"
cp "$1/libexec/tillora-sound" "$build/libexec/"
cp "$1/tests/speaker-interrupt" "$build/tests/"
chmod 755 "$work" "$build" "$build/libexec" "$build/tests"
ctl=$build/tillora-ctl
profile=$work/profile
export TILLORA_PROFILE_DIR=$profile HOME=$work/home XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
mkdir -p "$profile" "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" $work/user/home $work/user/runtime
chmod 777 "$profile"
chmod 700 "$XDG_RUNTIME_DIR" $work/user/runtime
chmod 1777 "$TMPDIR"
chown -R 65534:65534 $work/user

# No udev here: the event device by the name the kernel gives it. As the package's udev rule
# would, the speaker is given to the driver's user (here: the user itself).
for e in /sys/class/input/event*; do
    [ "$(cat "$e/device/name")" = "PC Speaker" ] && chown 65534 "/dev/input/${e##*/}"
done

seed() {
    printf '[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n[Error]\nOne=4000\nTwo=1100\nThree=700\n' \
        > "$profile/Sonquel.Ini"
    chmod 666 "$profile/Sonquel.Ini"
}
# start NAME SPEAKER [as-user]: a driver, returned once it serves
start() {
    name=$1
    seed
    if [ "${3:-}" = as-user ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups \
            env HOME=$work/user/home XDG_RUNTIME_DIR=$work/user/runtime TILLORA_SPEAKER="$2" \
            "$build/tillora-sound" 2> "$out/$name.log" &
    else
        TILLORA_SPEAKER=$2 "$build/tillora-sound" 2> "$out/$name.log" &
    fi
    pid=$!
    for _ in $(seq 1200); do
        # 0: it serves and would be heard; 4: it serves, and says it would not be
        "$ctl" status >/dev/null 2>&1 && return 0
        [ $? -eq 4 ] && return 0
        sleep 0.1
    done
    echo "$name did not start" >> "$out/status"
}
ended() {
    wait "$pid"
    echo "$name $1 $?" >> "$out/status"
    sleep 0.3
}
ask() {
    "$ctl" "$1" --wait=60 >/dev/null || echo "$name $1 not played" >> "$out/status"
    sleep 0.3
}
# Asks for Sale and sends SIGNAL to the driver while the speaker sounds.
interrupt() {
    rm -f "$work/looking"
    "$build/tests/speaker-interrupt" "$pid" "$1" "$work/looking" &
    watcher=$!
    while [ ! -e "$work/looking" ] && kill -0 "$watcher" 2>/dev/null; do sleep 0.01; done
    "$ctl" sale
    wait "$watcher" || echo "$name: no signal while it sounded" >> "$out/status"
}

for output in evdev console ports; do
    if [ "$output" = evdev ]; then start evdev evdev as-user; else start "$output" "$output"; fi
    ask call
    ask sale
    ask error
    interrupt 15
    ended sigterm
done

start auto auto
ask sale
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
    start "kill-$output" "$output"
    interrupt 9
    wait "$pid"
    echo "$name sigkill $?" >> "$out/status"
    sleep 0.5
done

rmmod pcspkr
start auto-without-module auto
"$ctl" sale --wait=60 >/dev/null
"$ctl" exit
ended exit
echo done >> "$out/status"
