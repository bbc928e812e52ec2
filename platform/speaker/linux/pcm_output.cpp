// The sound card on Linux: PipeWire's own stream where a PipeWire daemon has the sound card, else
// PulseAudio's own stream where a PulseAudio server answers, else the ALSA PCM; the PCM's stream
// thread raises itself through the timing it is given.
#include "platform/speaker/pcm_output.h"
#include "platform/speaker/linux/pcm_sinks.h"
#include "platform/speaker/linux/pipewire_output.h"

#include <cstdlib>

namespace platform {

Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming> timing,
                                 std::string& via) {
    std::string passed;
    if (device == "default" || device == "pipewire") {
        auto native = openPipeWireOutput(timing);
        via = "PipeWire";
        if (native || device == "pipewire")
            return native;
        passed = "; PipeWire: " + native.result.reason;
    }
    if (device == "default") {
        auto native = streamInto(pulseSink(), timing);
        via = "PulseAudio";
        if (native)
            return native;
        passed += "; " + native.result.reason;
    }
    via = "ALSA '" + device + "'";
    auto alsa = streamInto(alsaSink(device), std::move(timing));
    if (!alsa)
        return Result::failure(alsa.result.reason + passed);
    return alsa;
}

void nameStreams(const std::string& application, const std::string& icon) {
    // PulseAudio's plug-in names its client itself: only an override replaces that name.
    if (!std::getenv("PULSE_PROP_application.name"))
        ::setenv("PULSE_PROP_OVERRIDE_application.name", application.c_str(), 0);
    ::setenv("PULSE_PROP_application.icon_name", icon.c_str(), 0);
    // No media role: a server restores a stream's mute and volume by its role where it has one,
    // and "event" is every program's system sounds. The till's is its own, kept by its id.
    ::setenv("PULSE_PROP_application.id", icon.c_str(), 0);
    const std::string props = "{ application.name = \"" + application +
                              "\" application.icon-name = \"" + icon + "\" application.id = \"" +
                              icon + "\" }";
    ::setenv("PIPEWIRE_PROPS", props.c_str(), 0);
}

} // namespace platform
