#!/bin/sh
# Runs bench_pcm against a private PulseAudio null sink.
set -eu
build=${1:-build}
dir=$(mktemp -d)
trap 'tests/rigs/pulse.sh stop "$dir"; rm -rf "$dir"' EXIT
tests/rigs/pulse.sh start "$dir"
PULSE_SERVER="unix:$dir/native" "$build/bench/bench_pcm"
