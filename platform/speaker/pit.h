#pragma once

#include "portbus.h"
#include "tone_output.h"

namespace platform {

// The 8254 timer's channel 2 and port 0x61 as far as the speaker uses them. The output is a
// square wave while the gate (bit 0) and speaker-data (bit 1) bits are set and a divisor has been
// loaded; every change of it goes to the tone output.
class EmulatedPit : public PortBus {
public:
    explicit EmulatedPit(ToneOutput& output) : output_(output) {}

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;

    bool sounding() const { return sounding_; }

private:
    void update();

    ToneOutput& output_;
    std::uint8_t control_ = 0;    // port 0x61
    std::uint8_t accessMode_ = 3; // 1 low byte, 2 high byte, 3 low then high
    bool highByteNext_ = false;
    std::uint8_t lowByte_ = 0;
    bool loaded_ = false;
    std::uint32_t divisor_ = 0;
    bool sounding_ = false;
    std::uint32_t soundingDivisor_ = 0;
};

} // namespace platform
