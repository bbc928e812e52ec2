#pragma once

#include <cstdint>

namespace platform {

// Byte-wide I/O ports as the speaker component sees them: the PC's interval timer (0x42, 0x43)
// and system control port (0x61), real or emulated.
class PortBus {
public:
    virtual ~PortBus() = default;
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;
};

inline constexpr std::uint16_t PitChannel2 = 0x42;
inline constexpr std::uint16_t PitCommand = 0x43;
inline constexpr std::uint16_t SystemControl = 0x61;

} // namespace platform
