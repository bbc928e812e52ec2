#pragma once

#include "platform/base/result.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace platform {

// The sound card through ALSA. Tone changes are timestamped as they happen and rendered into the
// sample stream at a constant latency behind them, so a tone lasts exactly as long as the program
// held it. Nothing is streamed while idle.
Opened<ToneOutput> openPcmOutput(const std::string& device);

} // namespace platform
