#!/bin/sh
# Runs the driver from the build tree on a profile directory this user can write.
set -eu
build=${1:-build}
if [ -z "${TILLORA_PROFILE_DIR:-}" ]; then
    if [ -w /var/lib/tillora ]; then
        TILLORA_PROFILE_DIR=/var/lib/tillora
    else
        TILLORA_PROFILE_DIR="${XDG_STATE_HOME:-$HOME/.local/state}/tillora"
        mkdir -p "$TILLORA_PROFILE_DIR"
    fi
    export TILLORA_PROFILE_DIR
elif [ ! -e "$TILLORA_PROFILE_DIR" ]; then
    mkdir -p "$TILLORA_PROFILE_DIR"
    echo "Created the profile directory $TILLORA_PROFILE_DIR"
fi
echo "Profile directory: $TILLORA_PROFILE_DIR (set TILLORA_PROFILE_DIR to choose another)"
if [ ! -x "$build/tillora-sound" ]; then
    echo "The driver is not built yet; $build/tillora-ctl works on the profile file."
    exit 0
fi
echo "Request a signal from another terminal with: TILLORA_PROFILE_DIR=$TILLORA_PROFILE_DIR $build/tillora-ctl sale"
exec "$build/tillora-sound"
