#pragma once

#include "platform/base/result.h"
#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_output.h"

#include <memory>

namespace platform {

// The sound card through a stream of PipeWire's own (pipewire_output.cpp), or why not (no daemon
// answers, or it has no sound card). Names itself from PIPEWIRE_PROPS (nameStreams()); the graph's
// thread raises itself through `timing`.
Opened<ToneOutput> openPipeWireOutput(std::shared_ptr<RealtimeTiming> timing);

} // namespace platform
