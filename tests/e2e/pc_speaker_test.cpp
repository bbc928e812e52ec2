// The PC speaker heard: the real driver on an emulated PC running Debian's own kernel with its
// stock pcspkr driver (tests/rigs/pcspeaker-vm.sh), its speaker recorded. One boot serves every
// case (tests/rigs/pcspeaker-guest.sh); the tests read the recording, the port writes the guest
// made and what the drivers said.
#include "tests/support/driver_fixture.h"
#include "tests/support/pc_speaker_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <regex>

using namespace std::chrono_literals;
using testsupport::expectedSignals;
using testsupport::GuestSignalHz;
using testsupport::Signal;
using testsupport::SpeakerRun;

namespace {

const SpeakerRun* run = nullptr;

class PcSpeaker : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!run)
            run = new SpeakerRun(testsupport::runPcSpeakerRig(TILLORA_BUILD_DIR "/rigs/pcspeaker"));
        std::printf("emulated PC: %.0f s for the boot and every case\n", run->seconds);
    }
    void SetUp() override {
        if (!run->skipped.empty())
            GTEST_SKIP() << run->skipped;
        ASSERT_EQ(run->failure, "");
        ASSERT_EQ(run->signals.size(), expectedSignals().size())
            << "signals heard; the drivers said:\n"
            << run->status;
    }
    static const Signal& signal(std::size_t i) { return run->signals.at(i); }
    static const std::vector<double>& hz(std::size_t i) {
        return GuestSignalHz[std::size_t(expectedSignals()[i].kind)];
    }
    // Three tones at the timer's pitch, 66 ms each, and nothing between them.
    static void expectExactTones(std::size_t i) {
        const Signal& s = signal(i);
        SCOPED_TRACE(expectedSignals()[i].output + ": " + expectedSignals()[i].what);
        ASSERT_EQ(s.tones.size(), 3u);
        EXPECT_FALSE(s.gapInside);
        for (std::size_t t = 0; t < 3; ++t) {
            const double want = testsupport::timerHz(hz(i)[t]);
            EXPECT_NEAR(s.tones[t].hz, want, want * 0.001) << "tone " << t + 1;
            EXPECT_NEAR(s.tones[t].lengthMs(), 66, 2) << "tone " << t + 1;
        }
    }
};

// Call, Sale and Error on evdev (an ordinary user with access to the event device), console
// (/dev/tty0) and ports (root).
TEST_F(PcSpeaker, EveryOutputPlaysEverySignalAtTheTimersPitch) {
    for (std::size_t i = 0; i < 12; ++i)
        if (i % 4 != 3)
            expectExactTones(i);
    EXPECT_NE(run->logs.at("evdev").find("(/dev/input/event"), std::string::npos)
        << "found without udev's link: " << run->logs.at("evdev");
}

// The ports output writes the timer's bytes itself: the guest's port writes hold the sequence
// that the log output prints for the same signals.
TEST_F(PcSpeaker, ThePortsOutputWritesWhatTheLogOutputPrints) {
    testsupport::TempDir dir;
    testsupport::writeAll(dir.file("Sonquel.Ini"),
                          "[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                          "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n"
                          "[Error]\nOne=4000\nTwo=1100\nThree=700\n");
    testsupport::DriverProcess log({dir.path().string(), "log", {}, false});
    ASSERT_TRUE(log.waitUntilServing());
    for (const char* s : {"call", "sale", "error"})
        ASSERT_EQ(testsupport::shell("TILLORA_PROFILE_DIR=" + dir.path().string() +
                                     " " TILLORA_BUILD_DIR "/tillora-ctl " + s + " --wait"),
                  0);
    log.signal(SIGTERM);
    ASSERT_EQ(log.waitExit(), 0);
    // from the first signal's first tone to the last signal's silence
    std::vector<std::pair<int, int>> printed;
    const std::regex out("speaker: [0-9.]+ out 0x([0-9a-f]+) 0x([0-9a-f]+)");
    bool playing = false;
    for (const std::string& line : log.stderrLines()) {
        std::smatch m;
        if (std::regex_search(line, m, out) && (playing || m[1] == "43")) {
            playing = true;
            printed.push_back({std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16)});
        }
        if (line.starts_with("played Error"))
            break;
    }
    ASSERT_FALSE(printed.empty()) << log.stderrText();
    // Port 0x61's other bits are the machine's own (read, then written back): the gate and the
    // speaker bit are the driver's.
    auto speakerBits = [](std::vector<std::pair<int, int>> writes) {
        for (auto& [port, value] : writes)
            if (port == 0x61)
                value &= 3;
        return writes;
    };
    printed = speakerBits(printed);
    const auto w = speakerBits(run->writes);
    EXPECT_NE(std::search(w.begin(), w.end(), printed.begin(), printed.end()), w.end())
        << printed.size() << " writes printed by the log output, not found among the " << w.size()
        << " port writes the emulated PC saw";
}

TEST_F(PcSpeaker, AutoChoosesThePcSpeakerAndSaysWhichElseFallsBack) {
    EXPECT_TRUE(std::regex_search(run->logs.at("auto"), std::regex("auto chose evdev")))
        << run->logs.at("auto");
    expectExactTones(12);
    const std::string& without = run->logs.at("auto-without-module");
    EXPECT_NE(without.find("console: the machine has no PC-speaker device"), std::string::npos)
        << without;
    EXPECT_NE(without.find("not heard: the speaker output is none"), std::string::npos) << without;
}

// Two processes keep the guest's one processor busy: the tones keep their length.
TEST_F(PcSpeaker, TonesKeepTheirLengthOnABusyGuest) {
    expectExactTones(13);
    expectExactTones(14);
}

// An exit request and SIGTERM end the driver with the speaker off: the signal it was playing is
// played out, and nothing sounds after it.
TEST_F(PcSpeaker, SilentAfterAnExitRequestAndAfterSigterm) {
    for (const char* line :
         {"evdev sigterm 0", "console sigterm 0", "ports sigterm 0", "auto exit 0"})
        EXPECT_NE(run->status.find(line), std::string::npos) << run->status;
    for (std::size_t i : {3u, 7u, 11u, 14u}) {
        SCOPED_TRACE(expectedSignals()[i].output + ": " + expectedSignals()[i].what);
        EXPECT_LE(signal(i).endMs - signal(i).startMs, 200) << "the speaker was left on";
    }
}

// SIGKILL leaves no handler to switch the speaker off, and no output's kernel side does it as the
// process goes: evdev's device, the console and the ports all keep the tone until a driver starts
// again, whose start switches the speaker off (or the pcspkr module is removed). The user unit's
// restart after a crash is what ends such a tone on a terminal.
TEST_F(PcSpeaker, AfterSigkillTheToneLastsUntilTheNextStart) {
    for (std::size_t i : {15u, 16u, 17u}) {
        SCOPED_TRACE(expectedSignals()[i].output);
        EXPECT_GT(signal(i).endMs - signal(i).startMs, 500) << "the tone stopped by itself";
        EXPECT_LT(signal(i).endMs, run->recordingMs - 1000) << "the tone never stopped";
    }
    EXPECT_NE(run->status.find("kill-ports sigkill 137"), std::string::npos) << run->status;
}

} // namespace
