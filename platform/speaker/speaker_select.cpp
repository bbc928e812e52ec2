#include "speaker_select.h"

#include "platform/base/config.h"

#include "pcm_output.h"
#include "pit.h"
#include "speaker_devices.h"
#include "speaker_log.h"

#include <unistd.h>

namespace platform {
namespace {

std::unique_ptr<Speaker> emulated(std::string name, std::unique_ptr<ToneOutput> output,
                                  std::string description, bool logged = false) {
    auto speaker = std::make_unique<Speaker>();
    speaker->name = std::move(name);
    speaker->output = std::move(output);
    speaker->bus = std::make_unique<EmulatedPit>(*speaker->output);
    if (logged)
        speaker->bus = std::make_unique<LoggingBus>(std::move(speaker->bus));
    speaker->description = std::move(description);
    return speaker;
}

std::unique_ptr<Speaker> chooseAutomatically() {
    std::string passed, why;
    if (auto out = openEvdevOutput(DefaultEvdevDevice, why))
        return emulated("evdev", std::move(out),
                        std::string("auto chose evdev (") + DefaultEvdevDevice + ")");
    passed += "evdev: " + why;

    if (!pcSpeakerDeviceExists()) {
        passed += "; console: the machine has no PC-speaker device";
    } else if (auto out = openConsoleOutput(DefaultConsole, why)) {
        return emulated("console", std::move(out),
                        "auto chose console (" + std::string(DefaultConsole) + "), passed over " +
                            passed);
    } else {
        passed += "; console: " + why;
    }

    if (auto out = openPcmOutput("default", why))
        return emulated("pcm", std::move(out),
                        "auto chose pcm (ALSA 'default'), passed over " + passed);
    passed += "; pcm: " + why;
    return emulated("none", std::make_unique<NoOutput>(),
                    "auto chose none: signals will be silent; passed over " + passed);
}

} // namespace

Speaker::~Speaker() {
    // Silence whatever may still sound; the output switches itself off as it closes.
    if (bus)
        bus->out(SystemControl, std::uint8_t(bus->in(SystemControl) & ~3));
}

namespace {

struct Setting {
    std::string kind, arg;
    bool hasArg = false;
};

Setting split(const std::string& setting) {
    const auto colon = setting.find(':');
    return {setting.substr(0, colon), colon == std::string::npos ? "" : setting.substr(colon + 1),
            colon != std::string::npos};
}

} // namespace

std::unique_ptr<Speaker> openSpeaker(const std::string& setting) {
    if (std::string why = config::checkSpeakerSetting(setting); !why.empty())
        throw SpeakerConfigError(why);
    const auto [kind, arg, hasArg] = split(setting);
    std::string why;
    if (kind.empty() || kind == "auto")
        return chooseAutomatically();
    if (kind == "none")
        return emulated("none", std::make_unique<NoOutput>(), "none: signals are silent");
    if (kind == "log")
        return emulated("log", std::make_unique<LogOutput>(),
                        "log: port accesses and tones on standard error", true);
    if (kind == "ports") {
        auto speaker = std::make_unique<Speaker>();
        speaker->name = "ports";
        speaker->bus = openRealPorts(why);
        if (!speaker->bus)
            throw SpeakerConfigError("ports: " + why);
        speaker->description = "ports: the PC's timer and system control port";
        return speaker;
    }
    const std::string device =
        !arg.empty() ? arg
                     : (kind == "evdev" ? DefaultEvdevDevice
                                        : (kind == "console" ? DefaultConsole : "default"));
    auto out = kind == "evdev"     ? openEvdevOutput(device, why)
               : kind == "console" ? openConsoleOutput(device, why)
                                   : openPcmOutput(device, why);
    if (!out)
        throw SpeakerConfigError(setting + ": " + why);
    return emulated(kind, std::move(out), kind + " (" + device + ")");
}

} // namespace platform
