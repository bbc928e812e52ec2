#pragma once

#include "platform/base/result.h"
#include "realtime.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace platform {

// The sound card. Tone changes are timestamped as they happen and rendered into the sample stream
// at a constant latency behind them, so a tone lasts exactly as long as the program held it.
// Nothing is streamed while idle. On Linux `device` "default" plays through PipeWire's own stream
// where a PipeWire daemon has the sound card, else through PulseAudio's own stream where a server
// answers, else through ALSA's default; "pipewire" only through PipeWire; any other name is an
// ALSA PCM; the rendering thread raises itself through `timing`. On Windows "default" is WASAPI
// (waveOut where it does not open), "waveout" or a number a waveOut device. `via` says which plays
// it ("PipeWire", "PulseAudio", "ALSA 'default'", "WASAPI 'default'", with why the first choice
// did not open where another did).
Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming> timing,
                                 std::string& via);

// How the sound card's streams name themselves to the sound server: `application` with its icon
// and `icon` as its id, and no media role, so a desktop's volume mixer lists them by name and the
// server restores their mute and volume as this program's own, never with every program's event
// sounds. PulseAudio's and PipeWire's ALSA plug-ins take them from the environment; a value the
// user set there is kept. Call before any thread starts. (waveOut streams carry the program's own
// name.)
void nameStreams(const std::string& application, const std::string& icon);

} // namespace platform
