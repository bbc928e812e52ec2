#include "pit.h"

namespace platform {

std::uint8_t EmulatedPit::in(std::uint16_t port) {
    return port == SystemControl ? control_ : 0xFF;
}

void EmulatedPit::out(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case SystemControl:
        control_ = value;
        break;
    case PitCommand:
        if ((value >> 6) != 2)
            return; // another channel, or a read-back command
        if (((value >> 4) & 3) == 0)
            return; // counter latch: the count is not changed
        accessMode_ = (value >> 4) & 3;
        highByteNext_ = accessMode_ == 2;
        loaded_ = false; // a new mode word stops the counter until a count arrives
        break;
    case PitChannel2:
        if (accessMode_ == 1) {
            divisor_ = value;
            loaded_ = true;
        } else if (accessMode_ == 2) {
            divisor_ = std::uint32_t(value) << 8;
            loaded_ = true;
        } else if (!highByteNext_) {
            lowByte_ = value;
            highByteNext_ = true;
            return; // the count takes effect with its high byte
        } else {
            divisor_ = lowByte_ | (std::uint32_t(value) << 8);
            highByteNext_ = false;
            loaded_ = true;
        }
        break;
    default:
        return;
    }
    update();
}

void EmulatedPit::update() {
    const bool on = (control_ & 3) == 3 && loaded_;
    if (on == sounding_ && (!on || divisor_ == soundingDivisor_))
        return;
    sounding_ = on;
    soundingDivisor_ = on ? divisor_ : 0;
    output_.setTone(on, soundingDivisor_);
}

} // namespace platform
