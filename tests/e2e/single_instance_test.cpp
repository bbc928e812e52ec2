// A second start of the driver while one runs: no second poller; the first one shows its dialog.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

using SecondStart = testsupport::X11DriverTest;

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
