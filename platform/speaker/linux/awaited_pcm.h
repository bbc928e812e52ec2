#pragma once

#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_output.h"

#include <memory>
#include <string>

namespace platform {

// The sound card where no sound server answered at start (a session still starting, a server
// stalled or not yet there): silent meanwhile, and looked for again every few seconds on a thread
// of its own, so that the driver serves all the while; once one answers, its output plays, and
// that is said. A passing failure, never a reason to end the driver.
std::unique_ptr<ToneOutput> awaitPcmOutput(const std::string& device,
                                           std::shared_ptr<RealtimeTiming> timing);

} // namespace platform
