#!/bin/sh
# Copies the pictures that the end-to-end tests take of the setup dialog and the tray menu into
# docs/, where the README shows them. Run after `make test` when the look has changed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
for picture in setup-dialog.png tray-with-menu.png; do
    cp "$here/build/artifacts/$picture" "$here/docs/$picture"
done
echo "docs/: setup-dialog.png, tray-with-menu.png refreshed"
