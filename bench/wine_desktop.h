#pragma once

// A Windows desktop for the benchmarks: an X server of the tests' rig (no parts) and, on it, a
// fresh Wine prefix that plays through PulseAudio (PULSE_SERVER's server); both end with the
// object. Where Wine is missing nothing is started and ready() is false.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

class WineDesktop {
public:
    explicit WineDesktop(const std::string& dir) : rig_(dir + "/x"), prefix_(dir + "/prefix") {
        if (std::system("command -v wine >/dev/null") != 0 ||
            std::system((RigScript + " start " + rig_ + " >/dev/null").c_str()) != 0)
            return;
        started_ = true;
        std::getline(std::ifstream(rig_ + "/display"), display_);
        display_ = ":" + display_;
        const std::string env = shellEnv();
        ready_ =
            std::system((env + "wineboot -i >/dev/null 2>&1; " + env + "wineserver -w; " + env +
                         "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d pulse "
                         "/f >/dev/null 2>&1; " +
                         env + "wineserver -w")
                            .c_str()) == 0;
    }
    ~WineDesktop() {
        if (started_ &&
            std::system((shellEnv() + "wineserver -k 2>/dev/null; " + RigScript + " stop " + rig_)
                            .c_str()) != 0)
            std::printf("(the X server or the prefix's Wine server had ended)\n");
    }
    WineDesktop(const WineDesktop&) = delete;
    WineDesktop& operator=(const WineDesktop&) = delete;

    bool ready() const { return ready_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& display() const { return display_; } // ":N"
    // What a program under Wine in this prefix runs with.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"DISPLAY", display_},
                {"WINEPREFIX", prefix_},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    }
    std::string shellEnv() const {
        std::string line;
        for (const auto& [name, value] : env())
            line += name + "='" + value + "' ";
        return line;
    }
    std::string windowsDirectory() const { return prefix_ + "/drive_c/windows"; }

private:
    inline static const std::string RigScript = TILLORA_SOURCE_DIR "/tests/rigs/x11.sh";
    std::string rig_, prefix_, display_;
    bool started_ = false, ready_ = false;
};
