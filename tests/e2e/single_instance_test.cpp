// A second start of the driver while one runs: no second poller; the first one shows its dialog.
#include "tests/support/accessibility.h"
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/session_bus.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

using SecondStart = testsupport::X11DriverTest;

// A session bus that takes the connection and never answered held the driver at its start for
// ever (Qt's screen reader bridge waited for it) and made it deaf to SIGTERM; one that lets the
// driver in and then never answers held it for most of a minute. Either is passed over, said;
// the driver serves, its icon docked by XEmbed, and ends on request.
TEST_F(SecondStart, ASessionBusThatNeverAnswersIsPassedOver) {
    for (const auto stall : {testsupport::SilentBus::Silent, testsupport::SilentBus::AfterHello}) {
        SCOPED_TRACE(stall == testsupport::SilentBus::Silent ? "silent"
                                                             : "stalls after the handshake");
        const testsupport::SilentBus bus{dir, stall};
        auto o = options();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
        o.env["TILLORA_VISUAL_CUE"] = "notification";
        driver = std::make_unique<DriverProcess>(o);
        ASSERT_TRUE(driver->waitUntilServing()) << driver->stderrText();
        EXPECT_TRUE(driver->waitForLine(std::regex("the session bus .* does not answer"), 0ms))
            << driver->stderrText();
        EXPECT_TRUE(dockedIcon()) << "the tray icon, by XEmbed";
        EXPECT_EQ(testsupport::shell("TILLORA_PROFILE_DIR=" + dir.path().string() + " " +
                                     testsupport::program("tillora-ctl") + " sale --wait=60"),
                  0)
            << driver->stderrText();
        driver->signal(SIGTERM);
        EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
    }
}

// An accessibility bus that takes connections and never answers (its daemon stopped) held the
// driver at its start for ever, in Qt's screen reader bridge. It is passed over, said, and the
// driver serves.
TEST_F(SecondStart, AnAccessibilityBusThatNeverAnswersIsPassedOver) {
    const testsupport::AccessibilityBus a11y{dir};
    ASSERT_TRUE(a11y.running());
    ASSERT_TRUE(eventually([&] { return a11y.named(); })) << "the launcher made its bus";
    ASSERT_TRUE(a11y.freeze());
    auto o = options();
    for (const auto& [key, value] : a11y.env())
        o.env[key] = value;
    driver = std::make_unique<DriverProcess>(o);
    ASSERT_TRUE(driver->waitUntilServing()) << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("the accessibility bus .* does not answer"), 0ms))
        << driver->stderrText();
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
}

TEST_F(SecondStart, ShowsTheRunningDriversDialogAndEnds) {
    ASSERT_TRUE(startDocked()) << driver->stderrText();
    DriverProcess& first = *driver;
    EXPECT_TRUE(x11::shown(testsupport::DialogCaption).empty());

    DriverProcess second(options());
    EXPECT_EQ(second.waitExit(), 0) << second.stderrText();
    EXPECT_NE(second.stderrText().find("already running"), std::string::npos);
    EXPECT_EQ(second.stderrText().find("speaker output"), std::string::npos)
        << "the second start opened no speaker";
    EXPECT_TRUE(eventually([] { return !x11::shown(testsupport::DialogCaption).empty(); }));

    testsupport::replaceFile(ini(), "[Main]\nEndprogram=0\nDoSale=1\n");
    ASSERT_TRUE(first.waitForLine(std::regex("tone off$"), testsupport::Patience));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(testsupport::toneLines(first.stderrLines()).size(), 2u) << "played once";
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

TEST_F(SecondStart, DriversOfOtherProfileDirectoriesRunSideBySide) {
    testsupport::TempDir a, b;
    DriverProcess first({a.path().string(), "log", {}});
    ASSERT_TRUE(first.waitUntilServing()) << first.stderrText();
    DriverProcess second({b.path().string(), "log", {}});
    EXPECT_TRUE(second.waitUntilServing()) << second.stderrText();
    EXPECT_FALSE(second.waitExit(300ms));
}

} // namespace
