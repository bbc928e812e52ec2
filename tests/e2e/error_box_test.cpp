// The error boxes of the real driver on a display: the standard error box of a refused write at
// start-up, shown while the driver serves on with its icon, and the "Application Error" report of
// a refused write in a poll.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

// OCR reads "I" as "l" now and then, and puts spaces after full stops.
std::string normalized(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += (c == 'l' || c == '|') ? 'I' : c;
    return out;
}

bool reads(const std::string& text, const std::string& expected) {
    return normalized(text).find(normalized(expected)) != std::string::npos;
}

// A box of that title (the tray icon's small window has the program's name too).
std::optional<x11::Window> box(const std::string& title) {
    for (const auto& w : x11::shown(title))
        if (w.width > 64)
            return w;
    return std::nullopt;
}

// Whether the box of that title has the keyboard, or gets it within `timeout`.
bool boxActive(const std::string& title,
               std::chrono::milliseconds timeout = testsupport::Patience) {
    return eventually(
        [&] {
            const auto shown = box(title);
            return shown && x11::activeWindow() == shown->id;
        },
        timeout);
}

using ErrorBoxes = testsupport::X11DriverTest;

TEST_F(ErrorBoxes, StartUpErrorThenPollErrorEndsWithStatus1) {
    // A file the driver's user may read but not write, nor the directory: start-up's write is
    // refused, and so is the poll's after it played the request. The polls go on while the
    // start-up box is open, so both boxes are shown.
    testsupport::writeAll(ini(), "[Main]\nDoSale=1\n");
    std::filesystem::permissions(ini(), std::filesystem::perms(0444));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    driver = std::make_unique<DriverProcess>(options(true));

    // The report may cover the start-up box at once: that one's text is read off its log line.
    auto startUp = eventually([] { return box("tillora-sound"); });
    ASSERT_TRUE(startUp) << "no standard error box\n" << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("^tillora-sound: Unable to write to Sonquel.Ini.$")))
        << driver->stderrText();
    EXPECT_TRUE(dockedIcon()) << "the icon is shown although start-up's write was refused";

    auto report = eventually([] { return box("Application Error"); });
    ASSERT_TRUE(report) << "no Application Error box\n" << driver->stderrText();
    // Whichever box came last is on top: a start-up box over the report is dismissed first.
    const auto active = eventually([] {
        const auto id = x11::activeWindow();
        for (const char* title : {"Application Error", "tillora-sound"})
            if (const auto shown = box(title); shown && shown->id == id)
                return std::optional<std::string>(title);
        return std::optional<std::string>();
    });
    ASSERT_TRUE(active) << "neither box has the keyboard";
    if (*active == "tillora-sound")
        x11::key("Return");
    ASSERT_TRUE(boxActive("Application Error")) << "the report has the keyboard";
    const std::string reportText = x11::readTextShowing(
        x11::absolute(report->id), {"Exception EIniFileException in module tillora-sound at",
                                    "Unable to write to Sonquel.Ini."});
    EXPECT_TRUE(reads(reportText, "Exception EIniFileException in module tillora-sound at"))
        << reportText;
    EXPECT_TRUE(reads(reportText, "Unable to write to Sonquel.Ini.")) << reportText;
    EXPECT_FALSE(driver->waitExit(500ms)) << "the driver waits for OK";
    x11::key("Return");
    EXPECT_EQ(driver->waitExit(), 1) << driver->stderrText();
}

// A stop, a logout or a shutdown does not wait for someone to click OK: SIGTERM closes the open
// report, and the driver ends with the status that the refused write gives, 1.
TEST_F(ErrorBoxes, SigtermWithTheReportOpenEndsWithStatus1) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\nDoSale=1\n");
    std::filesystem::permissions(ini(), std::filesystem::perms(0444));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    driver = std::make_unique<DriverProcess>(options(true));
    ASSERT_TRUE(eventually([] { return box("Application Error"); })) << driver->stderrText();
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(), 1) << driver->stderrText();
    EXPECT_TRUE(eventually([] { return !box("Application Error"); })) << "the box is gone";
}

// A share mounted after the driver started: the start-up box says why, the icon is there all the
// same, and once the directory is there start-up finishes with the file's frequencies.
TEST_F(ErrorBoxes, AShareMountedLateShowsTheIconAndPlaysItsFrequencies) {
    namespace fs = std::filesystem;
    fs::remove_all(dir.path());
    driver = std::make_unique<DriverProcess>(options());
    auto startUp = eventually([] { return box("tillora-sound"); });
    ASSERT_TRUE(startUp) << "no standard error box\n" << driver->stderrText();
    EXPECT_TRUE(dockedIcon()) << driver->stderrText();

    const fs::path prepared = dir.path().string() + ".prepared";
    fs::create_directory(prepared);
    testsupport::writeAll((prepared / "Sonquel.Ini").string(),
                          "[Main]\nEndprogram=0\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n");
    fs::rename(prepared, dir.path());
    EXPECT_TRUE(driver->waitForLine(std::regex("start-up finished"), testsupport::Patience))
        << driver->stderrText();
    EXPECT_EQ(testsupport::shell("TILLORA_PROFILE_DIR=" + dir.path().string() +
                                 " " TILLORA_BUILD_DIR "/tillora-ctl sale --wait=60"),
              0)
        << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("^played Sale: 1500 2500 3000 Hz"), 0ms))
        << driver->stderrText();
    ASSERT_TRUE(boxActive("tillora-sound"));
    x11::key("Return");
    EXPECT_TRUE(eventually([] { return !box("tillora-sound"); })) << "OK closes the box";
    EXPECT_FALSE(driver->waitExit(300ms)) << "the driver goes on";
}

} // namespace
