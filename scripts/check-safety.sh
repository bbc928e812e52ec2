#!/bin/sh
# The safety checks, each built in a tree of its own under BUILD with only the targets it runs.
# Any report fails the run: a sanitizer's error ends the program that made it
# (-fno-sanitize-recover=all, halt_on_error), a leak gives it a failure status at exit, and every
# report is also written under the tree's reports/ folder, which must stay empty.
#   asan     AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, BUILD/asan: the unit
#            tests of every library, the end-to-end tests that drive the real programs headless
#            (spine, configuration, never-deaf, the shared directory between accounts) and the
#            sound card through the private sound server
#   tsan     ThreadSanitizer, BUILD/tsan: the tests that run the threads (the poll thread and its
#            calls to the GUI thread, the worker dispatcher, the sound card's streaming thread);
#            suppressions only for Qt, GLib, ALSA and PulseAudio (scripts/sanitizers/tsan.supp)
#   fuzz     every libFuzzer target of tests/fuzz for SECONDS each (TILLORA_FUZZ_SECONDS, default
#            12), from its seed corpus and what earlier runs found (BUILD/fuzz, with clang)
#   torture  the kill torture of the main tree: writers killed at random moments (BUILD)
# Usage: check-safety.sh [PART...]   (default: all four; BUILD is $TILLORA_BUILD, else build)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
top=${TILLORA_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
parts=${*:-asan tsan fuzz torture}

say() { echo "check-safety.sh: $*"; }

# configure TREE OPTIONS...: a tree configured once.
configure() {
    tree=$1
    shift
    # -O1 and line tables only: what the sanitizers advise, and far less building time
    [ -f "$tree/CMakeCache.txt" ] ||
        cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTILLORA_BENCHMARKS=OFF "$@" \
            >/dev/null
}

# build TREE TARGETS...: only those, the log shown where it fails.
build() {
    tree=$1
    shift
    say "building $* in $tree"
    # shellcheck disable=SC2068
    if ! cmake --build "$tree" -j "$jobs" --target $@ >"$tree/build.log" 2>&1; then
        cat "$tree/build.log" >&2
        exit 1
    fi
}

# run_tests TREE TESTS: the tests labelled with those executables' names; then no report.
run_tests() {
    tree=$1
    labels=$(echo "$2" | tr -s ' \n' '||' | sed 's/^|//; s/|$//')
    status=0
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" --timeout 600 -L "^($labels)\$" || status=$?
    cp -r "$shared/reports/." "$tree/reports/"
    rm -rf "$shared"
    if [ -n "$(ls -A "$tree/reports" 2>/dev/null)" ]; then
        say "sanitizer reports in $tree/reports:" >&2
        cat "$tree"/reports/* >&2
        status=1
    fi
    return $status
}

# A folder every account the tests run programs as may reach, outside the tree (a clone in a home
# folder of mode 0700 is out of their reach): the suppressions they read, and reports/, which
# they may write to; the reports end up in TREE/reports.
reports() {
    rm -rf "$1/reports"
    mkdir -p "$1/reports"
    shared=$(mktemp -d "${TMPDIR:-/tmp}/tillora-sanitizers-XXXXXX")
    chmod 755 "$shared"
    mkdir "$shared/reports"
    chmod 1777 "$shared/reports"
    cp "$root/scripts/sanitizers/tsan.supp" "$shared/"
    chmod 644 "$shared/tsan.supp"
}

asan() {
    tree=$top/asan
    tests="test_platform_base test_platform_profile test_platform_speaker test_platform_gui
        test_settings test_speaker test_tray test_app test_e2e_spine test_e2e_configuration
        test_e2e_never_deaf test_e2e_shared_directory test_platform_speaker_audio"
    configure "$tree" -DTILLORA_SANITIZE=address,undefined
    # shellcheck disable=SC2086
    build "$tree" tillora-sound tillora-ctl $tests
    reports "$tree"
    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:log_path=$shared/reports/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$shared/reports/ubsan"
    run_tests "$tree" "$tests"
}

tsan() {
    tree=$top/tsan
    tests="test_platform_speaker test_platform_speaker_audio test_platform_gui test_app
        test_e2e_spine test_e2e_never_deaf"
    configure "$tree" -DTILLORA_SANITIZE=thread
    # shellcheck disable=SC2086
    build "$tree" tillora-sound tillora-ctl $tests
    reports "$tree"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$shared/tsan.supp:log_path=$shared/reports/tsan"
    run_tests "$tree" "$tests"
}

fuzz() {
    tree=$top/fuzz
    seconds=${TILLORA_FUZZ_SECONDS:-12}
    targets="fuzz_profile_text fuzz_settings_file fuzz_status_lines fuzz_ctl_args fuzz_updown_text"
    configure "$tree" -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF -DTILLORA_FUZZ=ON \
        -DTILLORA_SANITIZE=address,undefined,fuzzer-no-link
    # shellcheck disable=SC2086
    build "$tree" $targets
    mkdir -p "$tree/crashes"
    failed=""
    for t in $targets; do
        corpus=$tree/corpus/$t
        mkdir -p "$corpus"
        if "$tree/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$tree/crashes/$t-" \
            "$corpus" "tests/fuzz/corpus/$t" >"$tree/$t.log" 2>&1; then
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$t.log")
            say "$t: $runs inputs in $seconds s, none failed"
        else
            tail -n 60 "$tree/$t.log" >&2
            say "$t failed: the input is in $tree/crashes/; put it in tests/fuzz/corpus/$t/ with the fix" >&2
            failed="$failed $t"
        fi
    done
    [ -z "$failed" ]
}

torture() {
    [ -f "$top/CMakeCache.txt" ] ||
        cmake -S . -B "$top" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    build "$top" tillora-sound tillora-ctl tillora_kill_at_truncate test_e2e_crash_safety
    ctest --test-dir "$top" --output-on-failure --timeout 300 -L '^test_e2e_crash_safety$'
}

for part in $parts; do
    case $part in
    asan | tsan | fuzz | torture)
        started=$(date +%s)
        "$part"
        say "$part passed in $(($(date +%s) - started)) s"
        ;;
    *)
        echo "usage: check-safety.sh [asan|tsan|fuzz|torture]..." >&2
        exit 2
        ;;
    esac
done
