// The error boxes of the real driver on a display: the standard error box of a refused write at
// start-up, then the "Application Error" report of a refused write in a poll.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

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

std::optional<x11::Window> box(const std::string& title) {
    auto shown = x11::shown(title);
    return shown.empty() ? std::nullopt : std::optional(shown.front());
}

using ErrorBoxes = testsupport::X11DriverTest;

TEST_F(ErrorBoxes, StartUpErrorThenPollErrorEndsWithStatus1) {
    // A file the driver's user may read but not write, nor the directory: start-up's write is
    // refused, and so is the poll's after it played the request.
    testsupport::writeAll(ini(), "[Main]\nDoSale=1\n");
    std::filesystem::permissions(ini(), std::filesystem::perms(0444));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    driver = std::make_unique<DriverProcess>(options(true));

    auto startUp = eventually([] { return box("tillora-sound"); });
    ASSERT_TRUE(startUp) << "no standard error box\n" << driver->stderrText();
    const std::string text = x11::readText(x11::absolute(startUp->id));
    EXPECT_TRUE(reads(text, "Unable to write to Sonquel.Ini.")) << text;
    EXPECT_FALSE(box("Application Error")) << "no poll runs before start-up has finished";
    x11::key("Return");

    auto report = eventually([] { return box("Application Error"); });
    ASSERT_TRUE(report) << "no Application Error box\n" << driver->stderrText();
    const std::string reportText = x11::readText(x11::absolute(report->id));
    EXPECT_TRUE(reads(reportText, "Exception EIniFileException in module tillora-sound at"))
        << reportText;
    EXPECT_TRUE(reads(reportText, "Unable to write to Sonquel.Ini.")) << reportText;
    EXPECT_FALSE(driver->waitExit(500ms)) << "the driver waits for OK";
    x11::key("Return");
    EXPECT_EQ(driver->waitExit(), 1) << driver->stderrText();
}

} // namespace
