#pragma once

#include "platform/speaker/portbus.h"
#include "platform/speaker/tone_output.h"

#include <cstdint>

namespace Sound {

// Drives the PC speaker through the interval timer's channel 2. Setting Frequency to f > 0 loads
// the divisor PitInputClock / f (its low 16 bits; 0 counts as 65,536) and sounds its square wave
// until the next change: about f Hz for f above 18, another pitch below; 0 silences the speaker.
// (The speaker component. The poll thread that shares its name is Main::TSound, app/main_form.h.)
// Every assignment reaches the ports, also one that repeats the current value.
// It holds no resources of its own: its owner keeps it as a member or by pointer.
class TSound {
public:
    // The timer input frequency the divisor is computed from (not the nominal 1,193,182 Hz).
    static constexpr std::uint32_t PitInputClock = 1200000;

    // Writes to `bus`, which outlives the component.
    explicit TSound(platform::PortBus& bus);

    std::uint16_t Frequency() const { return FFrequency; }
    void SetFrequency(std::uint16_t value);

    // The pitch a Frequency of `value` (> 0) sounds at: the timer's square wave for its divisor.
    static double SoundingHz(std::uint16_t value) {
        return platform::divisorHz(std::uint16_t(PitInputClock / value));
    }

private:
    platform::PortBus& bus_;
    std::uint16_t FFrequency = 0;
};

} // namespace Sound
