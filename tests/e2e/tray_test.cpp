// The real driver in real trays, driven with real mouse input: an XEmbed tray (trayer under Xvfb)
// and a StatusNotifierItem host (xfce4-panel on a private session bus), which draws the menu
// itself. What both must do (a menu with Setup and Exit that work) is one table over the two
// hosts; what only one of them has (a tooltip window, clicks on the icon's window, the item's
// title on the bus) is tested on it alone. Each rig is an X server of its own: the table is
// instantiated for the XEmbed tray here and, built with TILLORA_TRAY_HOST_STATUS_NOTIFIER, for
// the StatusNotifierItem host (test_e2e_tray_dbus).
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
#include <regex>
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

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A tray host: its rig, and whether it is a StatusNotifierItem host (else XEmbed).
struct Host {
    const char* name;
    std::string rig;
    bool statusNotifier;
    const char* menuPicture; // the screenshot of the tray with its menu open
};

const Host XEmbed{"XEmbed", TILLORA_X11_RIG, false, "tray-with-menu.png"};
const Host StatusNotifier{"StatusNotifierItem", TILLORA_BUILD_DIR "/rigs/xfce", true,
                          "dbus-tray-with-menu.png"};

// The driver in the host's tray, its icon found; the menu opened with a real right click.
class Tray : public testsupport::X11DriverTest {
protected:
    explicit Tray(const Host& host) : X11DriverTest(host.rig), host_(host) {}

    void SetUp() override {
        X11DriverTest::SetUp();
        std::filesystem::create_directories(artifacts);
        if (host_.statusNotifier) {
            ASSERT_FALSE(sessionBus().empty()) << "the xfce rig has no session bus";
            driver = std::make_unique<DriverProcess>(options());
            // the item registers with the watcher, then the panel draws it
            ASSERT_TRUE(eventually([] {
                return registeredItems().find("StatusNotifierItem") != std::string::npos;
            })) << driver->stderrText();
            auto spot = eventually([] { return x11::darkSpot({"", "", 200, 32, 0, 0}); });
            ASSERT_TRUE(spot) << "no icon drawn in the panel";
            spot_ = *spot;
        } else {
            auto found = startDocked();
            ASSERT_TRUE(found) << "no icon in the tray\n" << driver->stderrText();
            icon = *found;
        }
    }
    void TearDown() override {
        x11::key("Escape");
        X11DriverTest::TearDown();
    }

    static std::string registeredItems() {
        return x11::run("dbus-send --session --print-reply "
                        "--dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                        "org.freedesktop.DBus.Properties.Get "
                        "string:org.kde.StatusNotifierWatcher "
                        "string:RegisteredStatusNotifierItems");
    }
    bool formShown() { return !x11::shown(caption).empty(); }

    x11::Window openMenu() {
        std::optional<x11::Window> menu;
        if (host_.statusNotifier) {
            x11::run("xdotool mousemove " + std::to_string(spot_.first) + " " +
                     std::to_string(spot_.second) + " click 3");
            menu = eventually([] {
                std::optional<x11::Window> found;
                for (const auto& w : x11::tree())
                    if (w.depth == 0 && w.y >= 30 && w.height > 30 && w.height < 200 &&
                        x11::viewable(w.id))
                        found = w;
                return found;
            });
        } else {
            const auto before = x11::tree();
            x11::click(icon.id, 10, 10, 3);
            menu = eventually([&] { return newPopup(before); });
        }
        EXPECT_TRUE(menu) << "no menu";
        return menu.value_or(x11::Window{});
    }
    // Clicks the menu's item in the first (Setup) or second (Exit) half.
    void choose(const x11::Window& menu, bool exit) {
        const int x = host_.statusNotifier ? menu.width / 3 : 30;
        x11::click(menu.id, x, exit ? menu.height * 3 / 4 : menu.height / 4, 1);
    }

    x11::Window icon;            // XEmbed: the icon's window
    std::pair<int, int> spot_{}; // StatusNotifierItem: where the panel drew it
    const Host host_;
};

class TrayMenu : public Tray, public testing::WithParamInterface<Host> {
protected:
    TrayMenu() : Tray(GetParam()) {}
};

TEST_P(TrayMenu, OffersSetupAndExitAndSetupShowsTheForm) {
    const auto menu = openMenu();
    // the mnemonic's underline may make OCR read a lower-case letter
    const std::string text = lowerCase(
        x11::readTextShowing(menu, {"setup", "exit"},
                             artifacts + "/tray-menu-" + std::string(GetParam().name) + ".png"));
    x11::screenshot(artifacts + "/" + GetParam().menuPicture,
                    GetParam().statusNotifier ? "400x200+0+0" : "200x72+0+0");
    EXPECT_NE(text.find("setup"), std::string::npos) << text;
    EXPECT_NE(text.find("exit"), std::string::npos) << text;
    choose(menu, false);
    EXPECT_TRUE(eventually([&] { return formShown(); }));
}

TEST_P(TrayMenu, ExitEndsTheDriverAndTheIconLeaves) {
    const auto menu = openMenu();
    choose(menu, true);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
    EXPECT_FALSE(x11::insideOf("panel", testsupport::TrayTooltip));
}

// Where signals would not be heard (here: no sound server answers yet) the icon carries a red
// emblem, in either kind of tray; once a server answers it is the plain cogwheel again.
TEST_P(TrayMenu, TheIconShowsWhetherSignalsAreHeard) {
    driver->signal(SIGTERM);
    ASSERT_EQ(driver->waitExit(), 0);
    const std::string server = dir.file("server");
    auto o = options();
    o.speaker = "pcm";
    o.env["PULSE_SERVER"] = "unix:" + server + "/native";
    o.env["PIPEWIRE_REMOTE"] = dir.file("no-pipewire");
    driver = std::make_unique<DriverProcess>(o);
    const auto area = [&]() -> std::optional<x11::Window> {
        if (!host_.statusNotifier) {
            const auto docked = dockedIcon();
            return docked ? std::optional(x11::absolute(docked->id)) : std::nullopt;
        }
        return x11::Window{"", "", 28, 28, spot_.first - 14, spot_.second - 14, 0};
    };
    EXPECT_TRUE(eventually([&] {
        const auto shown = area();
        return shown && x11::redPixels(*shown) > 10;
    })) << driver->stderrText();
    const std::string pulse = TILLORA_SOURCE_DIR "/tests/rigs/pulse.sh";
    ASSERT_EQ(testsupport::shell(pulse + " start " + server + " >/dev/null 2>&1"), 0);
    EXPECT_TRUE(driver->waitForLine(std::regex("signals are heard again"))) << driver->stderrText();
    EXPECT_TRUE(eventually([&] {
        const auto shown = area();
        return shown && x11::redPixels(*shown) == 0;
    }));
    testsupport::shell(pulse + " stop " + server);
}

#ifdef TILLORA_TRAY_HOST_STATUS_NOTIFIER
const Host& TheHost = StatusNotifier;
#else
const Host& TheHost = XEmbed;
#endif

INSTANTIATE_TEST_SUITE_P(Hosts, TrayMenu, testing::Values(TheHost),
                         [](const testing::TestParamInfo<Host>& param) {
                             return std::string(param.param.name);
                         });

#ifdef TILLORA_TRAY_HOST_STATUS_NOTIFIER

// The StatusNotifierItem host: what it shows, and a screen reader reads, as the icon's name is
// the item's title, the tooltip's text.
class DBusTray : public Tray {
protected:
    DBusTray() : Tray(StatusNotifier) {}
    // "--dest=SERVICE PATH" of the item the watcher has registered, as dbus-send takes them.
    std::string item() {
        const std::string items = registeredItems();
        std::smatch found;
        if (!std::regex_search(items, found, std::regex(R"re("([^"/]+)(/[^"]+)")re")))
            return {};
        return "--dest=" + found[1].str() + " " + found[2].str();
    }
    std::string property(const std::string& name) {
        return x11::run("dbus-send --session --print-reply " + item() +
                        " org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "
                        "string:" +
                        name);
    }
};

// The host sends Activate for the primary click: it opens the setup dialog, as a double click
// does on a tray that has one.
TEST_F(DBusTray, ThePrimaryClickOpensTheSetupDialog) {
    ASSERT_FALSE(item().empty()) << registeredItems();
    EXPECT_FALSE(formShown());
    x11::run("dbus-send --session --print-reply " + item() +
             " org.kde.StatusNotifierItem.Activate int32:10 int32:10");
    EXPECT_TRUE(eventually([&] { return formShown(); })) << "no dialog after Activate";
}

TEST_F(DBusTray, TheItemsTitleIsItsTooltip) {
    ASSERT_FALSE(item().empty()) << registeredItems();
    const std::string quoted = "\"" + testsupport::TrayTooltip + "\"";
    EXPECT_NE(property("Title").find(quoted), std::string::npos) << property("Title");
    EXPECT_NE(property("ToolTip").find(quoted), std::string::npos) << property("ToolTip");
}

// A panel may draw the icon from its theme (a symbolic or high-contrast one) by the name the
// package installs it under; the picture itself comes along for a theme without it.
TEST_F(DBusTray, TheItemNamesItsThemedIconAndCarriesItsPicture) {
    ASSERT_FALSE(item().empty()) << registeredItems();
    EXPECT_NE(property("IconName").find("\"tillora-sound-tray\""), std::string::npos)
        << property("IconName");
    EXPECT_NE(property("IconPixmap").find("int32 22"), std::string::npos)
        << "a 22 x 22 picture among others\n"
        << property("IconPixmap").substr(0, 400);
}

#else

// The XEmbed tray: the icon is a window of ours, with a tooltip, clicks and a menu of ours.
class TrayIcon : public Tray {
protected:
    TrayIcon() : Tray(XEmbed) {}
};

TEST_F(TrayIcon, ShowsItsTooltip) {
    const auto before = x11::tree();
    x11::run("xdotool mousemove --window " + icon.id + " 4 4 sleep 0.2 mousemove --window " +
             icon.id + " 9 11");
    auto tip = eventually([&] { return newPopup(before); });
    ASSERT_TRUE(tip) << "no tooltip";
    EXPECT_NE(
        x11::readTextShowing(*tip, {testsupport::TrayTooltip}, artifacts + "/tray-tooltip.png")
            .find(testsupport::TrayTooltip),
        std::string::npos);
}

TEST_F(TrayIcon, SingleClickShowsNothingDoubleClickShowsTheForm) {
    x11::click(icon.id, 10, 10, 1);
    // The pause also keeps this click from pairing with the first one of the double click below.
    std::this_thread::sleep_for(1s); // past the double-click time
    EXPECT_FALSE(formShown());
    x11::click(icon.id, 10, 10, 1, 2);
    EXPECT_TRUE(eventually([&] { return formShown(); }));
}

TEST_F(TrayIcon, RequestsPlayWhileTheMenuIsOpen) {
    const auto menu = openMenu();
    ASSERT_TRUE(x11::viewable(menu.id));
    testsupport::replaceFile(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\nDoSale=1\n");
    EXPECT_TRUE(driver->waitForLine(std::regex("tone off$"), testsupport::Patience))
        << driver->stderrText();
    EXPECT_TRUE(x11::viewable(menu.id)) << "the menu stayed open";
}

#endif

} // namespace

#ifndef TILLORA_TRAY_HOST_STATUS_NOTIFIER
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
#endif
