#pragma once

// The Linux interfaces that reach the sound card, as sinks for the stream thread (sample_stream.h).
// Neither is opened here; the output opens its sink once before it streams.
#include "platform/speaker/sample_stream.h"

#include <memory>
#include <string>

namespace platform {

// The ALSA PCM `device` (a card, or a sound server through ALSA's plug-in).
std::unique_ptr<SampleSink> alsaSink(const std::string& device);

// A stream of PulseAudio's own on the server the environment names (PULSE_SERVER, else the
// user's): samples reach the server as they are written, at a latency the stream asks for.
std::unique_ptr<SampleSink> pulseSink();

} // namespace platform
