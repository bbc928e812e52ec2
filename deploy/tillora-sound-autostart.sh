#!/bin/sh
# Run at each desktop login by the autostart entry: starts the driver for the till's accounts
# only (members of the group tillora, which may write the shared profile directory, or accounts
# with settings of their own, such as a Wine prefix's), and leaves every other account (the shop
# owner's, IT support's) alone with one line in its session log.
config=${XDG_CONFIG_HOME:-$HOME/.config}/tillora/tillora.conf
if id -Gn | tr ' ' '\n' | grep -qx tillora || [ -f "$config" ]; then
    exec tillora-sound
fi
echo "tillora-sound: not started for $(id -un): not in the group tillora, and no $config" >&2
