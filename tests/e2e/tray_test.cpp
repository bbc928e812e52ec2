// The real driver in a real XEmbed tray (trayer under Xvfb), driven with real mouse input.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

const std::string artifacts = TILLORA_BUILD_DIR "/artifacts";
const std::string& caption = testsupport::DialogCaption;

// Popups of ours that appeared after `before` (menus, tooltips): viewable top-level windows.
std::optional<x11::Window> newPopup(const std::vector<x11::Window>& before) {
    for (const auto& w : x11::tree()) {
        if (w.depth != 0 || w.name != testsupport::TrayTooltip || w.width < 40 ||
            !x11::viewable(w.id))
            continue;
        bool old = false;
        for (const auto& b : before)
            old = old || b.id == w.id;
        if (!old)
            return w;
    }
    return std::nullopt;
}

class TrayIcon : public testsupport::X11DriverTest {
protected:
    x11::Window icon;

    void SetUp() override {
        X11DriverTest::SetUp();
        std::filesystem::create_directories(artifacts);
        auto found = startDocked();
        ASSERT_TRUE(found) << "no icon in the tray\n" << driver->stderrText();
        icon = *found;
    }
    void TearDown() override {
        x11::key("Escape");
        X11DriverTest::TearDown();
    }
    bool formShown() { return !x11::shown(caption).empty(); }
    x11::Window openMenu() {
        const auto before = x11::tree();
        x11::click(icon.id, 10, 10, 3);
        auto menu = eventually([&] { return newPopup(before); });
        EXPECT_TRUE(menu) << "no menu";
        return menu.value_or(x11::Window{});
    }
};

TEST_F(TrayIcon, ShowsItsTooltip) {
    const auto before = x11::tree();
    x11::run("xdotool mousemove --window " + icon.id + " 4 4 sleep 0.2 mousemove --window " +
             icon.id + " 9 11");
    auto tip = eventually([&] { return newPopup(before); }, 4s);
    ASSERT_TRUE(tip) << "no tooltip";
    EXPECT_NE(x11::readText(*tip, artifacts + "/tray-tooltip.png").find(testsupport::TrayTooltip),
              std::string::npos);
}

TEST_F(TrayIcon, SingleClickShowsNothingDoubleClickShowsTheForm) {
    x11::click(icon.id, 10, 10, 1);
    std::this_thread::sleep_for(1s); // past the double-click time
    EXPECT_FALSE(formShown());
    x11::click(icon.id, 10, 10, 1, 2);
    EXPECT_TRUE(eventually([&] { return formShown(); }));
}

TEST_F(TrayIcon, MenuOffersSetupAndExit) {
    const auto menu = openMenu();
    // the mnemonic's underline may make OCR read a lower-case letter
    std::string text = x11::readText(menu, artifacts + "/tray-menu.png");
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    x11::screenshot(artifacts + "/tray-with-menu.png", "200x72+0+0"); // the README's picture
    EXPECT_NE(text.find("setup"), std::string::npos) << text;
    EXPECT_NE(text.find("exit"), std::string::npos) << text;

    x11::click(menu.id, 30, menu.height / 4, 1); // Setup
    EXPECT_TRUE(eventually([&] { return formShown(); }));
}

TEST_F(TrayIcon, ExitEndsTheDriverAndTheIconLeaves) {
    const auto menu = openMenu();
    x11::click(menu.id, 30, menu.height * 3 / 4, 1); // Exit
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
    EXPECT_FALSE(x11::insideOf("panel", testsupport::TrayTooltip));
}

TEST_F(TrayIcon, RequestsPlayWhileTheMenuIsOpen) {
    const auto menu = openMenu();
    ASSERT_TRUE(x11::viewable(menu.id));
    testsupport::replaceFile(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\nDoSale=1\n");
    EXPECT_TRUE(driver->waitForLine(std::regex("tone off$"), 3s)) << driver->stderrText();
    EXPECT_TRUE(x11::viewable(menu.id)) << "the menu stayed open";
}

} // namespace

namespace {

// An X server whose tray starts only after the driver.
TEST(NoTrayHost, DriverSaysSoOnceAndTheIconAppearsWhenATrayStarts) {
    testsupport::TempDir dir;
    const std::string rig = dir.file("x");
    const std::string script = TILLORA_SOURCE_DIR "/tests/rigs/x11.sh";
    ASSERT_EQ(testsupport::shell(script + " start " + rig), 0);
    const std::string display = x11::rigDisplay(rig);
    ::setenv("DISPLAY", display.c_str(), 1);
    {
        DriverProcess driver({dir.path().string(), "log", x11::desktopEnvironment(rig)});
        EXPECT_TRUE(driver.waitForLine(std::regex("no system tray is available")))
            << driver.stderrText();
        x11::run("sh -c 'trayer --edge top --align left --widthtype pixel --width 200 "
                 "--height 32 >/dev/null 2>&1 & echo $! >>" +
                 rig + "/pids'");
        EXPECT_TRUE(eventually([] { return x11::insideOf("panel", testsupport::TrayTooltip); }));
        driver.signal(SIGTERM);
        EXPECT_EQ(driver.waitExit(), 0);
        const std::string err = driver.stderrText();
        EXPECT_EQ(err.find("no system tray"), err.rfind("no system tray")) << "said once";
    }
    EXPECT_EQ(testsupport::shell(script + " stop " + rig), 0);
}

} // namespace
