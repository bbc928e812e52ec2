#!/bin/sh
# Installs the Debian packages that a purpose needs, once: `build` (compiling and running the
# driver), `windows` (cross-compiling the Windows programs) or `test` (all of it, and the X
# server, tray hosts, sound server, Wine and emulator the tests drive).
set -eu
here=$(dirname "$0")
case "${1:-build}" in
windows) lists="$here/packages-windows.txt" ;;
test) lists="$here/packages-build.txt $here/packages-test.txt $here/packages-windows.txt" ;;
*) lists="$here/packages-build.txt" ;;
esac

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
