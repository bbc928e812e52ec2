/*
 * Builds speakers by putting an emulated timer in front of a tone output, so port accesses on the
 * bus end as tones. The choice for a setting is made elsewhere and gets its shared timing here.
 */
#include "emulated_speaker.h"

#include "pit.h"
#include "speaker_log.h"

namespace platform {

// Bus and output both still exist while this body runs; only the low two bits are cleared (0x33
// becomes 0x30).
Speaker::~Speaker() {
    // Silence whatever may still sound; the output switches itself off as it closes.
    if (bus)
        bus->out(SystemControl, std::uint8_t(bus->in(SystemControl) & ~3));
}

std::unique_ptr<Speaker> emulatedSpeaker(std::string name, std::unique_ptr<ToneOutput> output,
                                         std::string description, bool logged) {
    auto speaker = std::make_unique<Speaker>();
    speaker->name = std::move(name);
    speaker->output = std::move(output);
    // Takes the output by reference, so the speaker must own it first.
    speaker->bus = std::make_unique<EmulatedPit>(*speaker->output);
    // The log wraps the timer and owns it from here on.
    if (logged)
        speaker->bus = std::make_unique<LoggingBus>(std::move(speaker->bus));
    speaker->description = std::move(description);
    if (speaker->name == "none")
        speaker->neverHeard = "the speaker output is none";
    return speaker;
}

std::optional<std::unique_ptr<Speaker>> openDevicelessSpeaker(const std::string& kind) {
    if (kind == "none")
        return emulatedSpeaker("none", std::make_unique<NoOutput>(), "none: signals are silent");
    if (kind == "log")
        return emulatedSpeaker("log", std::make_unique<LogOutput>(),
                               "log: port accesses and tones on standard error", true);
    return std::nullopt;
}

Opened<Speaker> openSpeaker(const std::string& setting) {
    auto timing = std::make_shared<RealtimeTiming>();
    auto opened = chooseSpeaker(setting, timing);
    // Moved only now, as the choice above needed its own share.
    if (opened)
        opened->timing = std::move(timing);
    return opened;
}

SpeakerSetting splitSpeakerSetting(const std::string& setting) {
    // Later colons stay in the device: "a:b:0" gives "a" and "b:0".
    const auto colon = setting.find(':');
    return {setting.substr(0, colon), colon == std::string::npos ? "" : setting.substr(colon + 1)};
}

} // namespace platform
