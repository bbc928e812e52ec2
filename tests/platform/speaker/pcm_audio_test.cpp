// A Call signal through the sound-card output, recorded from a real PulseAudio null sink.
#include "platform/speaker/speaker_select.h"
#include "tests/support/audio.h"
#include "tests/support/process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

// The output's interface: a square wave of 1,193,182 / divisor Hz, or silence for 0. The Call
// signal's divisors (1000, 2000 and 500 Hz as the speaker component loads them): 994.3, 1988.6
// and 497.2 Hz.
void setTone(platform::Speaker& speaker, unsigned divisor) {
    speaker.output->setTone(divisor != 0, divisor);
}
const std::initializer_list<unsigned> call = {1200, 600, 2400};

// Holds each step 66 ms on a fixed schedule; returns how long each was really held, in ms.
std::vector<double> playSignal(platform::Speaker& speaker,
                               std::initializer_list<unsigned> steps = call) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> changes;
    const auto start = Clock::now();
    int i = 0;
    for (unsigned f : steps) {
        changes.push_back(Clock::now());
        setTone(speaker, f);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(66 * ++i));
    }
    changes.push_back(Clock::now());
    setTone(speaker, 0);
    std::vector<double> held;
    for (std::size_t k = 0; k + 1 < changes.size(); ++k)
        held.push_back(
            std::chrono::duration<double, std::milli>(changes[k + 1] - changes[k]).count());
    return held;
}

// A stream that the machine stalls for longer than its lead runs dry, and the output says so; its
// answer is a longer lead for the streams after it. So where the first signal ran dry, the
// signal that counts is the next one, on the same output.
TEST(PcmAudio, CallSignalIsThreeExactTonesThenSilence) {
    const std::string wav = TILLORA_BUILD_DIR "/artifacts/pcm-call-signal.wav";
    std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
    testsupport::MonitorRecorder recorder("testsink.monitor", wav);
    std::vector<double> held;
    bool ranDry = false;
    {
        testsupport::StderrCapture said;
        auto speaker = platform::openSpeaker("pcm");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held = playSignal(*speaker);
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the stream ends
        ranDry = said.peek().find("ran dry") != std::string::npos;
        if (ranDry) {
            held = playSignal(*speaker);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::cout << said.text();
    }
    const auto rec = testsupport::readWav(recorder.stop());
    ASSERT_EQ(rec.rate, 48000u);
    const std::vector<double> expected = {994.318, 1988.636, 497.159};
    const auto signals = testsupport::findSignals(rec, expected);
    if (ranDry)
        std::cout << "the first signal ran dry; judging the second, with the longer lead\n";
    else
        ASSERT_EQ(signals.size(), 1u) << "one signal, then silence to the end of the recording";
    ASSERT_FALSE(signals.empty());
    const auto& sig = signals.back();
    EXPECT_FALSE(sig.gapInside);
    ASSERT_EQ(sig.tones.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(sig.tones[i].hz, expected[i], 0.5) << "tone " << i;
        EXPECT_NEAR(sig.tones[i].lengthMs(), held[i], 0.5) << "as long as it was held, tone " << i;
        std::cout << "tone " << i << ": " << sig.tones[i].hz << " Hz, " << sig.tones[i].lengthMs()
                  << " ms (held " << held[i] << " ms)\n";
    }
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

// The sound server goes away under a running driver: said once, and the driver plays on.
TEST_F(PrivateSoundServer, VanishingIsReportedOnceAndTheDriverGoesOn) {
    testsupport::StderrCapture capture;
    {
        auto speaker = platform::openSpeaker("pcm");
        playSignal(*speaker);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop();
        for (int i = 0; i < 3; ++i) {
            playSignal(*speaker);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    }
    const std::string err = capture.text();
    const auto first = err.find("speaker: ALSA PCM 'default'");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(first, err.rfind("speaker: ALSA PCM 'default'")) << "said once: " << err;
}

// A sound server that stops answering (here: SIGSTOP) cannot make the driver hang at exit.
TEST_F(PrivateSoundServer, StallingDoesNotHoldUpTheExit) {
    auto closing = std::chrono::steady_clock::now();
    {
        auto speaker = platform::openSpeaker("pcm");
        setTone(*speaker, 1200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        freeze();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        setTone(*speaker, 0);
        closing = std::chrono::steady_clock::now();
    }
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_LT(took, std::chrono::seconds(10)) << "closing the output hung on the stalled server";
}

} // namespace
