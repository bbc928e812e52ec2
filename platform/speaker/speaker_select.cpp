/*
 * Turns a speaker setting into a ready Speaker: a port bus, the tone output behind it and a text
 * saying what was chosen. The setting is checked first, then split into kind and argument; the
 * kind picks a fixed output, a named device or the automatic search. Except for the real ports,
 * the bus is an emulated timer that turns port writes into tone changes on the output.
 */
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
    // The timer keeps a reference to the output, so the output must already be in place here and
    // must outlive the bus.
    speaker->bus = std::make_unique<EmulatedPit>(*speaker->output);
    if (logged)
        speaker->bus = std::make_unique<LoggingBus>(std::move(speaker->bus));
    speaker->description = std::move(description);
    return speaker;
}

// Ends with the silent output if nothing opens, so it gives a speaker in every case; the reasons
// gathered in `passed` go into the description.
std::unique_ptr<Speaker> chooseAutomatically() {
    std::string passed;
    const std::string event = pcSpeakerEventDevice();
    if (auto out = openEvdevOutput(event))
        return emulated("evdev", std::move(out.value), "auto chose evdev (" + event + ")");
    else
        passed += "evdev: " + out.result.reason;

    // A console can accept the tone request on a machine with no PC speaker and play nothing,
    // which would end the search before the sound card is tried.
    if (!pcSpeakerDeviceExists()) {
        passed += "; console: the machine has no PC-speaker device";
    } else if (auto out = openConsoleOutput(DefaultConsole)) {
        return emulated("console", std::move(out.value),
                        "auto chose console (" + std::string(DefaultConsole) + "), passed over " +
                            passed);
    } else {
        passed += "; console: " + out.result.reason;
    }

    if (auto out = openPcmOutput("default"))
        return emulated("pcm", std::move(out.value),
                        "auto chose pcm (ALSA 'default'), passed over " + passed);
    else
        passed += "; pcm: " + out.result.reason;
    return emulated("none", std::make_unique<NoOutput>(),
                    "auto chose none: signals will be silent; passed over " + passed);
}

} // namespace

// Clears only the gate and data bits and keeps the rest, so 0x33 becomes 0x30. The members still
// exist while this body runs, so the write reaches the output.
Speaker::~Speaker() {
    // Silence whatever may still sound; the output switches itself off as it closes.
    if (bus)
        bus->out(SystemControl, std::uint8_t(bus->in(SystemControl) & ~3));
}

namespace {

struct Setting {
    std::string kind, arg;
};

Setting split(const std::string& setting) {
    // Only the first colon separates: "pcm:hw:1,0" gives kind "pcm" and argument "hw:1,0".
    const auto colon = setting.find(':');
    return {setting.substr(0, colon), colon == std::string::npos ? "" : setting.substr(colon + 1)};
}

} // namespace

Opened<Speaker> openSpeaker(const std::string& setting) {
    if (std::string why = config::checkSpeakerSetting(setting); !why.empty())
        return Result{false, why};
    const auto [kind, arg] = split(setting);
    if (kind.empty() || kind == "auto")
        return chooseAutomatically();
    if (kind == "none")
        return emulated("none", std::make_unique<NoOutput>(), "none: signals are silent");
    if (kind == "log")
        return emulated("log", std::make_unique<LogOutput>(),
                        "log: port accesses and tones on standard error", true);
    if (kind == "ports") {
        auto ports = openRealPorts();
        if (!ports)
            return Result::failure("ports", ports.result.reason);
        auto speaker = std::make_unique<Speaker>();
        speaker->name = "ports";
        speaker->bus = std::move(ports.value);
        speaker->description = "ports: the PC's timer and system control port";
        return speaker;
    }
    const std::string device =
        !arg.empty() ? arg
                     : (kind == "evdev" ? pcSpeakerEventDevice()
                                        : (kind == "console" ? DefaultConsole : "default"));
    // Any kind not handled by now goes to the sound card, so a new kind that the check accepts
    // needs its own branch.
    auto out = kind == "evdev"     ? openEvdevOutput(device)
               : kind == "console" ? openConsoleOutput(device)
                                   : openPcmOutput(device);
    if (!out)
        return Result::failure(setting, out.result.reason);
    return emulated(kind, std::move(out.value), kind + " (" + device + ")");
}

} // namespace platform
