#pragma once

#include "platform/base/result.h"
#include "portbus.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace platform {

inline constexpr const char* DefaultEvdevDevice = "/dev/input/by-path/platform-pcspkr-event-spkr";
inline constexpr const char* DefaultConsole = "/dev/tty0";

// Each open* returns nullptr and sets `why` when the device cannot be used.

// The kernel's PC-speaker input device: EV_SND/SND_TONE in Hz.
Opened<ToneOutput> openEvdevOutput(const std::string& device);

// KIOCSOUND on a virtual console, with the timer divisor as its argument.
Opened<ToneOutput> openConsoleOutput(const std::string& tty);

// Silence.
class NoOutput : public ToneOutput {
public:
    void setTone(bool, std::uint32_t) override {}
};

// The real ports 0x42, 0x43 and 0x61 (x86 with CAP_SYS_RAWIO only).
Opened<PortBus> openRealPorts();

// Whether the machine has a PC-speaker input device at all (a KIOCSOUND without one plays nothing).
bool pcSpeakerDeviceExists();

} // namespace platform
