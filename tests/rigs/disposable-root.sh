#!/bin/sh
# Runs a command in a disposable copy of this machine, for the tests that install packages, make
# accounts or mount things: a private mount namespace whose root is an overlay over the real one,
# its changes kept on a tmpfs that goes with the namespace. /proc, /sys and /dev are the real
# ones; everything else the command changes (/etc, /usr, /var/lib/tillora, the accounts
# database, /tmp) is gone when it ends, so `make test` on a deployed terminal leaves
# the terminal as it was. Not root: the command runs as it is (such tests skip themselves).
set -eu
if [ "$(id -u)" -ne 0 ] || [ "${TILLORA_DISPOSABLE_ROOT:-}" = 1 ]; then
    exec "$@"
fi
# The source and build trees are bound in as they are (they may live on another file system than
# /, which the overlay does not reach): what the tests write there stays, as it would anyway.
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ "$build" != / ] || build=$(pwd)
exec unshare --mount --propagation private -- sh -eu -c '
    top=$(mktemp -d)
    mount -t tmpfs -o mode=0700 tillora-root "$top"
    mkdir "$top/upper" "$top/work" "$top/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
    for m in proc sys dev; do
        mount --rbind "/$m" "$top/root/$m"
    done
    mount -t tmpfs tmpfs "$top/root/run"
    for keep in "$1" "$2"; do
        mount --rbind "$keep" "$top/root$keep"
    done
    here=$(pwd)
    shift 2
    export TILLORA_DISPOSABLE_ROOT=1
    exec chroot "$top/root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$here" "$@"
' disposable-root "$source" "$build" "$@"
