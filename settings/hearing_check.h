#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a recording of the sound card's sink holds of one signal: its three tones, each with the
// pitch, length and level heard, judged against the pitches the driver sounds them at.
namespace settings {

struct ToneHeard {
    double hz = 0, ms = 0, dbfs = -120;
    bool asConfigured = false; // the pitch within 3 %, 66 ms within 10, and loud enough
};

// The signal's tones in a 48 kHz recording: from the first sound on, three tones of 66 ms;
// nullopt where the recording holds no sound at all.
std::optional<std::array<ToneHeard, 3>> hearSignal(const std::vector<std::int16_t>& samples,
                                                   const std::array<double, 3>& expectedHz);

// One line for people: "1000 Hz: heard 1000.0 Hz, 66 ms, -14 dBFS".
std::string describe(const ToneHeard& tone, int configuredHz);

} // namespace settings
