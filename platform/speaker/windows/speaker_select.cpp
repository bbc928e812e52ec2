// The speaker on Windows. Windows of the NT family lets no program reach the timer's ports, so
// the emulated timer drives the sound card (WASAPI, or waveOut) by default, or the system's Beep
// (`beep`); `log` and `none` are as on Linux, and the Linux devices are refused with a word on what
// to use instead.
#include "beep_output.h"
#include "platform/base/config.h"
#include "platform/speaker/emulated_speaker.h"
#include "platform/speaker/pcm_output.h"

namespace platform {

Opened<Speaker> chooseSpeaker(const std::string& setting,
                              const std::shared_ptr<RealtimeTiming>& timing) {
    if (Result checked = config::checkSpeakerSetting(setting); !checked)
        return checked;
    const auto [kind, arg] = splitSpeakerSetting(setting);
    if (auto deviceless = openDevicelessSpeaker(kind))
        return std::move(*deviceless);
    if (kind == "ports")
        return Result::failure(
            "ports", "Windows lets no program reach the PC's timer ports; use auto or pcm");
    if (kind == "beep")
        return emulatedSpeaker("beep", openBeepOutput(),
                               "beep: each tone a 66 ms Beep (silent under Wine)");
    if (kind == "evdev" || kind == "console")
        return Result::failure(kind, "a Linux device; on Windows use auto or pcm");
    const std::string device = arg.empty() ? "default" : arg;
    std::string via;
    auto out = openPcmOutput(device, timing, via);
    if (out)
        return emulatedSpeaker("pcm", std::move(out.value),
                               (kind == "pcm" ? "pcm" : "auto chose pcm") + std::string(" (") +
                                   via + ")");
    if (kind == "pcm")
        return Result::failure(setting, out.result.reason);
    return emulatedSpeaker("none", std::make_unique<NoOutput>(),
                           "auto chose none: signals will be silent; passed over pcm: " +
                               out.result.reason);
}

} // namespace platform
