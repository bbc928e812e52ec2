#!/bin/sh
# Where the 32-bit Windows programs run: this machine's kernel refuses 32-bit code, and 32-bit
# Wine on the host would break its 64-bit one. So an emulated PC (the PC-speaker rig's kernel and
# initramfs, tests/rigs/pcspeaker-vm.sh) boots a Debian root of its own with 32-bit Wine, made
# once under DIR and never installed on the host.
#
#   win32-vm.sh prepare DIR          makes DIR/root (mmdebstrap: amd64 + i386, wine, wine32,
#                                    xvfb; about 90 s and 1.8 GB) and DIR/vm (kernel, initramfs)
#                                    once; exit 77 where that cannot be done here
#   win32-vm.sh run DIR SHARE        boots, runs SHARE/guest.sh as root in that root (read-only,
#                                    /tmp, /root and /run the guest's own), with SHARE writable
#                                    at /run/share, then powers off; SHARE/guest.log gets what
#                                    the script printed, SHARE/serial.log the console
#
# TCG with `-cpu max,-smap`: plain `max` crashes the guest's kernel on an iretq that Wine runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

fail_skip() {
    echo "skipped: $*"
    exit 77
}

# The machine's own Debian mirror, as apt reads it.
mirror() {
    sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1 ||
        true
    sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | grep -v security | head -n 1 ||
        true
}

prepare() {
    dir=$1
    mkdir -p "$dir"
    status=0
    "$here/pcspeaker-vm.sh" prepare "$dir/vm" || status=$?
    [ "$status" -eq 0 ] || exit "$status"
    packages="wine,wine32:i386,wine64,xvfb,xauth"
    [ "$(cat "$dir/root.packages" 2>/dev/null)" = "$packages" ] && [ -x "$dir/root/usr/bin/wine" ] &&
        return 0
    command -v mmdebstrap >/dev/null || fail_skip "no mmdebstrap (package mmdebstrap)"
    source=$(mirror | head -n 1)
    [ -n "$source" ] || source=http://deb.debian.org/debian
    rm -rf "$dir/root" "$dir/root.new"
    mmdebstrap --variant=minbase --architectures=amd64,i386 --include="$packages" \
        --aptopt='APT::Install-Recommends "false"' bookworm "$dir/root.new" "$source" \
        >"$dir/mmdebstrap.log" 2>&1 || fail_skip "mmdebstrap failed: $(tail -n 3 "$dir/mmdebstrap.log")"
    mv "$dir/root.new" "$dir/root"
    echo "$packages" >"$dir/root.packages"
}

run() {
    dir=$1 share=$2
    timeout 1200 qemu-system-x86_64 \
        -machine pc -accel tcg,thread=multi -cpu max,-smap -smp 2 -m 4096 \
        -nographic -vga none -no-reboot \
        -kernel "$dir/vm/vmlinuz" -initrd "$dir/vm/initrd.img" \
        -append "console=ttyS0 quiet panic=-1 tillora.rootopts=cache=loose,msize=512000 tillora.script=/run/share/guest.sh" \
        -virtfs "local,path=$dir/root,mount_tag=root,security_model=none,readonly=on,multidevs=remap" \
        -virtfs "local,path=$share,mount_tag=share,security_model=none" \
        >"$share/serial.log" 2>&1 </dev/null
}

case "${1:-}" in
prepare) prepare "$2" ;;
run) run "$2" "$3" ;;
*)
    echo "usage: $0 prepare DIR | run DIR SHARE" >&2
    exit 2
    ;;
esac
