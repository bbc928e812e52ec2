#pragma once

#include "platform/base/result.h"
#include "realtime.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace platform {

// The sound card through ALSA. Tone changes are timestamped as they happen and rendered into the
// sample stream at a constant latency behind them, so a tone lasts exactly as long as the program
// held it. Nothing is streamed while idle. The rendering thread raises itself through `timing`.
Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming> timing);

} // namespace platform
