#!/bin/sh
# Runs inside the emulated PC of tests/rigs/win32-vm.sh, as root in its own Debian root with
# 32-bit Wine: the i686 programs, copied into the share as SHARE/tillora-ctl.exe and
# SHARE/tillora-sound.exe, are run as a shop would, and each step leaves its output in the share:
#   version.out       tillora-ctl.exe --version, then its exit status
#   roundtrip.out     set Call One 1234 and get Call One, each followed by its exit status
#   driver.log        the driver's standard error (the log output: its port writes and tones)
#   request.out       the Sonquel.Ini after a request written from the Linux side was cleared
#   ended             the driver's exit status after Endprogram=1
#   steps             seconds since boot at each step
set -u
share=/run/share
step() { echo "$(cut -d' ' -f1 /proc/uptime) $*" >>"$share/steps"; }
for d in /tmp /root /dev/shm; do
    mkdir -p "$d"
    mount -t tmpfs tmpfs "$d"
done
export HOME=/root WINEPREFIX=/tmp/pfx WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
# 9p without a page cache may return short reads, and Wine maps a PE section with one read
cp "$share/tillora-ctl.exe" "$share/tillora-sound.exe" /tmp/
step boot
# The display first: Wine's desktop process, started with the prefix, keeps the display it found.
Xvfb :7 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
export DISPLAY=:7
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
step prefix
ini=$WINEPREFIX/drive_c/windows/Sonquel.Ini

{ wine /tmp/tillora-ctl.exe --version; echo "status $?"; } >"$share/version.out" 2>&1
step version
{
    wine /tmp/tillora-ctl.exe set Call One 1234
    echo "status $?"
    wine /tmp/tillora-ctl.exe get Call One
    echo "status $?"
} >"$share/roundtrip.out" 2>&1
step roundtrip

printf '[Main]\r\nEndprogram=0\r\n[Sale]\r\nOne=1500\r\nTwo=2500\r\nThree=3000\r\n' >"$ini"
TILLORA_SPEAKER=log wine /tmp/tillora-sound.exe 2>"$share/driver.log" &
driver=$!
for _ in $(seq 600); do grep -q "speaker output" "$share/driver.log" && break; sleep 0.1; done
step driver-started
printf '[Main]\r\nEndprogram=0\r\nDoSale=1\r\n[Sale]\r\nOne=1500\r\nTwo=2500\r\nThree=3000\r\n' >"$ini.new"
mv "$ini.new" "$ini"
for _ in $(seq 300); do grep -q "DoSale=0" "$ini" && break; sleep 0.1; done
cp "$ini" "$share/request.out"
step request
sed 's/Endprogram=0/Endprogram=1/' "$ini" >"$ini.new"
mv "$ini.new" "$ini"
status=timeout
for _ in $(seq 300); do
    if ! kill -0 "$driver" 2>/dev/null; then
        wait "$driver"
        status=$?
        break
    fi
    sleep 0.1
done
echo "$status" >"$share/ended"
step ended
wineserver -k
