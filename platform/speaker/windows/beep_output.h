#pragma once

#include "platform/speaker/tone_output.h"

#include <memory>

namespace platform {

// The system's Beep, one 66 ms call per tone (see beep_output.cpp).
std::unique_ptr<ToneOutput> openBeepOutput();

} // namespace platform
