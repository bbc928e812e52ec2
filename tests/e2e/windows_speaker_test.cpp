// The Windows speaker output under Wine: the speaker component and the emulated timer of the
// Windows build drive waveOut, which Wine plays into the test's private PulseAudio, recorded from
// its null sink's monitor. Each tone must have its frequency and last the 66 ms it was held.
#include "tests/support/audio.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

using testsupport::shell;
using testsupport::shellOutput;

namespace {

TEST(WindowsSpeaker, WaveOutPlaysThreeExactTonesPerSignalUnderWine) {
    if (shell("command -v wine >/dev/null") != 0)
        GTEST_SKIP() << "needs wine";
    const std::string exe =
        TILLORA_BUILD_DIR "/windows-x86_64/tests/windows/tillora-play-signal.exe";
    ASSERT_TRUE(std::filesystem::exists(exe)) << "windows_build made no " << exe;
    testsupport::TempDir dir;
    // A PulseAudio of the test's own, and a fresh prefix that plays through it with a latency
    // that rides out a busy machine.
    const std::string rig = TILLORA_SOURCE_DIR "/tests/rigs/pulse.sh", server = dir.file("pulse");
    ASSERT_EQ(shell(rig + " start " + server), 0);
    ::setenv("PULSE_SERVER", ("unix:" + server + "/native").c_str(), 1);
    const std::string env = "HOME=" + dir.path().string() + " WINEPREFIX=" + dir.file("prefix") +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' "
                            "PULSE_LATENCY_MSEC=60 ";
    ASSERT_EQ(shell(env + "wineboot -i >/dev/null 2>&1 && " + env + "wineserver -w && " + env +
                    "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d pulse /f "
                    ">/dev/null 2>&1 && " +
                    env + "wineserver -w"),
              0);

    const std::string wav = TILLORA_BUILD_DIR "/artifacts/windows-waveout-signals.wav";
    std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
    constexpr int Signals = 5;
    testsupport::ShellOutput played;
    {
        testsupport::MonitorRecorder recorder("testsink.monitor", wav);
        // the monitor streams only a moment after the recorder starts
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const auto started = std::chrono::steady_clock::now();
        played = shellOutput(env + "timeout 60 wine " + exe + " " + std::to_string(Signals));
        std::cout
            << "wine ran the player in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s: " << played.output;
        shell(env + "wineserver -k 2>/dev/null");
        recorder.stop();
    }
    shell(rig + " stop " + server);
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("waveOut"), std::string::npos) << played.output;

    // how long the player held each tone, signal by signal
    std::vector<std::vector<double>> held;
    std::istringstream lines(played.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("held:")) {
            std::istringstream values(line.substr(5));
            held.emplace_back(std::istream_iterator<double>(values),
                              std::istream_iterator<double>());
        }
    ASSERT_EQ(held.size(), std::size_t(Signals)) << played.output;

    const auto rec = testsupport::readWav(wav);
    const std::vector<double> expected = {994.318, 1988.636, 497.159};
    const auto signals = testsupport::findSignals(rec, expected);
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
            std::cout << tone.hz << " Hz " << tone.lengthMs() << " ms (held " << held[s][i]
                      << "); ";
        }
        std::cout << "\n";
    }
}

} // namespace
