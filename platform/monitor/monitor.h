#pragma once

#include "platform/base/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// Listening to the sound card: what the default sink of the sound server plays, recorded off its
// monitor, for the control tool's hearing check. Every wait on the server is bounded.
namespace platform::monitor {

inline constexpr int Rate = 48000; // mono, 16-bit

class Recording {
public:
    virtual ~Recording() = default;
    // The samples recorded since the recording began; it ends.
    virtual std::vector<std::int16_t> stop() = 0;
};

// Begins recording the default sink's monitor; a failure says why not (no sound server, none
// on this system).
Opened<Recording> recordDefaultSink(std::chrono::milliseconds bound);

} // namespace platform::monitor
