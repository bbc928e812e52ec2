#pragma once

#include "portbus.h"
#include "tone_output.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// The speaker of this process: the port bus the component writes to, and behind it the output.
struct Speaker {
    std::unique_ptr<ToneOutput> output; // null for the real ports
    std::unique_ptr<PortBus> bus;
    std::string description; // what was chosen, and why, for people

    ~Speaker(); // switches the speaker off
};

class SpeakerConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens the output that a TILLORA_SPEAKER value names: auto (also for an empty value),
// evdev[:DEVICE], console[:TTY], ports, pcm[:ALSA_PCM], log or none. A value it does not know,
// or a named output that cannot be opened, raises SpeakerConfigError.
std::unique_ptr<Speaker> openSpeaker(const std::string& setting);

} // namespace platform
