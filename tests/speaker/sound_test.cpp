// The speaker component's port accesses, byte for byte.
#include "platform/speaker/speaker_select.h"
#include "speaker/sound.h"
#include "tests/support/recording_bus.h"
#include "tests/support/stderr_capture.h"

#include <gtest/gtest.h>

#include <sstream>

#include <regex>

using testsupport::RecordingBus;
using Access = RecordingBus::Access;

namespace {

// An expected read of port 0x61 that returned v. The first member tells the direction: false for a
// read, true for a write.
Access in61(std::uint8_t v) {
    return {false, 0x61, v};
}
Access out(std::uint16_t port, std::uint8_t v) {
    return {true, port, v};
}

struct SetterCase {
    const char* name;
    std::uint8_t control; // port 0x61 before
    std::uint16_t frequency;
    std::vector<Access> expected;
};

class FrequencySetter : public testing::TestWithParam<SetterCase> {};

// The list is compared whole, so an access made by the constructor would fail the test as well. It
// is compared while snd is still alive, before anything its destruction might add.
TEST_P(FrequencySetter, WritesTheExactByteSequence) {
    const SetterCase& c = GetParam();
    RecordingBus bus;
    bus.control = c.control;
    Sound::TSound snd(bus);
    snd.SetFrequency(c.frequency);
    EXPECT_EQ(bus.accesses, c.expected) << c.name;
    EXPECT_EQ(snd.Frequency(), c.frequency);
}

// Each setting begins by reading port 0x61. With both low bits clear, the setter turns them on and
// sends the mode word 0xB6 before the divisor; with either set, it sends the divisor alone, low
// byte first. Other bits survive: 0x30 becomes 0x33 when switched on, and 0xFF becomes 0xFC when
// switched off.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FrequencySetter,
    testing::Values(
        // 1,200,000 div 1000 = 1200 = 0x04B0
        SetterCase{
            "1000 Hz from off",
            0x00,
            1000,
            {in61(0x00), out(0x61, 0x03), out(0x43, 0xB6), out(0x42, 0xB0), out(0x42, 0x04)}},
        SetterCase{
            "other bits of 0x61 kept",
            0x30,
            1000,
            {in61(0x30), out(0x61, 0x33), out(0x43, 0xB6), out(0x42, 0xB0), out(0x42, 0x04)}},
        // 4000 Hz: divisor 300 = 0x012C
        SetterCase{"4000 Hz while on only reloads",
                   0x03,
                   4000,
                   {in61(0x03), out(0x42, 0x2C), out(0x42, 0x01)}},
        // 1 Hz: 1,200,000 mod 65,536 = 20,352 = 0x4F80
        SetterCase{
            "1 Hz keeps the low 16 bits",
            0x00,
            1,
            {in61(0x00), out(0x61, 0x03), out(0x43, 0xB6), out(0x42, 0x80), out(0x42, 0x4F)}},
        // 65535 Hz: divisor 18
        SetterCase{"65535 Hz", 0x03, 65535, {in61(0x03), out(0x42, 0x12), out(0x42, 0x00)}},
        SetterCase{
            "one bit set counts as on", 0x01, 1000, {in61(0x01), out(0x42, 0xB0), out(0x42, 0x04)}},
        SetterCase{"0 switches off", 0xFF, 0, {in61(0xFF), out(0x61, 0xFC)}},
        SetterCase{"0 when already off", 0x00, 0, {in61(0x00), out(0x61, 0x00)}}));

TEST(FrequencySetter, EveryAssignmentReachesTheBusAndReadingNever) {
    RecordingBus bus;
    Sound::TSound snd(bus);
    snd.SetFrequency(1000);
    const std::size_t once = bus.accesses.size();
    snd.SetFrequency(1000);
    // Three and not five: the speaker is on by now, so the second call makes one read and two
    // divisor writes.
    EXPECT_EQ(bus.accesses.size(), once + 3) << "an unchanged value is written again";
    const std::size_t before = bus.accesses.size();
    EXPECT_EQ(snd.Frequency(), 1000);
    EXPECT_EQ(bus.accesses.size(), before);
}

// The component through the log output: the exact port sequence of one signal, as text.
TEST(LogOutput, OneSignalAsText) {
    // Has to start before the speaker opens and outlive it, since the log goes to stderr and its
    // last lines come as the speaker closes.
    testsupport::StderrCapture capture;
    {
        auto speaker = platform::openSpeaker("log");
        // Borrows the speaker's bus, so it is declared after the speaker and destroyed before it.
        Sound::TSound snd(*speaker->bus);
        for (int f : {1000, 2000, 500, 0})
            snd.SetFrequency(std::uint16_t(f));
    }
    std::istringstream lines(capture.text());
    // The first group is the time with three decimals, the second the event, which alone is
    // compared with the expected list.
    const std::regex format(R"(speaker: (\d+\.\d{3}) (.*))");
    std::vector<std::string> events;
    double previous = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Stops the test at once, because the groups read below are empty after a failed match.
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        // Equal times are fine, as several port writes can fall within one step of the clock's
        // last decimal.
        EXPECT_GE(std::stod(m[1]), previous) << "timestamps never go back";
        previous = std::stod(m[1]);
        events.push_back(m[2]);
    }
    // A tone line follows the second divisor byte, not the first. The component divides 1,200,000
    // by the frequency, but the timer counts at 1,193,182 Hz: 1000 Hz gives divisor 1200 (0x04B0),
    // which sounds at 994.3 Hz. Likewise 2000 gives 600 (0x0258) and 500 gives 2400 (0x0960).
    const std::vector<std::string> expected = {
        "in 0x61 0x00", "out 0x61 0x03", "out 0x43 0xb6", "out 0x42 0xb0", "out 0x42 0x04",
        "tone 994.3", "in 0x61 0x03", "out 0x42 0x58", "out 0x42 0x02", "tone 1988.6",
        "in 0x61 0x03", "out 0x42 0x60", "out 0x42 0x09", "tone 497.2", "in 0x61 0x03",
        "out 0x61 0x00", "tone off",
        // switched off once more as the speaker closes
        "in 0x61 0x00", "out 0x61 0x00"};
    EXPECT_EQ(events, expected);
}

} // namespace
