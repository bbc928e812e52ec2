#pragma once

#include "platform/base/result.h"
#include "platform/speaker/portbus.h"
#include "platform/speaker/tone_output.h"

#include <memory>
#include <string>

namespace platform {

inline constexpr const char* DefaultEvdevDevice = "/dev/input/by-path/platform-pcspkr-event-spkr";
inline constexpr const char* DefaultConsole = "/dev/tty0";

// Each open* returns the output, or the Result that says why the device cannot be used.

// The kernel's PC-speaker input device: EV_SND/SND_TONE in Hz.
Opened<ToneOutput> openEvdevOutput(const std::string& device);

// KIOCSOUND on a virtual console, with the timer divisor as its argument.
Opened<ToneOutput> openConsoleOutput(const std::string& tty);

// The real ports 0x42, 0x43 and 0x61 (x86 with CAP_SYS_RAWIO only).
Opened<PortBus> openRealPorts();

// The PC speaker's event device: udev's link where there is one, else the event device the
// kernel names "PC Speaker", else the link's name (for the message that it is missing).
std::string pcSpeakerEventDevice();

// The Hz to hand the kernel's PC-speaker driver so that it loads exactly `divisor`.
int evdevHz(std::uint32_t divisor);

// Whether the machine has a PC-speaker input device at all (a KIOCSOUND without one plays nothing).
bool pcSpeakerDeviceExists();

} // namespace platform
