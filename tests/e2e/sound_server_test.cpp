// The driver's sound-card stream as a desktop's sound server sees it, on the private PulseAudio
// and PipeWire: while a signal plays, the server lists it under the driver's name, icon and id,
// with no role, so a mixer shows it by name and its mute is its own; and what the server says of
// it (a muted sink, volume 0, a frozen or vanished server) decides whether a signal was heard.
#include "tests/support/audio.h"
#include "tests/support/driver_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SoundServer : public testsupport::DriverTest {};

// What `command` prints once it names the stream, asked again while the stream lives (from the
// signal to a moment after it).
std::string listedWhilePlaying(const std::string& command, const std::string& named) {
    std::string listed;
    for (auto end = std::chrono::steady_clock::now() + 3s;
         std::chrono::steady_clock::now() < end && listed.find(named) == std::string::npos;
         std::this_thread::sleep_for(10ms))
        listed = testsupport::shellOutput(command).output;
    return listed;
}

TEST_F(SoundServer, TheStreamSaysWhoItIsWhileASignalPlays) {
    auto driver = startDriver({}, "pcm");
    ASSERT_EQ(ctl("sale"), 0);
    const std::string listed = listedWhilePlaying("pactl list sink-inputs", "application.name");
    EXPECT_NE(listed.find("application.name = \"Tillora Sound Driver\""), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("application.icon_name = \"tillora-sound\""), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("application.id = \"tillora-sound\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("media.role"), std::string::npos)
        << "no role: muting other programs' event sounds must not mute the till\n"
        << listed;
    EXPECT_TRUE(driver->waitForLine(std::regex("played Sale"), testsupport::Patience))
        << driver->stderrText();
}

// A sound server that takes connections and never answers (a session still starting, a stalled
// server): the driver serves all the same, silent and saying so, and plays once a server answers.
TEST_F(SoundServer, AServerThatNeverAnswersAtStartIsWaitedFor) {
    if (std::getenv("TILLORA_PIPEWIRE_DIR"))
        GTEST_SKIP() << "runs once, on the PulseAudio rig";
    const std::string server = dir.file("server"), socket = server + "/native";
    std::filesystem::create_directories(server);
    const std::string fake = dir.file("fake.pid");
    ASSERT_EQ(
        testsupport::shell("python3 -c 'import socket, time; s = socket.socket(socket.AF_UNIX)"
                           "; s.bind(\"" +
                           socket +
                           "\"); s.listen(64); time.sleep(600)' & "
                           "echo $! >" +
                           fake),
        0);
    ASSERT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(socket); }));
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n");
    const std::map<std::string, std::string> wedged = {
        {"PULSE_SERVER", "unix:" + socket}, {"PIPEWIRE_REMOTE", dir.file("no-pipewire")}};
    {
        // SIGTERM while start-up waits for the server (seconds): it ends at once, not after.
        testsupport::DriverProcess starting({dir.path().string(), "pcm", wedged, false});
        ASSERT_TRUE(starting.waitForLine(std::regex("no display"))) << starting.stderrText();
        starting.signal(SIGTERM);
        EXPECT_EQ(starting.waitExit(), 0) << starting.stderrText();
        EXPECT_TRUE(starting.waitForLine(std::regex("ended during start-up by a signal"), 0ms))
            << starting.stderrText();
    }
    auto driver = startDriver(wedged, "pcm");
    EXPECT_TRUE(driver->waitForLine(std::regex("signals are silent until a sound server answers")))
        << driver->stderrText();
    EXPECT_EQ(ctl("sale --wait=60"), 4) << "served meanwhile, and said not to be heard\n"
                                        << driver->stderrText();

    testsupport::shell("kill $(cat " + fake + ")");
    const std::string rig = TILLORA_SOURCE_DIR "/tests/rigs/pulse.sh";
    ASSERT_EQ(testsupport::shell(rig + " start " + server), 0);
    EXPECT_TRUE(driver->waitForLine(std::regex("a sound server answers now")))
        << driver->stderrText();
    const std::string previous = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    {
        testsupport::MonitorRecorder recorder("testsink.monitor", dir.file("sale.wav"));
        EXPECT_EQ(ctl("sale --wait=60"), 0) << driver->stderrText();
        EXPECT_TRUE(recorder.waitForSilence(400));
        const auto signals =
            testsupport::findSignals(testsupport::readWav(recorder.stop()),
                                     {1193182.0 / 800, 1193182.0 / 480, 1193182.0 / 400});
        EXPECT_EQ(signals.size(), 1u) << "the Sale signal, heard";
    }
    ::setenv("PULSE_SERVER", previous.c_str(), 1);
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
    testsupport::shell(rig + " stop " + server);
}

// What a shop's desktop does to the till's sound, on PulseAudio and on PipeWire (its mixer
// reached through pipewire-pulse): each is said as the reason a signal was not heard (--wait 4,
// status 4), and once mended the next signal is heard again (--wait 0).
TEST_F(SoundServer, AMutedSinkVolumeZeroAndAFrozenOrVanishedServerAreSaidNotHeard) {
    const char* pipewire = std::getenv("TILLORA_PIPEWIRE_DIR");
    const std::string server = std::getenv("PULSE_SERVER");
    const std::string rigDir = pipewire ? pipewire : server.substr(5, server.rfind('/') - 5);
    const std::string pid = pipewire ? "$(sed -n 2p " + rigDir + "/pids)" // the daemon
                                     : "$(cat " + rigDir + "/pulse/pid)";
    const std::string rig = std::string(TILLORA_SOURCE_DIR "/tests/rigs/") +
                            (pipewire ? "pipewire.sh" : "pulse.sh") + " start " + rigDir +
                            " >/dev/null 2>&1";
    struct Case {
        const char* what;
        std::string spoil, mend, reason; // the reason: a regular expression
    } cases[] = {
        {"a muted sink", "pactl set-sink-mute testsink 1", "pactl set-sink-mute testsink 0",
         "the sink '[^']+' is muted"},
        {"volume 0", "pactl set-sink-volume testsink 0", "pactl set-sink-volume testsink 100%",
         "the sink '[^']+' is at volume 0"},
        {"a frozen server", "kill -STOP " + pid, "kill -CONT " + pid,
         "the sound server did not play the signal in time"},
        {"a server gone", "kill -KILL " + pid, rig,
         pipewire ? "(the|no) PipeWire daemon" : "Connection (refused|terminated)"},
    };
    auto driver = startDriver({}, "pcm");
    const std::string ctlPath = testsupport::program("tillora-ctl");
    const std::string env = "TILLORA_PROFILE_DIR=" + dir.path().string() + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::eventually([&] { return ctl("sale --wait=60") == 0; }))
            << driver->stderrText();
        ASSERT_EQ(testsupport::shell(c.spoil), 0);
        const auto waited = testsupport::shellOutput(env + ctlPath + " sale --wait=60");
        EXPECT_EQ(waited.status, 4) << waited.output << driver->stderrText();
        EXPECT_TRUE(std::regex_search(waited.output, std::regex("not heard: " + c.reason)))
            << waited.output;
        EXPECT_EQ(testsupport::shellOutput(env + ctlPath + " status").status, 4);
        EXPECT_TRUE(driver->waitForLine(std::regex("signals are not heard: " + c.reason), 0ms))
            << driver->stderrText();
        ASSERT_EQ(testsupport::shell(c.mend), 0);
    }
    EXPECT_TRUE(testsupport::eventually([&] { return ctl("sale --wait=60") == 0; }))
        << "heard once the server is back\n"
        << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("signals are heard again"), 0ms));
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
}

// The desktop's "System Sounds" muted (every program's event sounds, whose mute the server
// restores by their role) leaves the till's stream, which has no role, as it was.
TEST_F(SoundServer, MutedEventSoundsLeaveTheTillHeard) {
    if (!std::getenv("TILLORA_PIPEWIRE_DIR")) // WirePlumber restores by role; PulseAudio with
        testsupport::shell("pactl load-module module-stream-restore >/dev/null 2>&1"); // this
    const std::string pids = dir.file("event.pid");
    testsupport::shell("paplay --raw --format=s16le --rate=48000 --channels=1 "
                       "--property=media.role=event /dev/zero & echo $! >" +
                       pids);
    std::string input;
    ASSERT_TRUE(testsupport::eventually([&] {
        input =
            testsupport::shellOutput("pactl list short sink-inputs | cut -f1 | head -n 1", false)
                .output;
        return !input.empty();
    }));
    input.pop_back();
    ASSERT_EQ(testsupport::shell("pactl set-sink-input-mute " + input + " 1"), 0);
    testsupport::shell("kill $(cat " + pids + ")");
    auto driver = startDriver({}, "pcm");
    EXPECT_EQ(ctl("sale --wait=60"), 0) << driver->stderrText();
    EXPECT_EQ(driver->stderrText().find("muted"), std::string::npos) << driver->stderrText();
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
}

// The hearing check a shop runs when "the till didn't beep": each signal once, judged by what
// the sink's monitor received; the nine tones heard as configured, and none with the sink muted.
TEST_F(SoundServer, TheHearingCheckHearsNineTonesAndNoneWithTheSinkMuted) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                                 "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n"
                                 "[Error]\nOne=300\nTwo=200\nThree=100\n");
    auto driver = startDriver({}, "pcm");
    const std::string check = "TILLORA_PROFILE_DIR=" + dir.path().string() + " " +
                              testsupport::program("tillora-ctl") + " check";
    const auto heard = testsupport::shellOutput(check);
    EXPECT_EQ(heard.status, 0) << heard.output << driver->stderrText();
    std::size_t tones = 0;
    for (auto at = heard.output.find(": heard "); at != std::string::npos;
         at = heard.output.find(": heard ", at + 1))
        ++tones;
    EXPECT_EQ(tones, 9u) << heard.output;
    EXPECT_NE(heard.output.find("tone 3, 100 Hz: heard 98."), std::string::npos) << heard.output;
    ASSERT_EQ(testsupport::shell("pactl set-sink-mute testsink 1"), 0);
    const auto muted = testsupport::shellOutput(check);
    testsupport::shell("pactl set-sink-mute testsink 0");
    EXPECT_EQ(muted.status, 4) << muted.output;
    EXPECT_NE(muted.output.find("nothing was heard"), std::string::npos) << muted.output;
    EXPECT_NE(muted.output.find("is muted"), std::string::npos) << muted.output;
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
}

// On PipeWire, its own view of the graph (where PipeWire's tools and mixers look) shows the
// stream's node with the same name, icon and id, and no role (WirePlumber would restore its mute
// with every program's notification sounds).
TEST_F(SoundServer, PipeWireShowsTheStreamByNameAndId) {
    const char* runtime = std::getenv("TILLORA_PIPEWIRE_DIR");
    if (!runtime)
        GTEST_SKIP() << "runs on the PipeWire rig (PipeWire.SoundServer)";
    auto driver = startDriver({}, "pcm");
    ASSERT_EQ(ctl("sale"), 0);
    const std::string dump = listedWhilePlaying(
        "XDG_RUNTIME_DIR='" + std::string(runtime) + "' pw-dump", "\"Stream/Output/Audio\"");
    const auto node = dump.rfind("\"Stream/Output/Audio\"");
    ASSERT_NE(node, std::string::npos) << dump.substr(0, 2000);
    // The node's own properties (its client's, listed before it, name the program too).
    const auto from = dump.rfind("\"props\": {", node);
    ASSERT_NE(from, std::string::npos);
    const std::string props = dump.substr(from, dump.find('}', node) - from);
    EXPECT_NE(props.find("\"application.name\": \"Tillora Sound Driver\""), std::string::npos)
        << props;
    EXPECT_NE(props.find("\"application.icon-name\": \"tillora-sound\""), std::string::npos);
    EXPECT_NE(props.find("\"application.id\": \"tillora-sound\""), std::string::npos) << props;
    EXPECT_EQ(props.find("\"media.role\""), std::string::npos) << props;
    EXPECT_TRUE(driver->waitForLine(std::regex("played Sale"), testsupport::Patience))
        << driver->stderrText();
}

} // namespace
