#!/bin/sh
# Runs bench_pcm against a private PulseAudio null sink (the driver through a stream of its own),
# then against a private PipeWire's (the driver through a stream of PipeWire's own, the recorder
# and the spawned player through pipewire-pulse), from any directory:
#   run-pcm-bench.sh [BUILD]   (default: the project's build/)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
dir=$(mktemp -d)
trap '"$here/tests/rigs/pulse.sh" stop "$dir/pulse"; "$here/tests/rigs/pipewire.sh" stop "$dir/pipewire"; rm -rf "$dir"' EXIT
echo "== PulseAudio"
"$here/tests/rigs/pulse.sh" start "$dir/pulse"
PULSE_SERVER="unix:$dir/pulse/native" PIPEWIRE_REMOTE="$dir/no-pipewire" "$build/bench/bench_pcm"
"$here/tests/rigs/pulse.sh" stop "$dir/pulse"
echo "== PipeWire (pipewire-pulse)"
"$here/tests/rigs/pipewire.sh" start "$dir/pipewire"
PULSE_SERVER="unix:$dir/pipewire/pulse/native" PIPEWIRE_REMOTE="$dir/pipewire/pipewire-0" \
    "$build/bench/bench_pcm"
