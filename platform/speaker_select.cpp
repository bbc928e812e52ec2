/*
 * Turns a speaker setting into a ready Speaker: a bus for port writes and, except with the real
 * ports, a tone output behind an emulated timer. The text before the first colon picks the path.
 * The automatic path tries devices in turn and ends in silence rather than an error, while a named
 * device either opens or throws. The description records the choice and, on the automatic path,
 * the reasons for what was passed over. Destroying the Speaker switches the sound off through the
 * same bus.
 */
#include "speaker_select.h"

#include "pcm_output.h"
#include "pit.h"
#include "speaker_devices.h"
#include "speaker_log.h"

#include <unistd.h>

namespace platform {
namespace {

std::unique_ptr<Speaker> emulated(std::unique_ptr<ToneOutput> output, std::string description,
                                  bool logged = false) {
    auto speaker = std::make_unique<Speaker>();
    speaker->output = std::move(output);
    // The emulated timer is built on the object behind output, so output has to be in place first.
    // Speaker declares output before bus, so on destruction the bus goes first.
    speaker->bus = std::make_unique<EmulatedPit>(*speaker->output);
    if (logged)
        speaker->bus = std::make_unique<LoggingBus>(std::move(speaker->bus));
    speaker->description = std::move(description);
    return speaker;
}

std::unique_ptr<Speaker> chooseAutomatically() {
    std::string passed, why;
    if (auto out = openEvdevOutput(DefaultEvdevDevice, why))
        return emulated(std::move(out),
                        std::string("auto chose evdev (") + DefaultEvdevDevice + ")");
    passed += "evdev: " + why;

    // The console is tried only when a PC-speaker device exists; otherwise that reason is recorded
    // and the search moves on to pcm.
    if (!pcSpeakerDeviceExists()) {
        passed += "; console: the machine has no PC-speaker device";
    } else if (auto out = openConsoleOutput(DefaultConsole, why)) {
        return emulated(std::move(out), "auto chose console (" + std::string(DefaultConsole) +
                                            "), passed over " + passed);
    } else {
        passed += "; console: " + why;
    }

    if (auto out = openPcmOutput("default", why))
        return emulated(std::move(out), "auto chose pcm (ALSA 'default'), passed over " + passed);
    passed += "; pcm: " + why;
    return emulated(std::make_unique<NoOutput>(),
                    "auto chose none: signals will be silent; passed over " + passed);
}

} // namespace

// The bus is still null when the real ports fail to open and openSpeaker throws, hence the check.
// Masking with ~3 clears bits 0 and 1 and keeps the rest: 0x33 becomes 0x30.
Speaker::~Speaker() {
    // Silence whatever may still sound; the output switches itself off as it closes.
    if (bus)
        bus->out(SystemControl, std::uint8_t(bus->in(SystemControl) & ~3));
}

std::unique_ptr<Speaker> openSpeaker(const std::string& setting) {
    // Only the first colon splits: "pcm:hw:0" gives the kind "pcm" and the argument "hw:0".
    // Without a colon, substr takes the whole text as the kind.
    const auto colon = setting.find(':');
    const std::string kind = setting.substr(0, colon);
    const bool hasArg = colon != std::string::npos;
    const std::string arg = hasArg ? setting.substr(colon + 1) : "";
    // Tests for the colon, not for text after it, so "none:" is refused too, whereas "evdev:"
    // means the default device.
    auto needsNoArg = [&] {
        if (hasArg)
            throw SpeakerConfigError("TILLORA_SPEAKER: '" + kind + "' takes no ':' argument");
    };
    std::string why;

    if (kind.empty() || kind == "auto") {
        needsNoArg();
        return chooseAutomatically();
    }
    if (kind == "none") {
        needsNoArg();
        return emulated(std::make_unique<NoOutput>(), "none: signals are silent");
    }
    if (kind == "log") {
        needsNoArg();
        return emulated(std::make_unique<LogOutput>(),
                        "log: port accesses and tones on standard error", true);
    }
    if (kind == "evdev" || kind == "console" || kind == "pcm") {
        const std::string device =
            !arg.empty() ? arg
                         : (kind == "evdev" ? DefaultEvdevDevice
                                            : (kind == "console" ? DefaultConsole : "default"));
        auto out = kind == "evdev"     ? openEvdevOutput(device, why)
                   : kind == "console" ? openConsoleOutput(device, why)
                                       : openPcmOutput(device, why);
        if (!out)
            throw SpeakerConfigError("TILLORA_SPEAKER=" + setting + ": " + why);
        return emulated(std::move(out), kind + " (" + device + ")");
    }
    if (kind == "ports") {
        needsNoArg();
        auto speaker = std::make_unique<Speaker>();
        speaker->bus = openRealPorts(why);
        if (!speaker->bus)
            throw SpeakerConfigError("TILLORA_SPEAKER=ports: " + why);
        speaker->description = "ports: the PC's timer and system control port";
        return speaker;
    }
    throw SpeakerConfigError("TILLORA_SPEAKER='" + setting +
                             "' is not one of auto, evdev[:DEVICE], console[:TTY], ports, "
                             "pcm[:ALSA_PCM], log, none");
}

} // namespace platform
