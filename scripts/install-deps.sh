#!/bin/sh
# Installs the Debian packages that a purpose needs, once: `build` (compiling and running the
# driver) or `test` (also the X server, tray hosts and sound server the tests drive).
set -eu
here=$(dirname "$0")
lists="$here/packages-build.txt"
[ "${1:-build}" = test ] && lists="$lists $here/packages-test.txt"

missing=""
for pkg in $(grep -hv '^#' $lists); do
    # one line per architecture the package is installed for
    status=$(dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | head -n 1 || true)
    [ "$status" = installed ] || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

echo "Installing Debian packages:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
