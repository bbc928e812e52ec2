// The sound card on Windows: WASAPI on the default device, waveOut where WASAPI does not open
// (and for a device named by its waveOut number, or `waveout` for waveOut's default). The output's
// thread raises itself by its own means (a time-critical priority while it streams).
#include "platform/speaker/pcm_output.h"
#include "platform/speaker/windows/pcm_sinks.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

#include <cstdlib>

namespace platform {

Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming> timing,
                                 std::string& via) {
    if (device == "default") {
        auto shared = streamInto(wasapiSink(), timing);
        via = "WASAPI 'default'";
        if (shared)
            return shared;
        auto wave = streamInto(waveOutSink(WAVE_MAPPER, "default"), timing);
        via = "waveOut 'default'; WASAPI did not open: " + shared.result.reason;
        return wave;
    }
    UINT id = WAVE_MAPPER;
    if (device != "waveout") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(device.c_str(), &end, 10);
        if (device.empty() || *end)
            return Result::failure("pcm '" + device + "'",
                                   "not a waveOut device number (or 'default', 'waveout')");
        id = UINT(n);
    }
    via = "waveOut '" + device + "'";
    return streamInto(waveOutSink(id, device), timing);
}

void nameStreams(const std::string&, const std::string&) {}

} // namespace platform
