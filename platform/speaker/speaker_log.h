#pragma once

#include "platform/base/diagnostics.h"
#include "portbus.h"
#include "tone_output.h"

#include <memory>

namespace platform {

// The `log` output: no sound; every port access and every change of the emulated timer's output
// is one line on standard error:
//   speaker: <ms> in 0x61 <byte>    speaker: <ms> out <port> <byte>
//   speaker: <ms> tone <hz>         speaker: <ms> tone off
class LoggingBus : public PortBus {
public:
    explicit LoggingBus(std::unique_ptr<PortBus> inner) : inner_(std::move(inner)) {}
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;

private:
    std::unique_ptr<PortBus> inner_;
};

class LogOutput : public ToneOutput {
public:
    void setTone(bool on, std::uint32_t divisor) override;
};

} // namespace platform
