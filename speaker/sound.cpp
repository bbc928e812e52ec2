/*
 * Turns a frequency into writes to the timer and speaker control ports, setting the counter's mode
 * only when both enable bits were clear.
 */
#include "sound.h"

namespace Sound {

using platform::PitChannel2;
using platform::PitCommand;
using platform::SystemControl;

TSound::TSound(platform::PortBus& bus) : bus_(bus) {}

void TSound::SetFrequency(std::uint16_t value) {
    FFrequency = value;
    if (value == 0) {
        bus_.out(SystemControl, std::uint8_t(bus_.in(SystemControl) & ~3));
        return;
    }
    const auto divisor = std::uint16_t(PitInputClock / value);
    const std::uint8_t control = bus_.in(SystemControl);
    if ((control & 3) == 0) {
        bus_.out(SystemControl, std::uint8_t(control | 3));
        bus_.out(PitCommand, 0xB6); // channel 2, low then high byte, square wave, binary
    }
    // Low byte first, as 0xB6 sets: 1000 Hz gives 1200, sent as 0xB0, then 0x04.
    bus_.out(PitChannel2, std::uint8_t(divisor & 0xFF));
    bus_.out(PitChannel2, std::uint8_t(divisor >> 8));
}

} // namespace Sound
