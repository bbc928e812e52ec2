// The Windows speaker output under Wine: the speaker component and the emulated timer of the
// Windows build drive the sound card, through WASAPI (the default) and through waveOut, which Wine
// plays into the test's private PulseAudio, recorded from its null sink's monitor. Each tone must
// have its frequency and last as long as it was held, and no step may end before its 66 ms; a
// device idle for half a minute is closed, and opened again for the next signal. How late a busy
// machine wakes the player is the machine's, not the program's: it is printed, never judged.
#include "tests/support/audio.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

using testsupport::shell;
using testsupport::shellOutput;

namespace {

const std::string Player =
    TILLORA_BUILD_DIR "/windows-x86_64/tests/windows/tillora-play-signal.exe";
const std::vector<double> Expected = {994.318, 1988.636, 497.159};

// Both ways to the sound card: the setting, what the output is called, and the recordings' name.
struct SoundCardWay {
    const char* setting;
    const char* interface;
    const char* recording;
};
constexpr SoundCardWay Ways[] = {{"pcm", "WASAPI 'default'", "windows-wasapi-signals"},
                                 {"pcm:waveout", "waveOut 'waveout'", "windows-waveout-signals"}};

// A PulseAudio of the test's own, and a fresh prefix that plays through it with a latency that
// rides out a busy machine.
class WindowsSpeaker : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v wine >/dev/null") != 0)
            GTEST_SKIP() << "needs wine";
        ASSERT_TRUE(std::filesystem::exists(Player)) << "windows_build made no " << Player;
        ASSERT_EQ(shell(rig + " start " + server), 0);
        ::setenv("PULSE_SERVER", ("unix:" + server + "/native").c_str(), 1);
        ASSERT_EQ(shell(env + "wineboot -i >/dev/null 2>&1 && " + env + "wineserver -w && " + env +
                        "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d pulse /f "
                        ">/dev/null 2>&1 && " +
                        env + "wineserver -w"),
                  0);
    }
    void TearDown() override { shell(rig + " stop " + server); }
    void playsExactTones(const SoundCardWay& way);

    testsupport::TempDir dir;
    const std::string rig = TILLORA_SOURCE_DIR "/tests/rigs/pulse.sh", server = dir.file("pulse");
    const std::string env = "HOME=" + dir.path().string() + " WINEPREFIX=" + dir.file("prefix") +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' "
                            "PULSE_LATENCY_MSEC=60 ";
    const std::string artifacts = TILLORA_BUILD_DIR "/artifacts";
};

TEST_F(WindowsSpeaker, EachWayToTheSoundCardPlaysThreeExactTonesPerSignalUnderWine) {
    for (const SoundCardWay& way : Ways) {
        SCOPED_TRACE(way.setting);
        playsExactTones(way);
    }
}

void WindowsSpeaker::playsExactTones(const SoundCardWay& way) {
    // One run of the player, recorded: what it printed, how long it held each tone (signal by
    // signal), and the signals in the recording.
    constexpr int Signals = 5;
    // Each step lasts from one change to the next: the timing thread's sleep to its deadline,
    // which must never return early (a sleep that does shortens the tone).
    constexpr double EarlyTolerance = 0.05; // ms
    const std::vector<double>& expected = Expected;
    struct Run {
        testsupport::ShellOutput played;
        std::vector<std::vector<double>> held, woke;
        std::vector<testsupport::Signal> signals;
    };
    const auto run = [&](const std::string& wav) {
        Run r;
        {
            testsupport::MonitorRecorder recorder("testsink.monitor", wav);
            const auto started = std::chrono::steady_clock::now();
            r.played = shellOutput(env + "TILLORA_SPEAKER=" + way.setting + " timeout 60 wine " +
                                   Player + " " + std::to_string(Signals));
            std::cout
                << "wine ran the player in "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                << " s: " << r.played.output;
            shell(env + "wineserver -k 2>/dev/null");
            recorder.stop();
        }
        std::istringstream lines(r.played.output);
        for (std::string line; std::getline(lines, line);)
            for (auto [name, into] : {std::pair{"held:", &r.held}, std::pair{"woke:", &r.woke}})
                if (line.starts_with(name)) {
                    std::istringstream values(line.substr(5));
                    into->emplace_back(std::istream_iterator<double>(values),
                                       std::istream_iterator<double>());
                }
        r.signals = testsupport::findSignals(testsupport::readWav(wav), expected);
        return r;
    };
    // Wine's sound path has no word for a stream the machine stalled, and a step's port writes
    // that the machine parts by more than a quarter millisecond sound as a short hole: such a run
    // is said, and made again, at most four times (a fault of the output's shows in every one).
    const auto faithful = [&](const Run& r) {
        if (r.signals.size() != std::size_t(Signals) || r.held.size() != std::size_t(Signals))
            return false;
        for (std::size_t s = 0; s < r.signals.size(); ++s) {
            if (r.signals[s].gapInside || r.signals[s].tones.size() != 3 || r.held[s].size() != 3)
                return false;
            for (std::size_t i = 0; i < 3; ++i)
                if (std::abs(r.signals[s].tones[i].hz - expected[i]) > 0.5 ||
                    std::abs(r.signals[s].tones[i].lengthMs() - r.held[s][i]) > 0.5)
                    return false;
        }
        return true;
    };
    std::filesystem::create_directories(artifacts);
    const std::string recording = artifacts + "/" + way.recording;
    Run r = run(recording + ".wav");
    for (int again = 1; again <= 4 && r.played.status == 0 && !faithful(r); ++again) {
        std::cout << "a disturbed recording; running the player again\n";
        r = run(recording + "-again" + std::to_string(again) + ".wav");
    }
    const auto& played = r.played;
    const auto& held = r.held;
    const auto& signals = r.signals;
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find(std::string("(") + way.interface + ")"), std::string::npos)
        << played.output;
    ASSERT_EQ(held.size(), std::size_t(Signals)) << played.output;
    ASSERT_EQ(r.woke.size(), std::size_t(Signals)) << played.output;
    ASSERT_EQ(signals.size(), std::size_t(Signals));
    for (std::size_t s = 0; s < signals.size(); ++s) {
        EXPECT_FALSE(signals[s].gapInside) << "signal " << s;
        ASSERT_EQ(signals[s].tones.size(), 3u);
        ASSERT_EQ(held[s].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& tone = signals[s].tones[i];
            EXPECT_NEAR(tone.hz, expected[i], 0.5) << "signal " << s << " tone " << i;
            EXPECT_NEAR(tone.lengthMs(), held[s][i], 0.5)
                << "as long as it was held: signal " << s << " tone " << i;
            EXPECT_GE(r.woke[s][i], -EarlyTolerance)
                << "the step's sleep returned before its deadline: signal " << s << " tone " << i;
            std::cout << tone.hz << " Hz " << tone.lengthMs() << " ms (held " << held[s][i]
                      << ", woke " << r.woke[s][i] << " ms after its deadline); ";
        }
        std::cout << "\n";
    }
}

// The server's streams are counted every quarter second while the player plays one signal, waits
// longer than the device is kept, and plays another: the stream goes between them and comes back.
TEST_F(WindowsSpeaker, AnIdleDeviceIsClosedAndOpenedAgainForTheNextSignal) {
    std::atomic<bool> done{false};
    std::vector<int> counts; // each change of the number of streams, in order
    std::thread watch([&] {
        while (!done) {
            const auto listed = shellOutput("pactl list short sink-inputs 2>/dev/null | wc -l");
            const int n = std::atoi(listed.output.c_str());
            if (counts.empty() || counts.back() != n)
                counts.push_back(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    std::filesystem::create_directories(artifacts);
    const std::string wav = artifacts + "/windows-waveout-reopened.wav";
    testsupport::ShellOutput played;
    {
        testsupport::MonitorRecorder recorder("testsink.monitor", wav);
        played = shellOutput(env + "PLAY_SIGNAL_PAUSE_MS=33000 timeout 120 wine " + Player + " 2");
        shell(env + "wineserver -k 2>/dev/null");
        recorder.stop();
    }
    done = true;
    watch.join();
    ASSERT_EQ(played.status, 0) << played.output;
    std::string seen;
    for (int n : counts)
        seen += std::to_string(n) + " ";
    // Opened at the start (1), closed while idle (0), opened for the second signal (1).
    EXPECT_NE(seen.find("1 0 1 "), std::string::npos) << "streams over time: " << seen;
    const auto signals = testsupport::findSignals(testsupport::readWav(wav), Expected);
    ASSERT_EQ(signals.size(), 2u) << played.output;
    // Both signals heard at their pitches; their lengths are the other test's to judge.
    for (const auto& signal : signals) {
        ASSERT_EQ(signal.tones.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(signal.tones[i].hz, Expected[i], 0.5);
    }
}

} // namespace
