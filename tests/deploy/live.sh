#!/bin/sh
# record FILE: notes what the installed profile directory holds (or that there is none);
# check FILE: fails when it changed since. The tests run around it must leave it alone.
set -eu
live=/var/lib/tillora
summary() {
    if [ -e "$live" ]; then
        stat -c '%a %U %G %n' "$live"
        find "$live" -mindepth 1 -maxdepth 1 -exec sh -c 'stat -c "%a %U %G %n" "$1"; [ -f "$1" ] && sha256sum < "$1" || true' _ {} \; | sort
    else
        echo "no $live"
    fi
}
case "$1" in
record) summary > "$2" ;;
check)
    if summary | cmp -s - "$2"; then
        echo "live: $live is as it was before the tests"
    else
        echo "live: $live changed during the tests:" >&2
        summary | diff "$2" - >&2 || true
        exit 1
    fi
    ;;
esac
