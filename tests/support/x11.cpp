/*
 * Asks an X server questions and drives it by running command-line tools and parsing what they
 * print. Tool calls pass through run(), which sets the time limit and keeps just the output, so a
 * failed tool shows up as an empty or zero result, not as an error. Window queries read xwininfo
 * and xprop; picture functions take a cropped screenshot and turn it into OCR text or pixel
 * values. No window state is kept between calls: an answer is a snapshot that the next call may
 * contradict.
 */
#include "x11.h"

#include "eventually.h"
#include "process.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace testsupport::x11 {

std::string rigDisplay(const std::string& rigDir) {
    std::ifstream in(rigDir + "/display");
    std::string number;
    in >> number;
    return number.empty() ? "" : ":" + number;
}

std::string run(const std::string& command, int seconds) {
    return shellOutput("timeout " + std::to_string(seconds) + " " + command, false).output;
}

std::vector<Window> tree() {
    // Groups: indentation, id, name, width, height, then the offset inside the parent. The
    // trailing `\s+\+` requires the absolute position to follow but does not capture it, so x and
    // y here are relative; absolute() gives screen coordinates. A window without a name leaves
    // group 3 unmatched, which reads as "".
    static const std::regex line(
        R"re(^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+)re");
    std::vector<Window> windows;
    std::istringstream in(run("xwininfo -root -tree"));
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        Window w;
        // xwininfo indents top-level windows by 5 blanks and each level below by 3 more: 5 gives
        // 0, 8 gives 1, 11 gives 2.
        w.depth = int(m[1].length() - 5) / 3;
        w.id = m[2];
        w.name = m[3];
        w.width = std::stoi(m[4]);
        w.height = std::stoi(m[5]);
        w.x = std::stoi(m[6]);
        w.y = std::stoi(m[7]);
        windows.push_back(w);
    }
    return windows;
}

// False as well for a window that has vanished, since the phrase is then missing from the output.
bool viewable(const std::string& id) {
    return run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

std::vector<Window> shown(const std::string& name) {
    std::vector<Window> out;
    for (const auto& w : tree())
        if (w.name == name && viewable(w.id))
            out.push_back(w);
    return out;
}

std::optional<Window> insideOf(const std::string& host, const std::string& client) {
    int hostDepth = -1; // a window manager may have reparented the host
    for (const auto& w : tree()) {
        // Relies on parents being listed before their children: a window no deeper than the host
        // ends the host's subtree. With the host at depth 1, windows at 2 and more are inside, and
        // the next one at 1 closes it. This comes before the name test so that the closing window
        // can itself be a host.
        if (hostDepth >= 0 && w.depth <= hostDepth)
            hostDepth = -1;
        if (hostDepth < 0 && w.name == host)
            hostDepth = w.depth;
        else if (hostDepth >= 0 && (w.name == client || w.name.starts_with(client + ":")))
            return w; // a tooltip may say more after the name
    }
    return std::nullopt;
}

// x and y count from the window's own corner. Repeated clicks come 120 ms apart.
void click(const std::string& window, int x, int y, int button, int repeat) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " click --repeat " + std::to_string(repeat) + " --delay 120 " + std::to_string(button));
}

// Names no window, so the keys go to whichever one has the keyboard focus.
void key(const std::string& keys) {
    run("xdotool key --delay 50 " + keys);
}

void screenshot(const std::string& file, const std::string& crop) {
    run("/usr/bin/import -window root " + (crop.empty() ? "" : "-crop " + crop + " ") + file, 60);
}

} // namespace testsupport::x11

namespace testsupport::x11 {

// The area is cropped from the root window, so its x and y must be screen coordinates, as
// absolute() returns them. A screenshot named by `keepAs` stays on disk; the enlarged copy is
// removed either way.
std::string readText(const Window& area, const std::string& keepAs) {
    const std::string shot = keepAs.empty() ? "/tmp/tillora-ocr-" + area.id + ".png" : keepAs;
    screenshot(shot, std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                         std::to_string(area.x) + "+" + std::to_string(area.y));
    const std::string big = shot + ".ocr.png";
    run("/usr/bin/convert " + shot + " -scale 200% -bordercolor white -border 20 " + big, 60);
    std::string text = run("tesseract " + big + " - --psm 6", 60);
    std::remove(big.c_str());
    if (keepAs.empty())
        std::remove(shot.c_str());
    return text;
}

std::string readTextShowing(const Window& area, const std::vector<std::string>& words,
                            const std::string& keepAs) {
    // OCR's quirks: a mnemonic's underline turns a capital small, "I" comes out as "l" or "|",
    // and spaces come and go around full stops
    const auto plain = [](const std::string& s) {
        // Applied to the reading and to the wanted word alike, so both fold the same way: "Fill
        // All" and "FiII A|l" become "fiiiaii".
        std::string out;
        for (char c : s) {
            // The cast matters: tolower is undefined for negative values, which bytes of UTF-8
            // text can be.
            c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!std::isspace(static_cast<unsigned char>(c)))
                out += c == 'l' || c == '|' ? 'i' : c;
        }
        return out;
    };
    std::string text;
    // The outcome of the wait is not reported; a caller must look into the returned text to know
    // whether the words came.
    eventually([&] {
        text = readText(area, keepAs);
        return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return plain(text).find(plain(word)) != std::string::npos;
        });
    });
    return text;
}

} // namespace testsupport::x11

namespace testsupport::x11 {

namespace {

// Each pixel of an area of the screen: its place and colour.
template <class Each> void eachPixel(const Window& area, Each each) {
    // The process id keeps tests running in parallel from overwriting each other's picture.
    const std::string shot = "/tmp/tillora-spot-" + std::to_string(::getpid()) + ".png";
    screenshot(shot, std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                         std::to_string(area.x) + "+" + std::to_string(area.y));
    // ImageMagick's text form: "x,y: (r,g,b)  #RRGGBB  srgb(...)" a pixel a line
    std::istringstream pixels(run("/usr/bin/convert " + shot + " txt:-", 20));
    std::remove(shot.c_str());
    // Lines of another form, such as the header, are skipped. The places count from the area's
    // corner, not the screen's.
    static const std::regex pixel(R"(^(\d+),(\d+): \((\d+),(\d+),(\d+))");
    for (std::string line; std::getline(pixels, line);) {
        std::smatch m;
        if (std::regex_search(line, m, pixel))
            each(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                 std::stoi(m[5]));
    }
}

} // namespace

int redPixels(const Window& area) {
    int red = 0;
    // The comparison adds 1 or 0: (200,40,40) counts, (200,120,40) does not.
    eachPixel(area, [&](int, int, int r, int g, int b) { red += r > 170 && g < 100 && b < 100; });
    return red;
}

std::optional<std::pair<int, int>> darkSpot(const Window& area, int threshold) {
    // Starts inside out, so the first dark pixel sets all four bounds; maxX still at -1 means
    // there was none.
    int minX = area.width, maxX = -1, minY = area.height, maxY = -1;
    eachPixel(area, [&](int x, int y, int r, int g, int b) {
        if (r + g + b >= threshold)
            return;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    });
    if (maxX < 0)
        return std::nullopt;
    // The centre of the bounding box, moved to screen coordinates: dark columns 4 to 11 in an area
    // at x = 100 give 100 + 7 = 107.
    return std::pair{area.x + (minX + maxX) / 2, area.y + (minY + maxY) / 2};
}

} // namespace testsupport::x11

namespace testsupport::x11 {

// Fills in the id, place and size; name and depth keep their defaults.
Window absolute(const std::string& id) {
    Window w;
    w.id = id;
    const std::string info = run("xwininfo -id " + id);
    // A field that is not printed reads as 0, so a vanished window comes back with no size. The
    // search respects case, which keeps "Width" from matching "Border width".
    auto field = [&](const std::string& name) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(name + R"(:\s+(-?\d+))")) ? std::stoi(m[1])
                                                                               : 0;
    };
    w.x = field("Absolute upper-left X");
    w.y = field("Absolute upper-left Y");
    w.width = field("Width");
    w.height = field("Height");
    return w;
}

// Empty when the property is not set, as xprop's message then holds no id.
std::vector<std::string> clientList() {
    std::vector<std::string> ids;
    const std::string text = run("xprop -root _NET_CLIENT_LIST");
    static const std::regex id("0x[0-9a-f]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
         ++it)
        ids.push_back(it->str());
    return ids;
}

std::string property(const std::string& id, const std::string& name) {
    return run("xprop -id " + id + " " + name);
}

std::string activeWindow() {
    const std::string text = run("xprop -root _NET_ACTIVE_WINDOW");
    static const std::regex id("0x[0-9a-f]+");
    std::smatch m;
    // 0x0 is how a window manager says that no window is active. Other ids are spelled as in
    // tree(), so they can be compared as strings.
    return std::regex_search(text, m, id) && m.str() != "0x0" ? m.str() : "";
}

} // namespace testsupport::x11

namespace testsupport::x11 {

std::map<std::string, std::string> desktopEnvironment(const std::string& rigDir,
                                                      const std::string& sessionBus) {
    // Without a session bus the variable is still set, to a socket path inside the rig.
    return {{"DISPLAY", rigDisplay(rigDir)},
            {"XDG_RUNTIME_DIR", rigDir + "/runtime"},
            {"DBUS_SESSION_BUS_ADDRESS",
             sessionBus.empty() ? "unix:path=" + rigDir + "/no-bus" : sessionBus}};
}

} // namespace testsupport::x11
