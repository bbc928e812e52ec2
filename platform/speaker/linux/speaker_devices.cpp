#include "speaker_devices.h"

#include "platform/base/diagnostics.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TILLORA_HAVE_PORT_IO 1
#endif

namespace platform {
namespace {

// A device file that takes one request a tone change; a failure is reported once, and the
// device is switched off as it closes.
class DeviceOutput : public ToneOutput {
public:
    DeviceOutput(int fd, std::string device) : fd_(fd), report_("speaker: " + std::move(device)) {}
    ~DeviceOutput() override { ::close(fd_); }
    void setTone(bool on, std::uint32_t divisor) override {
        if (send(fd_, on, divisor))
            report_.succeeded();
        else
            report_.failed(std::strerror(errno));
    }

protected:
    void switchOff() { send(fd_, false, 0); }
    virtual bool send(int fd, bool on, std::uint32_t divisor) = 0;

private:
    int fd_;
    ReportOnce report_;
};

class EvdevOutput : public DeviceOutput {
public:
    using DeviceOutput::DeviceOutput;
    ~EvdevOutput() override { switchOff(); }

protected:
    bool send(int fd, bool on, std::uint32_t divisor) override {
        input_event event{};
        event.type = EV_SND;
        event.code = SND_TONE;
        event.value = on ? evdevHz(divisor) : 0;
        return ::write(fd, &event, sizeof event) == ssize_t(sizeof event);
    }
};

class ConsoleOutput : public DeviceOutput {
public:
    using DeviceOutput::DeviceOutput;
    ~ConsoleOutput() override { switchOff(); }

protected:
    bool send(int fd, bool on, std::uint32_t divisor) override {
        const unsigned long arg = on ? (divisor ? divisor : 65536) : 0;
        return ::ioctl(fd, KIOCSOUND, arg) == 0;
    }
};

#ifdef TILLORA_HAVE_PORT_IO
class RealPorts : public PortBus {
public:
    ~RealPorts() override { ::outb(std::uint8_t(::inb(SystemControl) & ~3), SystemControl); }
    std::uint8_t in(std::uint16_t port) override { return ::inb(port); }
    void out(std::uint16_t port, std::uint8_t value) override { ::outb(value, port); }
};
#endif

} // namespace

// Whether the input device open as `fd` plays tones (EV_SND, SND_TONE), as the PC speaker does:
// any other file would take our events and play nothing.
bool playsTones(int fd) {
    const auto has = [](const unsigned long* bits, int bit) {
        constexpr int perLong = 8 * sizeof(unsigned long);
        return (bits[bit / perLong] >> (bit % perLong)) & 1UL;
    };
    unsigned long
        types[(EV_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
    unsigned long
        sounds[(SND_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
    return ::ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 && has(types, EV_SND) &&
           ::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && has(sounds, SND_TONE);
}

Opened<ToneOutput> openEvdevOutput(const std::string& device) {
    int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Result::failure(device, std::strerror(errno));
    if (!playsTones(fd)) {
        ::close(fd);
        return Result::failure(device, "not an input device that plays tones (EV_SND, SND_TONE)");
    }
    return std::make_unique<EvdevOutput>(fd, device);
}

Opened<ToneOutput> openConsoleOutput(const std::string& tty) {
    int fd = ::open(tty.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Result::failure(tty, std::strerror(errno));
    if (::ioctl(fd, KIOCSOUND, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return Result::failure(tty,
                               std::string("does not accept KIOCSOUND: ") + std::strerror(err));
    }
    return std::make_unique<ConsoleOutput>(fd, tty);
}

Opened<PortBus> openRealPorts() {
#ifdef TILLORA_HAVE_PORT_IO
    if (::ioperm(PitChannel2, 2, 1) != 0 || ::ioperm(SystemControl, 1, 1) != 0)
        return Result::failure("no access to the I/O ports", std::strerror(errno));
    return std::unique_ptr<PortBus>(std::make_unique<RealPorts>());
#else
    return Result{false, "this machine has no x86 I/O ports"};
#endif
}

std::string pcSpeakerEventDevice() {
    if (std::filesystem::exists(DefaultEvdevDevice))
        return DefaultEvdevDevice;
    // No udev (a container, an initramfs, a minimal system): the kernel's own list, by name.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
        const std::string event = entry.path().filename().string();
        std::ifstream name(entry.path() / "device" / "name");
        std::string text;
        if (event.starts_with("event") && std::getline(name, text) && text == "PC Speaker")
            return "/dev/input/" + event;
    }
    return DefaultEvdevDevice;
}

// The kernel's PC-speaker driver turns the Hz it is given back into a timer divisor by integer
// division (1,193,182 / Hz): the Hz that comes back to `divisor` itself, where one does, else the
// one that comes nearest. A rounded Hz can land a divisor step off, a pitch error of up to 0.2 %
// at the top of the dialog's range.
int evdevHz(std::uint32_t divisor) {
    constexpr std::uint64_t Clock = 1'193'182; // the kernel's PIT_TICK_RATE
    const std::uint64_t d = divisor ? divisor : 65536;
    const std::uint64_t first = Clock / d;
    std::uint64_t best = first ? first : 1;
    for (std::uint64_t v = first > 1 ? first - 1 : 1; v <= first + 1; ++v) {
        const auto error = [&](std::uint64_t hz) {
            const std::uint64_t back = Clock / hz;
            return back > d ? back - d : d - back;
        };
        if (error(v) < error(best) || (error(v) == error(best) && Clock / v == d && v > best))
            best = v;
    }
    return int(best);
}

bool pcSpeakerDeviceExists() {
    if (std::filesystem::exists(pcSpeakerEventDevice()))
        return true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
        std::ifstream name(entry.path() / "name");
        std::string text;
        if (std::getline(name, text) && text == "PC Speaker")
            return true;
    }
    return false;
}

} // namespace platform
