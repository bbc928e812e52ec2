// The setup dialog of the real driver, opened from the tray (trayer and openbox under Xvfb) and
// driven with real keyboard and mouse input.
#include "platform/profile/profile.h"
#include "tests/support/accessibility.h"
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"
#include "tests/support/x11_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;

namespace {

const std::string artifacts = TILLORA_BUILD_DIR "/artifacts";
const std::string& caption = testsupport::DialogCaption;

class SetupDialog : public testsupport::X11DriverTest {
protected:
    // Starts the driver on `file` (none where empty) and opens its dialog with a double click on
    // the icon; returns once the dialog has the keyboard.
    void start(const std::string& file = "") {
        std::filesystem::create_directories(artifacts);
        if (!file.empty())
            testsupport::writeAll(ini(), file);
        auto icon = startDocked();
        ASSERT_TRUE(icon) << driver->stderrText();
        x11::click(icon->id, 10, 10, 1, 2);
        auto shown = activeWindow(caption);
        ASSERT_TRUE(shown) << "the dialog did not open, or has not the keyboard";
        dialog = x11::absolute(shown->id);
    }
    // The same, by keyboard alone: the program started again (from a launcher or a terminal)
    // shows the running driver's dialog.
    void startByKeyboard(const std::string& file) {
        std::filesystem::create_directories(artifacts);
        testsupport::writeAll(ini(), file);
        ASSERT_TRUE(startDocked()) << driver->stderrText();
        DriverProcess again(options());
        EXPECT_EQ(again.waitExit(), 0) << again.stderrText();
        auto shown = activeWindow(caption);
        ASSERT_TRUE(shown) << "the dialog did not open, or has not the keyboard";
        dialog = x11::absolute(shown->id);
    }
    // The same, with the driver's Qt bridge on `screenReader`'s accessibility bus.
    void startForScreenReader(const testsupport::AccessibilityBus& screenReader) {
        ASSERT_TRUE(screenReader.running());
        auto o = options();
        for (const auto& [name, value] : screenReader.env())
            o.env[name] = value;
        driver = std::make_unique<DriverProcess>(o);
        auto icon = dockedIcon();
        ASSERT_TRUE(icon) << driver->stderrText();
        x11::click(icon->id, 10, 10, 1, 2);
        ASSERT_TRUE(activeWindow(caption)) << "the dialog did not open";
    }
    bool fileHolds(const std::string& section, const std::string& key, const std::string& value) {
        return eventually(
            [&] { return platform::profile::lookup(readAll(ini()), section, key) == value; });
    }

    x11::Window dialog;
};

TEST_F(SetupDialog, OpensCentredWithTheConeIconAndIsAClientOnlyWhileShown) {
    // The README's example file; the picture is the README's (scripts/refresh-screenshots.sh).
    start("[Main]\nEndprogram=0\n[Call]\nOne=1000\nTwo=2000\nThree=500\n[Sale]\nOne=1500\n"
          "Two=2500\nThree=3000\n[Error]\nOne=300\nTwo=200\nThree=100\n");
    x11::screenshot(artifacts + "/setup-dialog.png",
                    std::to_string(dialog.width + 40) + "x" + std::to_string(dialog.height + 60) +
                        "+" + std::to_string(dialog.x - 20) + "+" + std::to_string(dialog.y - 40));
    EXPECT_EQ(dialog.width, 450);
    EXPECT_EQ(dialog.height, 210);
    EXPECT_NEAR(dialog.x + dialog.width / 2, 512, 2);
    EXPECT_NEAR(dialog.y + dialog.height / 2, 384, 2);
    const std::string icon = x11::property(dialog.id, "_NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos);
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos);
    auto clients = x11::clientList();
    EXPECT_NE(std::find(clients.begin(), clients.end(), dialog.id), clients.end());

    x11::key("Escape");
    EXPECT_TRUE(eventually([&] { return !x11::viewable(dialog.id); }));
    clients = x11::clientList();
    EXPECT_EQ(std::find(clients.begin(), clients.end(), dialog.id), clients.end());
    EXPECT_FALSE(driver->waitExit(300ms)) << "the driver goes on";
    EXPECT_TRUE(x11::insideOf("panel", testsupport::TrayTooltip)) << "and so does its icon";
}

TEST_F(SetupDialog, UpKeyStepsTheFirstFrequencyAndTypedTextWritesThePosition) {
    start();
    x11::key("Up");
    EXPECT_TRUE(fileHolds("Call", "One", "2")) << readAll(ini());
    x11::key("ctrl+a 5 0 0 0");
    EXPECT_TRUE(fileHolds("Call", "One", "500"))
        << "the last valid position, not 5000: " << readAll(ini());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(readAll(ini()).find("5000"), std::string::npos);
}

// On a denser screen the dialog is the 96-dpi layout scaled, and every caption can still be read
// off it whole: at 150 % and 200 % as Qt's scale factor gives them, and as an X desktop's font
// resolution (Xft.dpi 144 and 192) does.
TEST_F(SetupDialog, ScalesWithTheScreenAndEveryCaptionStaysWhole) {
    std::filesystem::create_directories(artifacts);
    testsupport::writeAll(ini(), "[Call]\nOne=1000\nTwo=2000\nThree=500\n");
    struct Density {
        const char* how; // "scale" or "xft"
        double scale;
    };
    // The X server's resources, which Qt reads its font resolution from, for as long as it lives.
    struct XResources {
        explicit XResources(const std::string& text) {
            x11::run("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER \"$(printf '" +
                     text + "')\"");
        }
        ~XResources() { x11::run("xprop -root -remove RESOURCE_MANAGER"); }
    };
    for (const Density density :
         {Density{"scale", 1.5}, Density{"scale", 2.0}, Density{"xft", 1.5}, Density{"xft", 2.0}}) {
        const std::string how = density.how, percent = std::to_string(int(density.scale * 100));
        SCOPED_TRACE(how + " " + percent + " %");
        auto o = options();
        std::optional<XResources> resources;
        if (how == "scale")
            o.env["QT_SCALE_FACTOR"] = std::to_string(density.scale);
        else
            resources.emplace("Xft.dpi:\\t" + std::to_string(int(96 * density.scale)));
        driver = std::make_unique<DriverProcess>(o);
        auto icon = dockedIcon();
        ASSERT_TRUE(icon) << driver->stderrText();
        x11::click(icon->id, 10, 10, 1, 2);
        auto shown = activeWindow(caption);
        ASSERT_TRUE(shown) << "the dialog did not open";
        const x11::Window d = x11::absolute(shown->id);
        EXPECT_NEAR(d.width, 450 * density.scale, 2);
        EXPECT_NEAR(d.height, 210 * density.scale, 2);
        const std::string picture =
            artifacts + "/setup-dialog-" + (how == "xft" ? "xft-" : "") + percent + "pct.png";
        x11::screenshot(picture, std::to_string(d.width) + "x" + std::to_string(d.height) + "+" +
                                     std::to_string(d.x) + "+" + std::to_string(d.y));
        const std::vector<std::string> words = {"Sound Setup", "Call",   "Sale",
                                                "Error",       "Cancel", "1,000"};
        const std::string text = x11::readTextShowing(d, words);
        for (const std::string& word : words)
            EXPECT_NE(text.find(word), std::string::npos) << word << " in:\n" << text;
        driver->signal(SIGTERM);
        EXPECT_EQ(driver->waitExit(), 0);
        driver.reset();
        ASSERT_TRUE(eventually([] { return !x11::insideOf("panel", testsupport::TrayTooltip); }));
    }
}

// What a screen reader finds over AT-SPI (the accessibility bus of a session bus of the test's
// own, the real driver's Qt bridge): every control of the dialog with a role and a name of its
// own, saying which signal and tone it belongs to.
TEST_F(SetupDialog, AScreenReaderFindsEveryControlByItsOwnName) {
    const testsupport::AccessibilityBus screenReader{dir};
    ASSERT_NO_FATAL_FAILURE(startForScreenReader(screenReader));
    const auto tree = screenReader.tree(testsupport::TrayTooltip, caption, [](const auto& nodes) {
        return std::any_of(nodes.begin(), nodes.end(),
                           [](const auto& n) { return n.name == "Cancel"; });
    });
    std::map<std::string, std::string> roles, holds; // name -> role, what it holds
    std::string listing;
    int controls = 0;
    for (const auto& node : tree) {
        listing += node.role + "\t" + node.name + "\t" + node.holds + "\n";
        holds[node.name] = node.holds;
        if (node.role != "spin button" && node.role != "push button" &&
            !node.name.ends_with("up-down"))
            continue;
        ++controls;
        EXPECT_FALSE(node.name.empty()) << "a " << node.role << " without a name";
        EXPECT_TRUE(roles.emplace(node.name, node.role).second)
            << "two controls named '" << node.name << "'";
    }
    EXPECT_EQ(controls, 9 + 9 * 3 + 3 + 1) << listing;
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front().role, "dialog") << listing;
    // each edit is a spin button: its value and range are the up-down's
    EXPECT_EQ(roles["Sale OK, tone 2, Hz"], "spin button") << listing;
    EXPECT_EQ(holds["Sale OK, tone 2, Hz"], "value=1 min=1 max=4000 text=1") << listing;
    EXPECT_EQ(roles["Error, tone 3, down"], "push button") << listing;
    EXPECT_EQ(roles["Test Call"], "push button") << listing;
}

// What the up-down writes for a text it cannot take stays the last valid position (the file gets
// 500 for 5000); once the user leaves the edit, it shows that, as a screen reader reads it.
TEST_F(SetupDialog, AnEditLeftWithATextItCannotTakeShowsWhatTheFileHolds) {
    const testsupport::AccessibilityBus screenReader{dir};
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n[Call]\nOne=1000\n");
    ASSERT_NO_FATAL_FAILURE(startForScreenReader(screenReader));
    struct Case {
        const char* keys; // typed into Call's first edit, which has the keyboard
        const char* file; // what [Call] One then holds, and the edit shows once left
    };
    for (const Case& c : {Case{"5 0 0 0", "500"}, Case{"a b c", "500"}, Case{"2 period 5", "2"},
                          Case{"1 2 x", "12"}, Case{"0", "12"}}) {
        SCOPED_TRACE(c.keys);
        x11::key(std::string("ctrl+a ") + c.keys);
        EXPECT_TRUE(fileHolds("Call", "One", c.file)) << readAll(ini());
        x11::key("Tab shift+Tab"); // leaves the edit, and comes back to it
        const std::string shows = "text=" + std::string(c.file);
        const auto tree = screenReader.tree(testsupport::TrayTooltip, caption, [&](const auto& t) {
            return std::any_of(t.begin(), t.end(), [&](const auto& n) {
                return n.name == "Call, tone 1, Hz" && n.holds.ends_with(shows);
            });
        });
        EXPECT_FALSE(tree.empty()) << "the edit does not show " << c.file;
    }
}

// By keyboard alone, from opening to closing: Tab visits edOne1, edTwo1, edThree1, btnTest1,
// edOne2, edTwo2, edThree2, edOne3, edTwo3, edthree3, btnTest2, btnTest3, BitBtn1: a number typed
// into each edit lands in its entry, Space on each Test button plays its row's signal, Space on
// Cancel hides the dialog.
TEST_F(SetupDialog, TabVisitsTheControlsInOrder) {
    startByKeyboard("[Main]\nEndprogram=0\n[Call]\nOne=1000\n[Sale]\nOne=1500\n[Error]\nOne=300\n");
    struct Stop {
        std::string section, key; // an edit's entry
        std::string tone;         // the first tone of the signal for a Test button
    };
    const std::vector<Stop> order = {
        {"Call", "One", ""},    {"Call", "Two", ""},     {"Call", "Three", ""},
        {"", "", "tone 994.3"}, {"Sale", "One", ""},     {"Sale", "Two", ""},
        {"Sale", "Three", ""},  {"Error", "One", ""},    {"Error", "Two", ""},
        {"Error", "Three", ""}, {"", "", "tone 1491.5"}, {"", "", "tone 298.3"}};
    int value = 11;
    for (const Stop& stop : order) {
        if (!stop.section.empty()) {
            const std::string digits = std::to_string(value++);
            x11::key(std::string("ctrl+a ") + digits[0] + " " + digits[1]);
            EXPECT_TRUE(fileHolds(stop.section, stop.key, digits))
                << stop.section << " " << stop.key << "\n"
                << readAll(ini());
        } else {
            const std::size_t from = driver->stderrLines().size();
            x11::key("space");
            EXPECT_TRUE(
                driver->waitForLine(std::regex(stop.tone + "$"), testsupport::Patience, from))
                << stop.tone;
            EXPECT_TRUE(driver->waitForLine(std::regex("tone off$"), testsupport::Patience, from));
        }
        x11::key("Tab");
    }
    EXPECT_TRUE(x11::viewable(dialog.id));
    x11::key("space"); // BitBtn1
    EXPECT_TRUE(eventually([&] { return !x11::viewable(dialog.id); }));
    EXPECT_NE(readAll(ini()).find("DoSale=0"), std::string::npos) << "each flag was cleared";
}

} // namespace
