#!/bin/sh
# Memory and undefined-behaviour checks on every run: the unit tests of every library and the
# end-to-end tests that drive the real programs headless, built with AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer in a tree of their own, BUILD/asan, with only the
# targets they run. Any report fails: an error ends the program that made it
# (-fno-sanitize-recover=all), and a leak gives it a failure status at exit, which the tests see.
# Usage: check-safety.sh   (BUILD is $TILLORA_BUILD, else build)
set -eu
cd "$(dirname "$0")/.."
build=${TILLORA_BUILD:-build}/asan
jobs=$(nproc 2>/dev/null || echo 2)
tests="test_platform_base test_platform_profile test_platform_speaker test_platform_gui
    test_settings test_speaker test_tray test_app test_e2e_spine test_e2e_configuration
    test_e2e_never_deaf"
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLORA_SANITIZE=address,undefined \
        -DTILLORA_BENCHMARKS=OFF >/dev/null
echo "check-safety.sh: building the sanitizer tree $build"
# shellcheck disable=SC2086
if ! cmake --build "$build" -j "$jobs" --target tillora-sound tillora-ctl $tests \
    >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
labels=$(echo $tests | tr ' ' '|')
exec ctest --test-dir "$build" --output-on-failure -j 2 --timeout 300 -L "^($labels)\$"
