// The sound-card output's watch on its stream's pace: a pause or a skip while sound plays is a
// break; a late start, a new stream's settling estimate, drift and the silence after the sound
// are not.
#include "platform/speaker/pace_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using platform::PaceWatch;
constexpr unsigned Rate = 48000;
constexpr double LeadMs = 8;

struct Case {
    const char* what;
    std::function<double(double)> playedAt; // ms played at each ms of the stream
    double lastSoundMs;                     // where the sound ends
    std::vector<double> breaksAt;           // the stream times (ms) a break is seen at
};

std::int64_t samples(double ms) {
    return std::int64_t(ms * Rate / 1000);
}

std::vector<double> breaksOf(const Case& c, double lengthMs) {
    PaceWatch watch(Rate, samples(LeadMs));
    const auto start = PaceWatch::Clock::now();
    const std::int64_t queued = samples(LeadMs);
    std::vector<double> seen;
    for (double t = 0; t <= lengthMs; t += 1) {
        const auto now = start + std::chrono::microseconds(std::int64_t(t * 1000));
        if (watch.broken(samples(c.playedAt(t)) + queued, queued, now, samples(c.lastSoundMs)))
            seen.push_back(t);
    }
    return seen;
}

TEST(PaceWatch, APauseOrASkipWhileSoundPlaysIsABreakAndNothingElseIs) {
    const double end = 8 + 198; // the lead, then a signal's three tones
    const std::vector<Case> cases = {
        {"steady", [](double t) { return t; }, end, {}},
        {"a start 5 ms late", [](double t) { return t < 5 ? 0 : t - 5; }, end, {}},
        {"a new stream's estimate frozen, then caught up",
         [](double t) { return t >= 9 && t < 17 ? 9.0 : t; },
         end,
         {}},
        {"a 3 ms pause inside the second tone",
         [](double t) { return t < 100   ? t
                               : t < 103 ? 100
                                         : t - 3; },
         end,
         {102}},
        {"2 ms skipped inside the third tone",
         [](double t) { return t < 180 ? t : t + 2; },
         end,
         {180}},
        {"a pause in the silence after the signal",
         [](double t) { return t < 300   ? t
                               : t < 310 ? 300
                                         : t - 10; },
         end,
         {}},
        {"a sound card's clock 100 ppm slow", [](double t) { return t * (1 - 100e-6); }, 20000, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(breaksOf(c, c.lastSoundMs > 1000 ? 20000 : 400), c.breaksAt) << c.what;
}

} // namespace
