#pragma once

#include "speaker_select.h"

#include <memory>
#include <optional>
#include <string>

// What every system's choice of speaker builds on: the emulated timer in front of an output,
// and the outputs that need no device.
namespace platform {

// A speaker whose port bus is the emulated timer driving `output`, its accesses logged on
// standard error where `logged`.
std::unique_ptr<Speaker> emulatedSpeaker(std::string name, std::unique_ptr<ToneOutput> output,
                                         std::string description, bool logged = false);

// Silence.
class NoOutput : public ToneOutput {
public:
    void setTone(bool, std::uint32_t) override {}
};

// "none" and "log", which every system has; nullopt for any other kind.
std::optional<std::unique_ptr<Speaker>> openDevicelessSpeaker(const std::string& kind);

// A setting split at its first ':' into the kind and the device.
struct SpeakerSetting {
    std::string kind, arg;
};
SpeakerSetting splitSpeakerSetting(const std::string& setting);

} // namespace platform
