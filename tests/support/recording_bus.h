#pragma once

#include "platform/speaker/portbus.h"

#include <cstdint>
#include <vector>

namespace testsupport {

// A port bus that remembers every access; port 0x61 holds what was last written to it.
class RecordingBus : public platform::PortBus {
public:
    struct Access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
        bool operator==(const Access&) const = default;
    };

    std::uint8_t control = 0;
    std::vector<Access> accesses;

    std::uint8_t in(std::uint16_t port) override {
        const std::uint8_t v = port == platform::SystemControl ? control : 0xFF;
        accesses.push_back({false, port, v});
        return v;
    }
    void out(std::uint16_t port, std::uint8_t value) override {
        if (port == platform::SystemControl)
            control = value;
        accesses.push_back({true, port, value});
    }
};

} // namespace testsupport
