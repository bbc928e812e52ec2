// The driver in a Wayland session (a headless Weston): it starts without an X server, serves
// requests, and a second start shows its setup dialog, seen on a screenshot the compositor takes.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

// Nothing here starts the compositor: a Weston with its socket in this rig's runtime directory
// must already be running.
const std::string rig = TILLORA_BUILD_DIR "/rigs/wayland";

// The empty DISPLAY leaves Qt no X server to fall back on, and the empty QT_QPA_PLATFORM keeps a
// platform set in the caller's environment from deciding. The bus address points into the rig,
// away from the session bus of whoever runs the tests.
std::map<std::string, std::string> waylandSession() {
    return {{"WAYLAND_DISPLAY", "wayland-tillora"},
            {"XDG_RUNTIME_DIR", rig + "/runtime"},
            {"DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + rig + "/no-bus"}};
}

// The text on the compositor's screen, by OCR of weston-screenshooter's picture.
std::string screenText(const std::filesystem::path& scratch) {
    // Emptied before each shot, because the loop below reads the first picture it meets and would
    // otherwise take an old one.
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    // The screenshooter writes its picture into the current directory, hence env -C.
    testsupport::x11::run("env -C " + scratch.string() + " XDG_RUNTIME_DIR=" + rig +
                              "/runtime WAYLAND_DISPLAY=wayland-tillora weston-screenshooter",
                          10);
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        if (entry.path().extension() == ".png")
            return testsupport::x11::run("tesseract " + entry.path().string() + " - --psm 11", 60);
    return {};
}

TEST(Wayland, TheDriverServesAndASecondStartShowsItsDialog) {
    testsupport::TempDir dir;
    const DriverProcess::Options options{dir.path().string(), "log", waylandSession()};
    DriverProcess first(options);
    ASSERT_TRUE(first.waitUntilServing()) << first.stderrText();

    // The request is handed over by replacing the whole file, with no control tool involved.
    testsupport::replaceFile(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\nDoSale=1\n");
    EXPECT_TRUE(first.waitForLine(std::regex("^played Sale"), testsupport::Patience))
        << first.stderrText();
    const auto scratch = dir.path() / "shots";
    // Without this look beforehand, a dialog already on the screen would pass for the second
    // start's work.
    EXPECT_EQ(screenText(scratch).find("Sale OK"), std::string::npos) << "no dialog yet";

    // The same options mean the same profile directory, which is how the second start meets the
    // first. It ends with 0, so the dialog looked for below is the first driver's.
    DriverProcess second(options);
    EXPECT_EQ(second.waitExit(), 0) << second.stderrText();
    EXPECT_NE(second.stderrText().find("already running"), std::string::npos);
    std::string text;
    EXPECT_TRUE(eventually(
        [&] {
            // Every try takes a new picture, and both texts must be in the same one; the last
            // reading is kept for the failure message.
            text = screenText(scratch);
            return text.find("Sale OK") != std::string::npos &&
                   text.find("Sound Setup") != std::string::npos;
        },
        testsupport::Patience))
        << "the screen read: " << text;

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_EQ(first.stderrText().find("systemTrayWindowChanged"), std::string::npos)
        << first.stderrText();
}

} // namespace
