// The real driver on a StatusNotifierItem tray (xfce4-panel on a private session bus): the host
// draws the menu itself, and Setup and Exit must work from it.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;

namespace {

const std::string artifacts = TILLORA_BUILD_DIR "/artifacts";
// SetUp starts the driver on the rig's session bus and finds where the panel drew its icon. The
// tests then either query the item over D-Bus or open its menu with openMenu and click at a
// fraction of the menu's size.
class DBusTray : public testsupport::X11DriverTest {
protected:
    DBusTray() : X11DriverTest(TILLORA_BUILD_DIR "/rigs/xfce") {}
    std::pair<int, int> icon;

    void SetUp() override {
        X11DriverTest::SetUp();
        // A fatal assertion leaves SetUp here, so no driver is started when there is no bus to
        // register on.
        ASSERT_FALSE(sessionBus().empty()) << "the xfce rig has no session bus";
        std::filesystem::create_directories(artifacts);
        driver = std::make_unique<DriverProcess>(options());
        // the item registers with the watcher, then the panel draws it
        ASSERT_TRUE(eventually([] {
            return x11::run("dbus-send --session --print-reply "
                            "--dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                            "org.freedesktop.DBus.Properties.Get "
                            "string:org.kde.StatusNotifierWatcher "
                            "string:RegisteredStatusNotifierItems")
                       .find("StatusNotifierItem") != std::string::npos;
        })) << driver->stderrText();
        // The wait hands back the found position itself, which is why it can be dereferenced below
        // once the assertion has passed.
        auto spot = eventually([] { return x11::darkSpot({"", "", 200, 32, 0, 0}); });
        ASSERT_TRUE(spot) << "no icon drawn in the panel";
        icon = *spot;
    }
    void TearDown() override {
        // Sent before the base class's teardown, so that a menu a test left open can still receive
        // the key.
        x11::key("Escape");
        X11DriverTest::TearDown();
    }

    // The panel's menu for our icon, opened with a real right click.
    x11::Window openMenu() {
        x11::run("xdotool mousemove " + std::to_string(icon.first) + " " +
                 std::to_string(icon.second) + " click 3");
        auto menu = eventually([] {
            std::optional<x11::Window> found;
            // The menu is recognised by its geometry: a viewable top-level window at y 30 or lower
            // down the screen, 31 to 199 high. A window at y 0 is rejected whatever its height. If
            // several match, the last one in the tree is taken.
            for (const auto& w : x11::tree())
                if (w.depth == 0 && w.y >= 30 && w.height > 30 && w.height < 200 &&
                    x11::viewable(w.id))
                    found = w;
            return found;
        });
        // Not an ASSERT, because those need a function returning void. After a failure the caller
        // goes on with a default-constructed window.
        EXPECT_TRUE(menu) << "the panel drew no menu";
        return menu.value_or(x11::Window{});
    }
};

TEST_F(DBusTray, MenuOffersSetupAndShowsTheForm) {
    const auto menu = openMenu();
    std::string text = x11::readText(menu, artifacts + "/dbus-tray-menu.png");
    x11::screenshot(artifacts + "/dbus-tray-with-menu.png", "400x200+0+0");
    // Lower case makes the searches below independent of the menu's capitals. The cast is needed
    // because tolower is undefined for negative char values.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("setup"), std::string::npos) << text;
    EXPECT_NE(text.find("exit"), std::string::npos) << text;

    // Aims at the upper half: in a menu 120 wide and 60 high the click lands at 40, 15.
    x11::click(menu.id, menu.width / 3, menu.height / 4, 1);
    EXPECT_TRUE(eventually([] { return !x11::shown(testsupport::DialogCaption).empty(); }));
}

// What a host shows, and a screen reader reads, as the icon's name: its title, the tooltip's text.
TEST_F(DBusTray, TheItemsTitleIsItsTooltip) {
    const std::string items =
        x11::run("dbus-send --session --print-reply "
                 "--dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                 "org.freedesktop.DBus.Properties.Get "
                 "string:org.kde.StatusNotifierWatcher "
                 "string:RegisteredStatusNotifierItems");
    std::smatch item;
    // Splits a quoted entry at its first slash: ":1.52/StatusNotifierItem" gives the bus name
    // :1.52 and the object path /StatusNotifierItem. An entry without a path does not match.
    ASSERT_TRUE(std::regex_search(items, item, std::regex(R"re("([^"/]+)(/[^"]+)")re"))) << items;
    const auto property = [&](const std::string& name) {
        return x11::run("dbus-send --session --print-reply --dest=" + item[1].str() + " " +
                        item[2].str() +
                        " org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "
                        "string:" +
                        name);
    };
    // dbus-send prints strings in quotes, so including them demands the whole title, not a part of
    // a longer one.
    EXPECT_NE(property("Title").find("\"Tillora Sound Driver\""), std::string::npos)
        << property("Title");
    EXPECT_NE(property("ToolTip").find("\"Tillora Sound Driver\""), std::string::npos)
        << property("ToolTip");
}

TEST_F(DBusTray, ExitFromTheHostsMenuEndsTheDriver) {
    const auto menu = openMenu();
    // Multiplying before dividing matters, as 3 / 4 alone is 0 in integers. A height of 60 gives
    // 45, in the lower half.
    x11::click(menu.id, menu.width / 3, menu.height * 3 / 4, 1);
    EXPECT_EQ(driver->waitExit(), 0) << driver->stderrText();
}

} // namespace
