#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>

// The sound card's rendering of the timer's output, the same on every system: timestamped tone
// changes, and the square wave they make at 48 kHz, mono, 16 bits.
namespace platform::synth {

using Clock = std::chrono::steady_clock;

inline constexpr unsigned Rate = 48000;
inline constexpr double Level = 0.3 * 32767; // a moderate level
inline constexpr int RampSamples = 12;       // 0.25 ms fades against clicks at on and off
// A stream plays on this long (300 ms) after its sound ends, so that close signals share it.
inline constexpr std::int64_t IdleHoldSamples = Rate * 300 / 1000;

struct Change {
    Clock::time_point at;
    bool on;
    double hz;
};

// The sample of a stream started at `start` that a moment falls on.
inline std::int64_t sampleOf(Clock::time_point at, Clock::time_point start) {
    return std::llround(std::chrono::duration<double>(at - start).count() * Rate);
}

// The square wave: a phase that restarts at every tone, and a short gain ramp at on and off.
class Synth {
public:
    void apply(const Change& c) {
        const bool audible = c.on && c.hz < Rate / 2.0;
        if (audible) {
            step_ = c.hz / Rate;
            phase_ = 0; // every tone starts on a fresh edge
        }
        target_ = audible ? 1.0 : 0.0;
    }
    std::int16_t next() {
        if (gain_ < target_)
            gain_ = std::min(target_, gain_ + 1.0 / RampSamples);
        else if (gain_ > target_)
            gain_ = std::max(target_, gain_ - 1.0 / RampSamples);
        const double v = (phase_ < 0.5 ? Level : -Level) * gain_;
        phase_ += step_;
        if (phase_ >= 1.0)
            phase_ -= 1.0;
        return std::int16_t(std::lround(v));
    }
    bool silent() const { return gain_ == 0 && target_ == 0; }

private:
    double step_ = 0, phase_ = 0, gain_ = 0, target_ = 0;
};

// One frequency step is several port writes (the gate, the mode word, two divisor bytes), and the
// emulated timer turns them into a burst of changes: the old pitch, silence, the new pitch. A PC
// makes them within microseconds; a busy or emulated machine may spread them over samples, where
// they would sound as a click. A change that the next one follows within MergeSamples is
// therefore passed over.
inline constexpr std::int64_t MergeSamples = 12; // 0.25 ms

// The samples of a stream started at `start` that may be rendered at `now`: those whose moment,
// and the MergeSamples after it, have passed, so that a change's followers are known.
inline std::int64_t renderableSamples(Clock::time_point start, Clock::time_point now) {
    return std::int64_t(std::chrono::duration<double>(now - start).count() * Rate) - MergeSamples;
}

// The moment from which a change made at `at` is renderable, together with its sample (the one
// after it covers the rounding of its moment to a sample).
inline Clock::time_point renderableFrom(Clock::time_point at) {
    return at + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(double(MergeSamples + 1) / Rate));
}

// Applies the changes that fall on or before `position`, passing over those a burst overtakes:
// the burst's last change sounds from the moment of its first, the moment the step was made (a
// step's port writes take a while where waking the output is a system call). Whether it applied
// one: the samples from `position` on differ from those the synthesizer would have made.
inline bool applyDue(std::deque<Change>& changes, Clock::time_point start, std::int64_t position,
                     Synth& synth) {
    bool applied = false;
    while (!changes.empty() && sampleOf(changes.front().at, start) <= position) {
        const Change change = changes.front();
        changes.pop_front();
        if (changes.empty() ||
            sampleOf(changes.front().at, start) > sampleOf(change.at, start) + MergeSamples) {
            synth.apply(change);
            applied = true;
        } else
            changes.front().at = change.at;
    }
    return applied;
}

} // namespace platform::synth
