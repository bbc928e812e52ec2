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
[ "$status" -eq 0 ] && echo "deployment files: desktop entries valid, manual pages render cleanly"
exit "$status"
