#pragma once

#include <optional>
#include <string>
#include <vector>

// Driving a real X server from tests through xwininfo, xdotool and ImageMagick, each call bounded
// by a timeout (an X query on a vanished window can wait forever).
namespace testsupport::x11 {

// The display of the x11 rig started for this test run (":N"), read from DIR/display.
std::string rigDisplay(const std::string& rigDir);

// Runs a shell command under `timeout`; its standard output.
std::string run(const std::string& command, int seconds = 30);

struct Window {
    std::string id;   // 0x...
    std::string name; // WM_NAME, "" when it has none
    int width = 0, height = 0, x = 0, y = 0;
    int depth = 0; // 0 for a top-level window, 1 for its children, ...
};

// Every window under the root, parent before children, as `xwininfo -root -tree` lists them.
std::vector<Window> tree();
bool viewable(const std::string& id);
// Viewable windows whose name is exactly `name`.
std::vector<Window> shown(const std::string& name);

// The first window named `client` inside the window named `host` (a tray's icons).
std::optional<Window> insideOf(const std::string& host, const std::string& client);

void click(const std::string& window, int x, int y, int button, int repeat = 1);
void key(const std::string& keys);
void screenshot(const std::string& file, const std::string& crop = "");

} // namespace testsupport::x11

namespace testsupport::x11 {

// The text in part of the screen, read by OCR from an enlarged screenshot.
std::string readText(const Window& area, const std::string& keepAs = "");
// The same, read again while the window may still be drawing itself, until the text holds every
// one of `words` (as OCR reads: without regard to case, blanks, or "I" read as "l") or the
// patience runs out; the last reading.
std::string readTextShowing(const Window& area, const std::vector<std::string>& words,
                            const std::string& keepAs = "");

} // namespace testsupport::x11

namespace testsupport::x11 {

// The centre of the dark pixels (sum of R, G, B below `threshold`) in an area of the screen:
// where an icon without a window of its own is drawn. nullopt when there are none.
std::optional<std::pair<int, int>> darkSpot(const Window& area, int threshold = 200);

// How many strongly red pixels an area of the screen shows (an emblem of warning).
int redPixels(const Window& area);

} // namespace testsupport::x11

namespace testsupport::x11 {

// A window's position on the screen and its size.
Window absolute(const std::string& id);
// The window manager's client list (_NET_CLIENT_LIST), as 0x... ids.
std::vector<std::string> clientList();
// A window property as xprop prints it.
std::string property(const std::string& id, const std::string& name);
// The window manager's active window (_NET_ACTIVE_WINDOW) as 0x..., "" for none.
std::string activeWindow();

} // namespace testsupport::x11

#include <map>

namespace testsupport::x11 {

// The environment for the driver on a rig's display: its own runtime directory, and the given
// session bus (none: Qt then uses the XEmbed tray).
std::map<std::string, std::string> desktopEnvironment(const std::string& rigDir,
                                                      const std::string& sessionBus = "");

} // namespace testsupport::x11
