// The emulated timer, the log output's lines and the choice of output.
#include "platform/base/config.h"
#include "platform/speaker/pit.h"
#include "platform/speaker/speaker_select.h"
#include "platform/speaker/tone_synth.h"
#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

using platform::EmulatedPit;

namespace {

class ToneLog : public platform::ToneOutput {
public:
    std::vector<double> changes; // Hz, 0 for silence
    void setTone(bool on, std::uint32_t divisor) override {
        changes.push_back(on ? platform::divisorHz(divisor) : 0);
    }
};

struct PitCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    double hz; // what sounds afterwards, 0 for silence
};

class EmulatedTimer : public testing::TestWithParam<PitCase> {};

TEST_P(EmulatedTimer, SoundsOnlyWithBothBitsAndALoadedDivisor) {
    const PitCase& c = GetParam();
    ToneLog log;
    EmulatedPit pit(log);
    for (auto [port, value] : c.writes)
        pit.out(port, value);
    const double last = log.changes.empty() ? 0 : log.changes.back();
    EXPECT_NEAR(last, c.hz, 0.05) << c.name;
    EXPECT_EQ(pit.sounding(), c.hz != 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EmulatedTimer,
    testing::Values(
        PitCase{"the setter's sequence",
                {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}},
                994.318},
        PitCase{"gate bit only", {{0x61, 1}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}}, 0},
        PitCase{"speaker-data bit only", {{0x61, 2}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}}, 0},
        PitCase{"no divisor loaded", {{0x61, 3}, {0x43, 0xB6}}, 0},
        PitCase{"low byte alone loads nothing", {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}}, 0},
        PitCase{"reload while sounding",
                {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}, {0x42, 0x58}, {0x42, 0x02}},
                1988.636},
        PitCase{
            "divisor 0 counts as 65536", {{0x61, 3}, {0x43, 0xB6}, {0x42, 0}, {0x42, 0}}, 18.207},
        PitCase{
            "switched off", {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}, {0x61, 0}}, 0},
        PitCase{"another channel's command is ignored",
                {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}, {0x43, 0x36}},
                994.318},
        PitCase{"a latch command keeps the count",
                {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}, {0x43, 0x80}},
                994.318},
        PitCase{"a new mode word stops the counter",
                {{0x61, 3}, {0x43, 0xB6}, {0x42, 0xB0}, {0x42, 0x04}, {0x43, 0xB6}},
                0}),
    // names from the cases, not their bytes (which hold addresses and change from run to run)
    [](const testing::TestParamInfo<PitCase>& p) {
        std::string name;
        for (const char* c = p.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

TEST(SpeakerChoice, UnknownOrUnusableSettingsAreErrors) {
    struct Case {
        const char* setting;
        bool wellFormed; // only opening it finds the fault
    };
    for (const auto& [bad, wellFormed] :
         {Case{"beeper", false}, Case{"log:x", false}, Case{"auto:1", false},
          Case{"evdev:/nonexistent/spkr", true}, Case{"evdev:/dev/zero", true},
          Case{"evdev:/dev/null", true}, Case{"console:/nonexistent/tty", true},
          Case{"pcm:no-such-pcm", true}}) {
        EXPECT_EQ(bool(platform::config::checkSpeakerSetting(bad)), wellFormed) << bad;
        const auto opened = platform::openSpeaker(bad);
        EXPECT_FALSE(opened) << bad << " was accepted";
        EXPECT_NE(opened.result.reason.find(std::string(bad).substr(0, 3)), std::string::npos)
            << "the reason names the setting: " << opened.result.reason;
    }
    EXPECT_EQ(platform::openSpeaker("none")->name, "none");
}

TEST(SpeakerChoice, AutoSaysWhyItPassedOverEachOutput) {
    auto speaker = platform::openSpeaker("auto");
    const std::string& d = speaker->description;
    EXPECT_EQ(d.rfind("auto chose ", 0), 0u) << d;
    if (d.rfind("auto chose evdev", 0) != 0) {
        EXPECT_NE(d.find("evdev: "), std::string::npos) << d;
        EXPECT_NE(d.find("console: "), std::string::npos) << d;
    }
    if (d.rfind("auto chose none", 0) == 0) {
        EXPECT_NE(d.find("pcm: "), std::string::npos) << d;
    }
}

} // namespace

namespace {

// The rendered samples of a stream whose changes come at the given sample offsets.
std::vector<std::int16_t> render(const std::vector<std::pair<int, double>>& changesAt,
                                 int samples) {
    using namespace platform::synth;
    const Clock::time_point start{};
    std::deque<Change> changes;
    for (auto [sample, hz] : changesAt)
        changes.push_back(
            {start + std::chrono::nanoseconds(std::int64_t(sample) * 1'000'000'000 / Rate), hz > 0,
             hz});
    Synth synth;
    std::vector<std::int16_t> out;
    for (int n = 0; n < samples; ++n) {
        applyDue(changes, start, n, synth);
        out.push_back(synth.next());
    }
    return out;
}

bool rampsUpWithoutADip(const std::vector<std::int16_t>& s) {
    for (int n = 1; n < platform::synth::RampSamples; ++n)
        if (s[n] < s[n - 1])
            return false;
    return true;
}

} // namespace

// One step's port writes (gate on with the old divisor, the mode word, the new divisor) sound as
// the new tone alone when they come within a quarter millisecond; changes further apart each
// sound.
// A step's port writes come as a burst: it sounds as its last change alone, from the moment of
// its first, so each tone keeps its whole length.
TEST(ToneSynth, ABurstOfChangesSoundsAsItsLastChangeFromItsFirst) {
    const auto burst = render({{0, 497.0}, {4, 0}, {9, 994.0}}, 200);
    EXPECT_TRUE(rampsUpWithoutADip({burst.begin(), burst.end()}));
    int edges = 0;
    for (std::size_t n = 1; n < burst.size(); ++n)
        edges += (burst[n] < 0) != (burst[n - 1] < 0);
    EXPECT_EQ(edges, 8) << "994 Hz from sample 0: a sign change every 24 samples";

    const auto apart = render({{0, 497.0}, {30, 0}, {60, 994.0}}, 100);
    EXPECT_GT(apart[5], 0) << "the first tone sounds";
    EXPECT_EQ(apart[50], 0) << "then the silence";
    EXPECT_GT(apart[65], 0) << "then the second tone";
}
