#pragma once

#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// The real driver on a rig's display with the rig's desktop environment and a private profile
// directory; ended with SIGTERM after the test. The rig is the x11 one (trayer and openbox under
// Xvfb) of the test executable (TILLORA_X11_RIG) unless the test names another; the xfce rig's
// session bus goes to the driver and the test.
class X11DriverTest : public testing::Test {
protected:
    explicit X11DriverTest(std::string rigDir = TILLORA_X11_RIG) : rig(std::move(rigDir)) {}

    const std::string rig;
    TempDir dir;
    std::unique_ptr<DriverProcess> driver;

    void SetUp() override {
        const std::string display = x11::rigDisplay(rig);
        ASSERT_FALSE(display.empty()) << "the rig " << rig << " is not running";
        ::setenv("DISPLAY", display.c_str(), 1);
        if (const std::string bus = sessionBus(); !bus.empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
    void TearDown() override {
        if (driver) {
            driver->signal(SIGTERM);
            driver->waitExit();
        }
    }

    std::string ini() const { return dir.file("Sonquel.Ini"); }
    // The rig's private session bus, where it has one.
    std::string sessionBus() const {
        std::ifstream in(rig + "/bus");
        std::string address;
        std::getline(in, address);
        return address;
    }
    DriverProcess::Options options(bool unprivileged = false) const {
        return {dir.path().string(), "log", x11::desktopEnvironment(rig, sessionBus()),
                unprivileged};
    }
    // Starts the driver; its icon once the tray has docked and shown it.
    std::optional<x11::Window> startDocked() {
        driver = std::make_unique<DriverProcess>(options());
        return dockedIcon();
    }
    // The driver's icon, once it is in the tray and shown there (a click before that is lost).
    static std::optional<x11::Window> dockedIcon() {
        return eventually([]() -> std::optional<x11::Window> {
            auto icon = x11::insideOf("panel", testsupport::TrayTooltip);
            return icon && x11::viewable(icon->id) ? icon : std::nullopt;
        });
    }
    // The window named `name` once the window manager has made it the active window, which has
    // the keyboard.
    static std::optional<x11::Window> activeWindow(const std::string& name) {
        return eventually([&]() -> std::optional<x11::Window> {
            const auto windows = x11::shown(name);
            if (windows.empty() || x11::activeWindow() != windows.front().id)
                return std::nullopt;
            return windows.front();
        });
    }
};

} // namespace testsupport
