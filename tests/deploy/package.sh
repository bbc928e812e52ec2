#!/bin/sh
# The Debian package on this machine: it installs with apt, puts every file where the desktop,
# systemd and udev look for it, its driver plays a signal that tillora-ctl asks for, and it
# purges cleanly.
set -eu
build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
export DEBIAN_FRONTEND=noninteractive
cd "$build"
rm -rf package
cpack -G DEB >/dev/null
deb=$(ls "$build"/package/tillora-sound_*.deb)
apt-get install -y -qq "$deb" >/dev/null

fail() { echo "package: $*" >&2; status=1; }
status=0
for f in /usr/bin/tillora-sound /usr/bin/tillora-ctl \
    /usr/share/applications/tillora-sound.desktop /etc/xdg/autostart/tillora-sound.desktop \
    /usr/share/icons/hicolor/scalable/apps/tillora-sound.svg \
    /usr/share/icons/hicolor/scalable/apps/tillora-sound-tray.svg \
    /usr/lib/systemd/user/tillora-sound.service /usr/lib/udev/rules.d/70-tillora-pcspkr.rules \
    /usr/lib/sysusers.d/tillora.conf /usr/lib/tmpfiles.d/tillora.conf \
    /usr/share/man/man1/tillora-sound.1.gz /usr/share/man/man1/tillora-ctl.1.gz \
    /usr/libexec/tillora-sound/tillora-sound /usr/libexec/tillora-sound/autostart /etc/tillora/tillora.conf \
    /usr/share/tillora-sound/Sonquel.Ini /usr/share/metainfo/example.tillora.SoundDriver.metainfo.xml \
    /usr/share/bash-completion/completions/tillora-ctl; do
    [ -e "$f" ] || fail "missing $f"
done
getent group tillora >/dev/null || fail "no group tillora"
grep -q '^One=1500$' /var/lib/tillora/Sonquel.Ini || fail "a new profile file lacks the example frequencies"
[ "$(stat -c '%a %G' /var/lib/tillora)" = "2770 tillora" ] || fail "profile directory: $(stat -c '%a %G' /var/lib/tillora)"
[ "$(stat -c '%a %G' /var/lib/tillora/Sonquel.Ini)" = "660 tillora" ] || fail "profile file: $(stat -c '%a %G' /var/lib/tillora/Sonquel.Ini)"
systemd-analyze verify /usr/lib/systemd/user/tillora-sound.service || fail "unit file"
desktop-file-validate /usr/share/applications/tillora-sound.desktop \
    /etc/xdg/autostart/tillora-sound.desktop || fail "desktop entries"

# The installed driver, on the installed defaults, headless, with the log output.
runtime=$(mktemp -d)
log=$(mktemp)
env -u DISPLAY -u WAYLAND_DISPLAY -u TILLORA_PROFILE_DIR -u QT_QPA_PLATFORM \
    XDG_RUNTIME_DIR="$runtime" TILLORA_SPEAKER=log tillora-sound 2>"$log" &
pid=$!
# it says which output and directory it serves once it has set them up
for _ in $(seq 100); do
    grep -q '^tillora-sound: speaker output' "$log" && break
    sleep 0.1
done
env -u TILLORA_PROFILE_DIR tillora-ctl sale || fail "tillora-ctl sale"
for _ in $(seq 30); do
    grep -q 'tone off$' "$log" && break
    sleep 0.1
done
# the shipped frequencies: Sale's 1500 Hz is the timer's 1,193,182 / 800
grep -q 'speaker: [0-9.]* tone 1491.5$' "$log" || fail "no signal played at 1500 Hz: $(cat "$log")"
env -u TILLORA_PROFILE_DIR tillora-ctl status >/dev/null || fail "tillora-ctl status: no driver"
env -u TILLORA_PROFILE_DIR tillora-ctl exit
driver=0
wait "$pid" || driver=$?
[ "$driver" -eq 0 ] || fail "driver ended with $driver"
rm -rf "$runtime" "$log"

# At login the autostart entry starts a driver for the till's accounts only: nobody, outside the
# group, gets one line and no driver; in the group, it gets the driver.
exec_line=$(sed -n 's/^Exec=//p' /etc/xdg/autostart/tillora-sound.desktop)
runtime=$(mktemp -d)
chown 65534:65534 "$runtime"
login() {
    env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR="$runtime" TILLORA_SPEAKER=log \
        setpriv --reuid=65534 --regid=65534 "$@" "$exec_line"
}
said=$(login --clear-groups 2>&1 </dev/null) || fail "autostart for an outsider failed: $said"
echo "$said" | grep -q "not started for nobody: not in the group tillora" ||
    fail "autostart for an outsider: $said"
env -u TILLORA_PROFILE_DIR tillora-ctl status >/dev/null && fail "autostart started a driver for an outsider"
log=$(mktemp)
chmod 666 "$log"
login --groups="$(getent group tillora | cut -d: -f3)" 2>"$log" </dev/null &
pid=$!
for _ in $(seq 600); do
    env -u TILLORA_PROFILE_DIR tillora-ctl status >/dev/null 2>&1 && break
    sleep 0.1
done
env -u TILLORA_PROFILE_DIR tillora-ctl status >/dev/null || fail "autostart started no driver for a member: $(cat "$log")"
env -u TILLORA_PROFILE_DIR tillora-ctl exit
wait "$pid" || fail "the member's driver ended with $?: $(cat "$log")"
rm -rf "$runtime" "$log"

apt-get purge -y -qq tillora-sound >/dev/null
dpkg -s tillora-sound >/dev/null 2>&1 && fail "still installed"
[ ! -e /usr/bin/tillora-sound ] || fail "/usr/bin/tillora-sound left behind"
[ ! -e /etc/xdg/autostart/tillora-sound.desktop ] || fail "autostart entry left behind"
[ ! -e /var/lib/tillora ] || fail "purge left /var/lib/tillora"

# A terminal's own profile file is never overwritten by an install.
mkdir -p /var/lib/tillora
printf '[Call]\nOne=777\n' > /var/lib/tillora/Sonquel.Ini
apt-get install -y -qq "$deb" >/dev/null
[ "$(cat /var/lib/tillora/Sonquel.Ini)" = "$(printf '[Call]\nOne=777')" ] ||
    fail "the install overwrote an existing profile file: $(cat /var/lib/tillora/Sonquel.Ini)"
apt-get purge -y -qq tillora-sound >/dev/null
[ "$status" -eq 0 ] && echo "package: installed with the example frequencies, played a signal on request, started at login for a member of the group only, purged; kept an existing profile file"
exit "$status"
