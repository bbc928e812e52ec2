#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace platform {

inline constexpr double PitClockHz = 1193182.0;

// Hz of the timer's square wave for a loaded divisor (0 counts as 65,536).
inline double divisorHz(std::uint32_t divisor) {
    return PitClockHz / (divisor ? divisor : 65536);
}

// Whether what an output plays reaches a device that sounds, as far as the output can tell; where
// not, why not ("the sink is muted", "the sound server does not answer").
struct Hearing {
    bool heard = true;
    std::string reason; // where !heard
    bool operator==(const Hearing&) const = default;
};

// What a sound server's mixer says of the driver's stream and of the sink it plays into.
struct MixerState {
    std::string sink; // how messages name the sink
    bool sinkMuted = false, sinkSilent = false, streamMuted = false, streamSilent = false;
    Hearing hearing() const {
        if (sinkMuted)
            return {false, "the sink " + sink + " is muted"};
        if (sinkSilent)
            return {false, "the sink " + sink + " is at volume 0"};
        if (streamMuted)
            return {false, "the driver's stream is muted in the mixer"};
        if (streamSilent)
            return {false, "the driver's stream is at volume 0 in the mixer"};
        return {};
    }
};

// What the emulated timer's output drives: a speaker device, the sound card, a log, or nothing.
class ToneOutput {
public:
    virtual ~ToneOutput() = default;
    // The timer's output changed: a square wave of divisorHz(divisor), or silence when `on` is
    // false.
    virtual void setTone(bool on, std::uint32_t divisor) = 0;
    // What the output knows now of whether it is heard. Any thread; cheap (what the output
    // learnt from its device or server as it went), so a poll may ask it ten times a second.
    virtual Hearing hearing() { return {}; }
    // At the end of a signal: waits (at most `bound`) until the device has taken what was handed
    // to it so far, where it says how far it has, and says whether the signal was heard. Not
    // taken in time: not heard (a sound server that stalled). GUI thread.
    virtual Hearing confirm(std::chrono::milliseconds /*bound*/) { return hearing(); }
};

} // namespace platform
