#!/bin/sh
# The deployment files as built: desktop entries, manual pages.
set -eu
source=$1
build=$2
status=0
desktop-file-validate "$source"/deploy/tillora-sound.desktop \
    "$source"/deploy/tillora-sound-autostart.desktop || status=1
for page in "$build"/deploy/tillora-sound.1 "$build"/deploy/tillora-ctl.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: $warnings" >&2
        status=1
    fi
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep -q "SYNOPSIS" || status=1
done
# The udev rule reaches the PC speaker only: every rule matches the kernel's PC-speaker driver and
# no device name, which any virtual input device can take.
rules="$source"/deploy/70-tillora-pcspkr.rules
grep -v '^#' "$rules" | grep -q . || status=1
if grep -v '^#' "$rules" | grep . | grep -qv 'DRIVERS=="pcspkr"' || grep -q 'name}' "$rules"; then
    echo "$rules: a rule that does not match the PC-speaker driver" >&2
    status=1
fi
grep -q 'GROUP="tillora", MODE="0660"' "$rules" || { echo "$rules: no group access" >&2; status=1; }
# Any failure but bad settings restarts the driver, a bounded number of times: a refused write
# that replays its signal at each start stops after a few.
for line in Restart=on-failure 'RestartPreventExitStatus=2 3' StartLimitBurst=5; do
    grep -qx "$line" "$source"/deploy/tillora-sound.service || {
        echo "tillora-sound.service: no $line" >&2
        status=1
    }
done
# The unit tells systemd when the driver serves, and is confined as a desktop service can be.
for line in Type=notify NoNewPrivileges=yes LockPersonality=yes RestrictNamespaces=yes \
    SystemCallArchitectures=native SystemCallErrorNumber=EPERM; do
    grep -qx "$line" "$source"/deploy/tillora-sound.service || {
        echo "tillora-sound.service: no $line" >&2
        status=1
    }
done
grep -qx 'TryExec=tillora-sound' "$source"/deploy/tillora-sound-autostart.desktop || {
    echo "autostart entry: no TryExec, so a removed package would fail at every login" >&2
    status=1
}
appstreamcli validate --no-net "$source"/deploy/tillora-sound.metainfo.xml >/dev/null || {
    appstreamcli validate --no-net "$source"/deploy/tillora-sound.metainfo.xml >&2
    status=1
}
bash -n "$source"/deploy/tillora-ctl.bash-completion || status=1
[ "$status" -eq 0 ] && echo "deployment files: desktop entries and metainfo valid, manual pages render cleanly, udev rule and unit sound"
exit "$status"
