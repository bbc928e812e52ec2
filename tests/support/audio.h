#pragma once

#include "eventually.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Reading recordings of the sound-card output and finding the tones in them.
namespace testsupport {

struct Recording {
    unsigned rate = 0;
    std::vector<std::int16_t> samples; // mono
};

// A 16-bit mono WAV file as parecord writes it (a header left unfinished is read to the end).
Recording readWav(const std::string& path);

struct Tone {
    double startMs, endMs; // from the start of the recording
    double hz;
    double lengthMs() const { return endMs - startMs; }
};

struct Signal {
    std::vector<Tone> tones;
    bool gapInside = false; // a stretch of silence between its first and last sound
    double startMs = 0, endMs = 0;
};

// Splits the recording into signals (sound separated by at least `silenceMs` of silence) and each
// signal into its tones, given the frequencies they are expected to have (in order).
std::vector<Signal> findSignals(const Recording& rec, const std::vector<double>& expectedHz,
                                double silenceMs = 20);

// How long the recording has been silent at its end (all of it where it never sounded): from
// the last sample above a low level.
double trailingSilenceMs(const Recording& rec);

// Starts parecord on a PulseAudio monitor source; stop() ends it and returns the file.
class MonitorRecorder {
public:
    // Returns once the monitor streams into the file.
    MonitorRecorder(const std::string& source, const std::string& file);
    ~MonitorRecorder();
    std::string stop();
    // Waits until what was played has ended at least `ms` ago in the recording so far (the
    // output's stream ends after its own idle hold); false when that did not come in `timeout`.
    bool waitForSilence(double ms, std::chrono::milliseconds timeout = Patience);

private:
    int pid_ = -1;
    std::string file_;
};

} // namespace testsupport
