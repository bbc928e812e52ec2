#!/bin/sh
# An emulated PC whose speaker is recorded: QEMU's PC machine (interval timer, speaker gate) with
# Debian's own kernel and its stock pcspkr driver, under plain emulation.
#
#   pcspeaker-vm.sh prepare DIR          fetches the kernel and builds a small initramfs in DIR
#                                        (once); exit 77 where that cannot be done here (the
#                                        32-bit Windows rig, win32-vm.sh, boots the same)
#   pcspeaker-vm.sh run DIR SHARE SCRIPT boots, runs SCRIPT (a path in the host's tree) as root
#                                        in the host's own root file system (read-only over 9p),
#                                        with SHARE writable at /run/share (/run is the guest's
#                                        own tmpfs; the rest is read-only), then powers off.
#                                        SHARE gets speaker.wav (32 kHz, the speaker's own rate; 16-bit mono), ports.trace
#                                        (every guest write to ports 0x42, 0x43, 0x61) and
#                                        guest.log (what the script printed).
#
# -icount sleep=off makes the guest's clock follow its instructions, not the host's: tone lengths
# in the recording are exact to about a millisecond whatever the host's load. QEMU's wav back end
# writes only while a voice plays, so an AdLib card is added, and the guest's first act is a write
# to its port that keeps a silent voice running: silences stay in the recording.
set -eu

fail_skip() {
    echo "skipped: $*"
    exit 77
}

prepare() {
    dir=$1
    # made again whenever this script changes (its /init is in the initramfs)
    stamp=$(sha256sum "$0" | cut -d' ' -f1)
    [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] &&
        return 0
    for tool in qemu-system-x86_64 busybox cpio depmod modprobe; do
        command -v "$tool" >/dev/null || fail_skip "no $tool (packages qemu-system-x86, busybox-static, cpio, kmod)"
    done
    rm -rf "$dir"
    mkdir -p "$dir/deb" "$dir/initramfs"
    image=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1)
    [ -n "$image" ] || fail_skip "apt knows no linux-image-amd64 here (apt-get update first?)"
    (cd "$dir/deb" && apt-get download "$image" >/dev/null 2>&1) || fail_skip "cannot download $image"
    dpkg-deb -x "$dir"/deb/*.deb "$dir/kernel"
    version=$(ls "$dir/kernel/lib/modules")
    depmod -b "$dir/kernel" "$version"
    root=$dir/initramfs
    mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host"
    cp "$(command -v busybox)" "$root/bin/busybox"
    for m in evdev pcspkr 9p 9pnet_virtio virtio_pci; do
        modprobe -d "$dir/kernel" -S "$version" --show-depends "$m"
    done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r ko; do
        cp "$ko" "$root/modules/"
        basename "$ko" >> "$root/modules/order"
    done
    cat > "$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# keep a silent voice running, so silences are recorded too
printf '\001' | dd of=/dev/port bs=1 seek=904 count=1 2>/dev/null
for m in $(cat /modules/order); do insmod "/modules/$m" 2>/dev/null; done
# a root other than the host's may ask for a page cache and larger messages (tillora.rootopts)
rootopts=$(sed -n 's/.*tillora.rootopts=\([^ ]*\).*/\1/p' /proc/cmdline)
mount -t 9p -o "trans=virtio,version=9p2000.L,ro${rootopts:+,$rootopts}" root /host
for m in proc sys dev; do mount --rbind "/$m" "/host/$m"; done
# /run is the guest's own; /tmp stays the host's, where a build tree may live
mount -t tmpfs tmpfs /host/run
mkdir /host/run/share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /host/run/share
script=$(sed -n 's/.*tillora.script=\([^ ]*\).*/\1/p' /proc/cmdline)
chroot /host /bin/sh "$script" > /host/run/share/guest.log 2>&1
echo "guest script ended with $?" >> /host/run/share/guest.log
sync
poweroff -f
EOF
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) > "$dir/initrd.img"
    cp "$dir/kernel/boot/vmlinuz-$version" "$dir/vmlinuz"
    rm -rf "$dir/deb"
    echo "$stamp" > "$dir/stamp"
}

run() {
    dir=$1 share=$2 script=$3
    rm -f "$share/speaker.wav" "$share/trace.pipe" "$share/ports.trace"
    # QEMU writes every device write it traces; only the speaker's ports are kept: the timer's
    # channel 2 and its command port, the system control port.
    mkfifo "$share/trace.pipe"
    grep --line-buffered -E "addr 0x(42|43|61) .*name '(pit|pcspk)" < "$share/trace.pipe" \
        > "$share/ports.trace" &
    filter=$!
    timeout 900 qemu-system-x86_64 \
        -machine pc,pcspk-audiodev=snd0 -m 1024 -smp 1 -nographic -vga none -no-reboot \
        -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
        -append "console=ttyS0 quiet panic=-1 tillora.script=$script" \
        -audiodev "wav,id=snd0,path=$share/speaker.wav,timer-period=1000,out.frequency=32000,out.channels=1,out.format=s16" \
        -device adlib,audiodev=snd0 \
        -icount shift=4,sleep=off \
        -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$share,mount_tag=share,security_model=none" \
        -trace enable=memory_region_ops_write -D "$share/trace.pipe" \
        > "$share/serial.log" 2>&1 </dev/null || status=$?
    wait "$filter" || true
    rm -f "$share/trace.pipe"
    return "${status:-0}"
}

case "${1:-}" in
prepare) prepare "$2" ;;
run) run "$2" "$3" "$4" ;;
*)
    echo "usage: $0 prepare DIR | run DIR SHARE SCRIPT" >&2
    exit 2
    ;;
esac
