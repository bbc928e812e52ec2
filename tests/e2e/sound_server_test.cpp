// The driver's sound-card stream as a desktop's sound server sees it, on the private PulseAudio:
// while a signal plays, the server lists it under the driver's name and icon, with the role of
// an event sound, so a mixer shows it by name and role-based policies apply.
#include "tests/support/driver_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SoundServer : public testsupport::DriverTest {};

TEST_F(SoundServer, TheStreamSaysWhoItIsWhileASignalPlays) {
    auto driver = startDriver({}, "pcm");
    ASSERT_EQ(ctl("sale"), 0);
    // The stream lives from the signal to a moment after it: the server is asked meanwhile.
    std::string listed;
    for (auto end = std::chrono::steady_clock::now() + 3s;
         std::chrono::steady_clock::now() < end &&
         listed.find("application.name") == std::string::npos;
         std::this_thread::sleep_for(10ms))
        listed = testsupport::shellOutput("pactl list sink-inputs").output;
    EXPECT_NE(listed.find("application.name = \"Tillora Sound Driver\""), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("application.icon_name = \"tillora-sound\""), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("media.role = \"event\""), std::string::npos) << listed;
    EXPECT_TRUE(driver->waitForLine(std::regex("played Sale"), 3s)) << driver->stderrText();
}

} // namespace
