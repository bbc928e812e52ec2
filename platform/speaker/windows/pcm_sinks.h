#pragma once

// The Windows interfaces that reach the sound card, as sinks for the stream loop (sample_stream.h).
// Neither is opened here; the output opens its sink once before it streams.
#include "platform/speaker/sample_stream.h"

#include <memory>
#include <string>

namespace platform {

// WASAPI in shared mode on the default render device (Windows Vista and later): the samples reach
// the system's mixer as soon as they are written, so the lead can be short.
std::unique_ptr<SampleSink> wasapiSink();

// waveOut on device `id` (WAVE_MAPPER for the default), named `device` in messages.
std::unique_ptr<SampleSink> waveOutSink(unsigned id, const std::string& device);

} // namespace platform
