#!/bin/sh
# Runs bench_pcm against a private PulseAudio null sink, from any directory:
#   run-pcm-bench.sh [BUILD]   (default: the project's build/)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
dir=$(mktemp -d)
trap '"$here/tests/rigs/pulse.sh" stop "$dir"; rm -rf "$dir"' EXIT
"$here/tests/rigs/pulse.sh" start "$dir"
PULSE_SERVER="unix:$dir/native" "$build/bench/bench_pcm"
