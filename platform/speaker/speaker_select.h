#pragma once

#include "platform/base/result.h"
#include "portbus.h"
#include "realtime.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace platform {

// The speaker of this process: the port bus the component writes to, and behind it the output.
struct Speaker {
    // How the threads that time its tones reach a real-time priority: the sound card's own, and
    // the one that sets the speaker (the GUI thread).
    // Set by openSpeaker.
    std::shared_ptr<RealtimeTiming> timing;
    // The bus drives the output, so it is declared after it: members go in reverse order, the
    // bus first.
    std::unique_ptr<ToneOutput> output; // null for the real ports
    std::unique_ptr<PortBus> bus;
    std::string name;        // the output's kind: evdev, console, pcm, beep, log, none or ports
    std::string description; // what was chosen, and why, for people
    // Why nothing this speaker plays can be heard, whatever its output says (none; a console
    // on a machine without a PC speaker); empty where it may be.
    std::string neverHeard;
    bool audible() const { return neverHeard.empty(); }
    // Whether a signal played now would be heard, as far as the speaker can tell. The log
    // output counts as heard: its reader is the log.
    Hearing hearing() const {
        if (!neverHeard.empty())
            return {false, neverHeard};
        return output ? output->hearing() : Hearing{};
    }
    // At a signal's end: whether it was heard, once the output has taken it (ToneOutput::confirm).
    Hearing confirm(std::chrono::milliseconds bound) const {
        if (!neverHeard.empty())
            return {false, neverHeard};
        return output ? output->confirm(bound) : Hearing{};
    }

    ~Speaker(); // switches the speaker off
};

// Opens the output that a speaker setting names; a value config::checkSpeakerSetting refuses, or
// a named output that cannot be opened, gives the reason instead.
Opened<Speaker> openSpeaker(const std::string& setting);

// The backend's part of openSpeaker: the output, whose threads time tones through `timing`.
Opened<Speaker> chooseSpeaker(const std::string& setting,
                              const std::shared_ptr<RealtimeTiming>& timing);

} // namespace platform
