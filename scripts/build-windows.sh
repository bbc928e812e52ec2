#!/bin/sh
# Cross-compiles the Windows programs with mingw-w64 and packs each architecture into a .zip:
#   BUILD/windows-ARCH/tillora-sound-VERSION-windows-ARCH.zip        (ARCH: x86_64, i686)
#   BUILD/windows-ARCH/tillora-sound-VERSION-windows-ARCH-setup.exe  (the installer, NSIS)
# Usage: build-windows.sh [ARCH...]   (default: both). BUILD is $TILLORA_BUILD, else build.
# Installs the Debian packages it needs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh windows
version=$(sed -n 's/^project(TilloraSound VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The DLLs every Windows from XP on has; the programs are linked statically against the rest.
# (Names compared in lower case: the import libraries spell them either way.)
system_dlls="kernel32.dll msvcrt.dll user32.dll gdi32.dll shell32.dll advapi32.dll comctl32.dll winmm.dll ole32.dll"

[ $# -gt 0 ] || set -- x86_64 i686
for arch in "$@"; do
    dir=${TILLORA_BUILD:-build}/windows-$arch
    [ -f "$dir/CMakeCache.txt" ] ||
        cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
    programs="$dir/tillora-sound.exe $dir/tillora-ctl.exe"
    for exe in $programs; do
        for dll in $("$arch-w64-mingw32-objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
            case " $system_dlls " in
            *" $dll "*) ;;
            *)
                echo "build-windows.sh: $exe imports $dll, which Windows does not have" >&2
                exit 1
                ;;
            esac
        done
    done
    name=tillora-sound-$version-windows-$arch
    rm -rf "$dir/stage" "$dir/$name.zip" "$dir/$name-setup.exe"
    mkdir -p "$dir/stage/$name"
    cp $programs "$dir/stage/$name/"
    # Shipped stripped; the programs in $dir keep their symbols, for reading a crash.
    "$arch-w64-mingw32-strip" "$dir/stage/$name/"*.exe
    # Notepad on old Windows wants CR LF line ends.
    sed 's/$/\r/' deploy/windows/README.txt >"$dir/stage/$name/README.txt"
    (cd "$dir/stage" && zip -qr "../$name.zip" "$name")
    echo "build-windows.sh: $dir/$name.zip"
    # The installer also carries the example profile file, for a Windows directory without one.
    sed 's/$/\r/' deploy/Sonquel.Ini >"$dir/stage/$name/Sonquel.Ini"
    makensis -V2 -DVERSION="$version" -DARCH="$arch" -DSTAGE="$(cd "$dir/stage/$name" && pwd)" \
        -DOUTFILE="$(cd "$dir" && pwd)/$name-setup.exe" deploy/windows/installer.nsi
    echo "build-windows.sh: $dir/$name-setup.exe"
done
