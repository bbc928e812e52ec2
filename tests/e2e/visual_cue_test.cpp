// The visual cue on a real notification service: dunst on a private X server and session bus.
// Each signal played is shown under its name, and replaces the one before rather than stacking;
// without a service the driver says so once, and every signal still plays.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;
using testsupport::shell;
using testsupport::shellOutput;

// Each test gets a fresh directory, which doubles as the driver's profile directory, and a bus of
// its own. The bus is built from the directory, so dir must stay declared before bus; members are
// destroyed in reverse order, so the directory also outlives the bus.
class VisualCue : public testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::PrivateBus bus{dir};
    // Runs the control tool on the profile directory the test's driver serves and returns its exit
    // status. Its standard output is dropped; its errors still reach the test's log.
    int ctl(const std::string& args) {
        return shell("TILLORA_PROFILE_DIR=" + dir.path().string() +
                     " " TILLORA_BUILD_DIR "/tillora-ctl " + args + " >/dev/null");
    }
};

TEST_F(VisualCue, EachSignalIsShownAndReplacesTheOneBefore) {
    ASSERT_FALSE(bus.address.empty());
    const std::string rig = dir.file("x");
    ASSERT_EQ(shell(TILLORA_SOURCE_DIR "/tests/rigs/x11.sh start " + rig), 0);
    const std::string display = testsupport::x11::rigDisplay(rig);
    const std::string env = "DISPLAY=" + display + " DBUS_SESSION_BUS_ADDRESS=" + bus.address + " ";
    const std::string shown = dir.file("dunst.out");
    // The shell returns at once and leaves dunst in the background, so its process id is added to
    // the rig's pids file. What dunst prints becomes the record the checks below read.
    shell(env + "dunst -print >" + shown + " 2>&1 & echo $! >>" + rig + "/pids");
    // dunstctl gets its answer from dunst over the bus, so a status of 0 shows that dunst is
    // listening. A driver started earlier could send its first cue to nobody.
    ASSERT_TRUE(eventually([&] { return shell(env + "dunstctl is-paused >/dev/null 2>&1") == 0; }))
        << readAll(shown);
    {
        // The inner block destroys the driver before the X server and dunst are stopped.
        DriverProcess driver({dir.path().string(),
                              "log",
                              {{"DISPLAY", display},
                               {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                               {"TILLORA_VISUAL_CUE", "notification"}}});
        ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
        EXPECT_EQ(ctl("sale --wait=60"), 0);
        EXPECT_TRUE(eventually([&] { return readAll(shown).find("Sale OK") != std::string::npos; }))
            << readAll(shown) << driver.stderrText();
        EXPECT_EQ(ctl("call --wait=60"), 0);
        EXPECT_TRUE(eventually([&] {
            return readAll(shown).find("summary: 'Call'") != std::string::npos;
        })) << readAll(shown);
        // Had the two notifications stacked, the count would be "2\n" here.
        EXPECT_EQ(shellOutput(env + "dunstctl count displayed", false).output, "1\n")
            << "the Call notification replaced the Sale OK one";
        EXPECT_EQ(driver.stderrText().find("not shown on the desktop"), std::string::npos)
            << driver.stderrText();
    }
    shell(TILLORA_SOURCE_DIR "/tests/rigs/x11.sh stop " + rig);
}

TEST_F(VisualCue, WithoutANotificationServiceItIsSaidOnceAndEverySignalPlays) {
    // The private bus works but nothing in this test starts a notification service on it, so what
    // fails is the service and not the connection.
    DriverProcess driver({dir.path().string(),
                          "log",
                          {{"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                           {"TILLORA_VISUAL_CUE", "notification"}}});
    ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
    EXPECT_EQ(ctl("sale --wait=60"), 0);
    EXPECT_EQ(ctl("error --wait=60"), 0);
    EXPECT_TRUE(driver.waitForLine(std::regex("played Error"))) << driver.stderrText();
    // A repeated message could come after the "played" line, and reading at once would miss it.
    std::this_thread::sleep_for(300ms); // the second cue's answer
    const std::string said = driver.stderrText();
    const auto first = said.find("visual cue: no desktop notification service");
    EXPECT_NE(first, std::string::npos) << said;
    // The search starts one character past the first message, so it finds only a later one; the
    // shorter text also catches a second message worded differently after "no".
    EXPECT_EQ(said.find("visual cue: no", first + 1), std::string::npos) << "said once: " << said;
    EXPECT_NE(said.find("played Sale"), std::string::npos) << said;
}

TEST_F(VisualCue, AnUnknownCueEndsTheStartWithStatus2) {
    // No signal is sent: the driver has to end by itself, and its message has to name the variable
    // that held the bad value.
    DriverProcess driver({dir.path().string(), "log", {{"TILLORA_VISUAL_CUE", "flash"}}});
    EXPECT_EQ(driver.waitExit(), 2);
    EXPECT_NE(driver.stderrText().find("visual cue (from TILLORA_VISUAL_CUE): 'flash' is not"),
              std::string::npos)
        << driver.stderrText();
}

} // namespace
