// A Call signal through the sound-card output, recorded from a real PulseAudio null sink.
#include "platform/speaker/pace_watch.h"
#include "platform/speaker/speaker_select.h"
#include "tests/support/audio.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// The output's stream ends after 300 ms without sound; this much silence in the recording
// means it has.
constexpr double StreamEndedMs = 400;

// The output's interface: a square wave of 1,193,182 / divisor Hz, or silence for 0. The Call
// signal's divisors (1000, 2000 and 500 Hz as the speaker component loads them): 994.3, 1988.6
// and 497.2 Hz.
void setTone(platform::Speaker& speaker, unsigned divisor) {
    speaker.output->setTone(divisor != 0, divisor);
}
const std::initializer_list<unsigned> call = {1200, 600, 2400};
const std::vector<double> CallHz = {994.318, 1988.636, 497.159};

// How long a tone was held, as the test can know it: the output stamps each change between the
// moments just before and just after the call, so a test thread preempted there widens the window.
struct Held {
    double ms;    // from the middle of one change's window to the middle of the next
    double slack; // half the two windows' widths together
};

// Holds each step 66 ms on a fixed schedule; returns how long each was really held.
std::vector<Held> playSignal(platform::Speaker& speaker,
                             std::initializer_list<unsigned> steps = call) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> changes;
    auto change = [&](unsigned f) {
        const auto before = Clock::now();
        setTone(speaker, f);
        changes.emplace_back(before, Clock::now());
    };
    const auto start = Clock::now();
    int i = 0;
    for (unsigned f : steps) {
        change(f);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(66 * ++i));
    }
    change(0);
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<Held> held;
    for (std::size_t k = 0; k + 1 < changes.size(); ++k) {
        const auto& [b0, a0] = changes[k];
        const auto& [b1, a1] = changes[k + 1];
        held.push_back({ms((b1 - b0) + (a1 - a0)) / 2, ms((a0 - b0) + (a1 - b1)) / 2});
    }
    return held;
}

// A stream that the machine or the sound server stalls for longer than its lead runs dry (or
// gets a change too late); the output says so when the next stream begins, and gives the streams
// after it a longer lead. So the signals are played in turn: a signal with a fault counts only
// where the output said so, and the signal after it is judged instead; one that is exact ends the
// test, and a fault the output did not say fails it. A machine that stalls the server past the
// longest lead at every signal, said each time, is the machine's.
int countReports(const std::string& said) {
    int n = 0;
    for (const char* report : {"ran dry", "reached the sound server late"})
        for (auto at = said.find(report); at != std::string::npos; at = said.find(report, at + 1))
            ++n;
    return n;
}

// A tone whose length strays from the time it was held by more than the output's own watch lets
// pass is a fault; one that strays less is what the output counts as keeping pace.
std::string faultOf(const testsupport::Signal& sig, const std::vector<double>& expected,
                    const std::vector<Held>& held) {
    std::ostringstream fault;
    if (sig.gapInside)
        fault << "a gap inside; ";
    if (sig.tones.size() != expected.size())
        fault << sig.tones.size() << " tones; ";
    for (std::size_t i = 0; i < std::min(sig.tones.size(), expected.size()); ++i) {
        if (std::abs(sig.tones[i].hz - expected[i]) > 0.5)
            fault << "tone " << i << " at " << sig.tones[i].hz << " Hz; ";
        if (std::abs(sig.tones[i].lengthMs() - held[i].ms) >
            platform::PaceWatch::ToleranceMs + held[i].slack)
            fault << "tone " << i << " " << sig.tones[i].lengthMs() << " ms, held " << held[i].ms
                  << " ± " << held[i].slack << " ms; ";
    }
    return fault.str();
}

// Through the sound server's own stream ("pcm": PipeWire's or PulseAudio's), and through ALSA's
// plug-in for the server ("pcm:pulse", where neither is reached).
class PcmAudio : public testing::TestWithParam<const char*> {};

TEST_P(PcmAudio, CallSignalIsThreeExactTonesThenSilence) {
    constexpr int Tries = 5; // the lead grows to its longest on the way
    std::string wav =
        TILLORA_BUILD_DIR "/artifacts/" + std::string(GetParam()) + "-call-signal.wav";
    std::replace(wav.begin(), wav.end(), ':', '-');
    std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
    testsupport::MonitorRecorder recorder("testsink.monitor", wav);
    std::vector<std::vector<Held>> held;
    std::vector<int> reportsAfter; // reports said once each signal's stream had begun
    {
        testsupport::StderrCapture said;
        auto speaker = platform::openSpeaker(GetParam());
        // one signal more than is judged: its stream's start says how the last one went
        for (int k = 0; k <= Tries; ++k) {
            held.push_back(playSignal(*speaker));
            reportsAfter.push_back(countReports(said.peek()));
            ASSERT_TRUE(recorder.waitForSilence(StreamEndedMs)) << "signal " << k << " ends";
        }
        std::cout << said.text();
    }
    const auto rec = testsupport::readWav(recorder.stop());
    ASSERT_EQ(rec.rate, 48000u);
    const std::vector<double>& expected = CallHz;
    // Signals are half a second apart; a longer pause inside one still leaves it one signal.
    const auto signals = testsupport::findSignals(rec, expected, 150);
    ASSERT_EQ(signals.size(), std::size_t(Tries + 1)) << "each signal, then silence";
    for (int k = 0; k < Tries; ++k) {
        const auto& sig = signals[std::size_t(k)];
        for (std::size_t i = 0; i < sig.tones.size(); ++i)
            std::cout << "signal " << k << ", tone " << i << ": " << sig.tones[i].hz << " Hz, "
                      << sig.tones[i].lengthMs() << " ms\n";
        const std::string fault = faultOf(sig, expected, held[std::size_t(k)]);
        if (fault.empty())
            return;
        const bool reported = reportsAfter[std::size_t(k) + 1] > reportsAfter[std::size_t(k)];
        ASSERT_TRUE(reported) << "signal " << k << " went wrong unreported: " << fault;
        std::cout << "signal " << k << " went wrong, as the output said (" << fault
                  << "); judging the next, with the longer lead\n";
    }
    std::cout << "every signal was disturbed, and the output said so each time: the machine "
                 "stalled the sound server past the longest lead\n";
}

INSTANTIATE_TEST_SUITE_P(Ways, PcmAudio, testing::Values("pcm", "pcm:pulse"));

// Plays signals while no sound server answers (each stream fails and is given up at once, so the
// pause between them only parts them), brings the server back with `restart`, and plays one
// more: the Call signals heard in that one's recording.
std::size_t heardAfterReturn(platform::Speaker& speaker, const std::function<bool()>& restart,
                             const std::string& wav) {
    for (int i = 0; i < 3; ++i) {
        playSignal(speaker);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    if (!restart())
        return 0;
    testsupport::MonitorRecorder recorder("testsink.monitor", wav);
    playSignal(speaker);
    if (!recorder.waitForSilence(StreamEndedMs))
        return 0;
    return testsupport::findSignals(testsupport::readWav(recorder.stop()), CallHz).size();
}

// A PulseAudio of the test's own, which the test may stop or freeze; the speaker opened while it
// runs plays into it.
class PrivateSoundServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::shell(rig + " start " + server), 0);
        previous = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
        ::setenv("PULSE_SERVER", ("unix:" + server + "/native").c_str(), 1);
    }
    void TearDown() override {
        resume();
        stop();
        ::setenv("PULSE_SERVER", previous.c_str(), 1);
    }
    void stop() { EXPECT_EQ(testsupport::shell(rig + " stop " + server), 0); }
    void freeze() { EXPECT_EQ(testsupport::shell("kill -STOP " + pid()), 0); }
    // after a stop, the server may be gone already
    void resume() {
        [[maybe_unused]] int rc = testsupport::shell("kill -CONT " + pid() + " 2>/dev/null");
    }
    std::string pid() const { return testsupport::readAll(server + "/pulse/pid"); }

    testsupport::TempDir dir;
    const std::string rig = TILLORA_SOURCE_DIR "/tests/rigs/pulse.sh";
    const std::string server = dir.file("pulse");
    std::string previous;
};

// The sound server goes away under a running driver and comes back: said once, the signals
// meanwhile lost, and the first one after its return plays.
TEST_F(PrivateSoundServer, VanishingIsReportedOnceAndTheDriverGoesOn) {
    testsupport::StderrCapture capture;
    {
        auto speaker = platform::openSpeaker("pcm");
        {
            testsupport::MonitorRecorder recorder("testsink.monitor", dir.file("first.wav"));
            playSignal(*speaker);
            ASSERT_TRUE(recorder.waitForSilence(StreamEndedMs)) << "the first signal played out";
        }
        stop();
        const auto heard = heardAfterReturn(
            *speaker, [&] { return testsupport::shell(rig + " start " + server) == 0; },
            dir.file("back.wav"));
        EXPECT_EQ(heard, 1u) << "the signal after the server came back; said: " << capture.peek();
    }
    const std::string err = capture.text();
    const auto first = err.find("speaker: PulseAudio");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(first, err.rfind("speaker: PulseAudio")) << "said once: " << err;
}

// PipeWire's daemon goes away under a running driver that plays through its own stream, and
// comes back: said once, the signals meanwhile lost, and the next one after its return plays.
// (Run on the PipeWire rig's label, PipeWire.Vanishing, with a daemon of the test's own.)
TEST(PrivatePipeWire, VanishingIsReportedOnceAndTheStreamIsMadeAgain) {
    if (!std::getenv("TILLORA_PIPEWIRE_DIR"))
        GTEST_SKIP() << "runs on the PipeWire rig's label (PipeWire.Vanishing)";
    testsupport::TempDir dir;
    const std::string rig = TILLORA_SOURCE_DIR "/tests/rigs/pipewire.sh";
    const std::string daemon = dir.file("pipewire");
    ASSERT_EQ(testsupport::shell(rig + " start " + daemon), 0);
    ::setenv("PIPEWIRE_REMOTE", (daemon + "/pipewire-0").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + daemon + "/pulse/native").c_str(), 1);
    testsupport::StderrCapture capture;
    {
        auto speaker = platform::openSpeaker("pcm:pipewire");
        ASSERT_TRUE(speaker) << speaker.result.reason;
        ASSERT_EQ(testsupport::shell(rig + " stop " + daemon), 0);
        const auto heard = heardAfterReturn(
            *speaker, [&] { return testsupport::shell(rig + " start " + daemon) == 0; },
            dir.file("back.wav"));
        EXPECT_EQ(heard, 1u) << "the signal after the daemon came back; said: " << capture.peek();
    }
    testsupport::shell(rig + " stop " + daemon);
    const std::string err = capture.text();
    const auto first = err.find("speaker: PipeWire");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(first, err.rfind("speaker: PipeWire")) << "said once: " << err;
}

// A sound server that stops answering (here: SIGSTOP) cannot make the driver hang at exit.
TEST_F(PrivateSoundServer, StallingDoesNotHoldUpTheExit) {
    auto closing = std::chrono::steady_clock::now();
    {
        auto speaker = platform::openSpeaker("pcm");
        testsupport::MonitorRecorder recorder("testsink.monitor", dir.file("tone.wav"));
        setTone(*speaker, 1200);
        ASSERT_TRUE(testsupport::eventually([&] {
            return testsupport::trailingSilenceMs(testsupport::readWav(dir.file("tone.wav"))) == 0;
        })) << "the tone plays";
        freeze();
        // The output goes on writing into the frozen server for a while: what it must not be
        // held up by at its close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        setTone(*speaker, 0);
        closing = std::chrono::steady_clock::now();
    }
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_LT(took, std::chrono::seconds(10)) << "closing the output hung on the stalled server";
}

} // namespace
