/*
 * Turns the speaker setting into a ready Speaker. An empty or "auto" setting walks through evdev,
 * console and pcm and settles for silence if none opens; a named kind is opened as asked, and its
 * failure goes back to the caller, except that the default pcm device is waited for. Tone outputs
 * are wrapped by emulatedSpeaker, while real ports are handed over as a bus.
 */
#include "platform/speaker/speaker_select.h"

#include "platform/base/config.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/emulated_speaker.h"
#include "platform/speaker/linux/awaited_pcm.h"
#include "platform/speaker/pcm_output.h"
#include "speaker_devices.h"

#include <unistd.h>

namespace platform {
namespace {

// Does not fail: the last resort is an output that plays nothing. `passed` gathers the reason for
// each rejected candidate, so the description of a later choice also tells why the earlier ones
// were skipped.
std::unique_ptr<Speaker> chooseAutomatically(const std::shared_ptr<RealtimeTiming>& timing) {
    std::string passed;
    const std::string event = pcSpeakerEventDevice();
    if (auto out = openEvdevOutput(event))
        return emulatedSpeaker("evdev", std::move(out.value), "auto chose evdev (" + event + ")");
    else
        passed += "evdev: " + out.result.reason;

    // Checked before opening, since a console accepts tones even where no PC speaker sounds them;
    // auto would then stop at a silent output and never reach pcm.
    if (!pcSpeakerDeviceExists()) {
        passed += "; console: the machine has no PC-speaker device";
    } else if (auto out = openConsoleOutput(DefaultConsole)) {
        return emulatedSpeaker("console", std::move(out.value),
                               "auto chose console (" + std::string(DefaultConsole) +
                                   "), passed over " + passed);
    } else {
        passed += "; console: " + out.result.reason;
    }

    // Filled in by openPcmOutput and shown in the description as the route taken.
    std::string via;
    if (auto out = openPcmOutput("default", timing, via))
        return emulatedSpeaker("pcm", std::move(out.value),
                               "auto chose pcm (" + via + "), passed over " + passed);
    else
        passed += "; pcm: " + out.result.reason;
    return emulatedSpeaker("none", std::make_unique<NoOutput>(),
                           "auto chose none: signals will be silent; passed over " + passed);
}

} // namespace

Opened<Speaker> chooseSpeaker(const std::string& setting,
                              const std::shared_ptr<RealtimeTiming>& timing) {
    if (Result checked = config::checkSpeakerSetting(setting); !checked)
        return checked;
    const auto [kind, arg] = splitSpeakerSetting(setting);
    if (kind.empty() || kind == "auto")
        return chooseAutomatically(timing);
    if (auto deviceless = openDevicelessSpeaker(kind))
        return std::move(*deviceless);
    if (kind == "beep")
        return Result::failure("beep",
                               "Windows' Beep; on Linux the PC speaker is evdev or console");
    if (kind == "ports") {
        auto ports = openRealPorts();
        if (!ports)
            return Result::failure("ports", ports.result.reason);
        // Built by hand because this speaker drives the port bus itself and has no tone output to
        // wrap.
        auto speaker = std::make_unique<Speaker>();
        speaker->name = "ports";
        speaker->bus = std::move(ports.value);
        speaker->description = "ports: the PC's timer and system control port";
        return speaker;
    }
    // An explicit argument wins; otherwise each kind has its own default, so a bare "console"
    // opens /dev/tty0 and a bare "pcm" opens "default". Any kind other than evdev and console is
    // opened as pcm below.
    const std::string device =
        !arg.empty() ? arg
                     : (kind == "evdev" ? pcSpeakerEventDevice()
                                        : (kind == "console" ? DefaultConsole : "default"));
    std::string via;
    auto out = kind == "evdev"     ? openEvdevOutput(device)
               : kind == "console" ? openConsoleOutput(device)
                                   : openPcmOutput(device, timing, via);
    // Only the default device is worth waiting for: a pcm device named in the setting that does
    // not open is reported as a failure further down.
    if (!out && kind == "pcm" && device == "default") {
        // No sound server answers yet, nor ALSA's default: a session still starting, or a server
        // that stalled. The driver serves meanwhile, silent, and plays once one answers.
        say("speaker: " + out.result.reason +
                "; signals are silent until a sound server answers (looked for every 5 s)",
            Priority::Warning);
        return emulatedSpeaker(kind, awaitPcmOutput(device, timing),
                               "pcm (waiting for a sound server)");
    }
    if (!out)
        return Result::failure(setting, out.result.reason);
    // `via` stays empty for evdev and console, so they show their device path; a pcm stream that
    // went through PipeWire reads "pcm (PipeWire)" instead of "pcm (default)".
    auto speaker = emulatedSpeaker(kind, std::move(out.value),
                                   kind + " (" + (via == "PipeWire" ? via : device) + ")");
    // The console takes the tones on any machine, but only a PC speaker sounds them.
    if (kind == "console" && !pcSpeakerDeviceExists())
        speaker->neverHeard = "the machine has no PC speaker, which the console sounds through";
    return speaker;
}

} // namespace platform
