#pragma once

// Whether a stream's sound reached the listener without a pause or a skip, judged from outside
// the sound server: the samples it has played (those written less those the device still holds)
// must keep pace with the clock. A server that paused its stream for want of samples (it ran
// dry, and waits to refill before it plays on) falls behind the clock by the length of the gap;
// one that skipped samples runs ahead. A sound server's own report of such an underrun does not
// reach every client (ALSA's PulseAudio plug-in passes on only one that leaves nothing queued),
// and a pause of a few milliseconds inside a tone is heard as a click and a stretched tone.
//
// The pace is set once the stream's lead of silence and a settling time have played: a server
// that starts late only delays the sound, and PulseAudio's estimate of the played position
// steps while a new stream's timing settles. Afterwards the pace follows slow drift (a sound
// card's clock is not the system's); a step of more than ToleranceMs while sound plays is a break.
// A step in the silence after the sound changes nothing the listener hears.
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace platform {

class PaceWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double ToleranceMs = 1.0; // a healthy stream keeps pace within 0.25 ms
    static constexpr double SettleMs = 12.0;

    // `leadSamples`: the silence the stream begins with; `toleranceMs`: the step that is a break
    // (more where the played position is known only in coarser steps).
    PaceWatch(unsigned rate, std::int64_t leadSamples, double toleranceMs = ToleranceMs)
        : tolerance_(toleranceMs * rate / 1000), rate_(rate),
          settled_(leadSamples + std::int64_t(SettleMs * rate / 1000)) {}

    // After each write: all samples written to the stream, those the device still holds, the
    // moment, and the position of the last sample that sounds (-1 for none yet). Returns true
    // where the sound broke since the last call.
    bool broken(std::int64_t written, std::int64_t queued, Clock::time_point now,
                std::int64_t lastSound) {
        const std::int64_t played = written - queued;
        if (!begun_) {
            begun_ = true;
            start_ = now;
        }
        const double elapsed = std::chrono::duration<double>(now - start_).count() * rate_;
        const double lag = elapsed - double(played); // grows while the sound pauses
        if (played < settled_) {
            pace_ = lag;
            return false;
        }
        if (std::abs(lag - pace_) > tolerance_) {
            pace_ = lag;
            return double(played) <= double(lastSound) + tolerance_;
        }
        pace_ += (lag - pace_) / 64;
        return false;
    }

private:
    double tolerance_; // in samples
    unsigned rate_;
    std::int64_t settled_;
    bool begun_ = false;
    Clock::time_point start_;
    double pace_ = 0;
};

} // namespace platform
