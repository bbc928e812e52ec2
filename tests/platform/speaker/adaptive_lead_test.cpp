// The sound-card stream's lead, on both systems: a dry stream doubles it up to its cap, a long
// clean run lets it shrink back to its floor (the output's own, where it sets one), and every
// dry stream is said, with the lead it left.
#include "platform/speaker/adaptive_lead.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using platform::AdaptiveLead;

TEST(AdaptiveLead, GrowsOnDryStreamsAndShrinksAfterCleanRuns) {
    struct Step {
        int cleanStreams; // clean streams before
        bool dry;         // then one dry stream, or none
        int leadMs;       // the lead afterwards
    };
    const std::vector<Step> steps = {
        {0, false, 8},   {0, true, 16},  {10, true, 32},  {0, true, 40},   {0, true, 40},
        {49, false, 40}, {1, false, 30}, {50, false, 22}, {50, false, 16}, {50, false, 12},
        {50, false, 9},  {50, false, 8}, {500, false, 8}, {49, true, 16},
    };
    AdaptiveLead lead(48000);
    for (const Step& step : steps) {
        for (int i = 0; i < step.cleanStreams; ++i)
            lead.streamEnded(false);
        if (step.dry)
            lead.streamEnded(true);
        EXPECT_EQ(lead.current().count(), step.leadMs);
        EXPECT_EQ(lead.samples(), std::size_t(48 * step.leadMs));
    }
}

TEST(AdaptiveLead, AnOutputsFloorIsWhereItStartsAndTheLeastItShrinksTo) {
    AdaptiveLead lead(48000, std::chrono::milliseconds(24));
    EXPECT_EQ(lead.current().count(), 24);
    lead.streamEnded(true);
    EXPECT_EQ(lead.current().count(), 40);
    for (int i = 0; i < 500; ++i)
        lead.streamEnded(false);
    EXPECT_EQ(lead.current().count(), 24);
}

TEST(AdaptiveLead, LearnsFromTheStreamBeforeOnceAndSaysEveryDryOne) {
    AdaptiveLead lead(48000);
    std::optional<bool> last; // no stream ended yet (or its end is unknown)
    EXPECT_EQ(lead.learn(last, "dev"), "");
    last = true;
    EXPECT_EQ(lead.learn(last, "ALSA PCM 'x'"),
              "speaker: the sound server ran dry (ALSA PCM 'x'); tones now start 16 ms after "
              "they are set");
    EXPECT_FALSE(last.has_value());
    EXPECT_EQ(lead.learn(last, "dev"), ""); // weighed once
    for (int i = 0; i < 3; ++i) {
        last = true;
        lead.learn(last, "dev");
    }
    last = true;
    // at its cap the lead stays, and the gap is said all the same
    EXPECT_EQ(lead.learn(last, "dev"),
              "speaker: the sound server ran dry (dev); tones already start 40 ms after they are "
              "set");
    EXPECT_EQ(lead.current().count(), 40);
    last = false;
    EXPECT_EQ(lead.learn(last, "dev"), "") << "a clean stream says nothing";
}

} // namespace
