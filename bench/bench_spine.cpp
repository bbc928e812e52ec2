// The polling spine's costs and timing, headless with the log output:
//   one idle poll's CPU time, in-process;
//   request written to first tone over BENCH_REQUESTS requests (default 200), written by rename
//   (as tillora-ctl does), in place (truncate, write, close, as Wine does), and by rename with
//   change events switched off (the 100 ms poll alone): median, p99, worst;
//   tone steps over 50 signals with `nproc` CPU-bound processes at the same nice level: p50, p99
//   and worst of each step (tone to tone, last tone to off), from the log's timestamps; as we are
//   and, where we are root, once more as an unprivileged user (the normal-priority fallback);
//   start-up: exec to the first poll, over 10 starts;
//   where Wine and the Windows build are there, the Windows driver under Wine (a prefix and an X
//   server of its own): request written by rename to first tone.
// Figures only; nothing is asserted.
#include "app/main_form.h"
#include "platform/gui/tray_shell.h"
#include "platform/profile/profile.h"
#include "platform/speaker/speaker_select.h"
#include "tests/support/driver_process.h"
#include "wine_desktop.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The benchmark's side of the profile file (the driver under test has its own).
platform::profile::Service& profileService() {
    static platform::profile::Service service;
    return service;
}

using Env = std::map<std::string, std::string>;
std::string dir, ini;
const std::string frequencies = "[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                                "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double idlePollMicroseconds() {
    auto silence = platform::openSpeaker("none");
    platform::TApplication app; // its loop never runs: the polls are the ones made here
    platform::profile::Service profile(dir);
    const auto noTray = platform::newDesktopShell(true);
    Main::TfrmMain form(Main::TFormContext{app, profile, *silence->bus, *noTray, *silence->timing});
    const int polls = 2000;
    const double before = cpuMs();
    for (int i = 0; i < polls; ++i)
        form.CheckCommands();
    return (cpuMs() - before) * 1000 / polls;
}

// Where set, the driver measured is the Windows build's, under Wine in this prefix (its profile
// file in the prefix's Windows directory).
std::string winePrefix, windowsDriver;

// The real driver, each line of its standard error stamped as it arrives.
struct Driver : testsupport::DriverProcess {
    explicit Driver(const Env& env, bool unprivileged = false)
        : DriverProcess(options(env, unprivileged),
                        winePrefix.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{windowsDriver}) {}
    static Options options(const Env& env, bool unprivileged) {
        Options o{dir, "log", env, unprivileged};
        o.stampLines = true;
        if (!winePrefix.empty()) {
            o.profileDir = "";
            o.program = "wine";
            o.env.insert({{"TILLORA_PROFILE_DIR", ""}, // the Windows directory
                          {"DISPLAY", std::getenv("DISPLAY")},
                          {"WINEPREFIX", winePrefix},
                          {"WINEDEBUG", "-all"},
                          {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        }
        return o;
    }
    bool waitFor(const char* text, std::chrono::milliseconds timeout) {
        return waitForLine(std::regex(text), timeout).has_value();
    }
    // Each signal's tone changes: {ms since the driver started, hz (0: off)}, and our clock's
    // time of the driver's start (a line arrives just after it was written, so the smallest
    // arrival-minus-stamp is that start).
    std::vector<std::vector<std::pair<double, double>>> signals(Clock::time_point& start) {
        static const std::regex tone(R"(^speaker: (\d+\.\d{3}) tone (off|\d+\.\d)$)");
        std::vector<std::pair<double, double>> changes;  // a change overtaken within 0.5 ms
        Clock::duration offset = Clock::duration::max(); // (the gate briefly restarting the
                                                         // old divisor) was never heard
        for (const auto& [arrival, line] : stampedLines()) {
            std::smatch m;
            if (!std::regex_match(line, m, tone))
                continue;
            const double ms = std::stod(m[1]);
            offset = std::min(offset, arrival.time_since_epoch() -
                                          std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double, std::milli>(ms)));
            const double hz = m[2] == "off" ? 0 : std::stod(m[2]);
            if (!changes.empty() && ms - changes.back().first < 0.5)
                changes.back() = {ms, hz};
            else
                changes.push_back({ms, hz});
        }
        std::vector<std::vector<std::pair<double, double>>> result;
        bool sounding = false;
        for (const auto& change : changes) {
            if (!sounding && change.second > 0)
                result.emplace_back();
            if (!result.empty())
                result.back().push_back(change);
            sounding = change.second > 0;
        }
        start = Clock::time_point(offset);
        return result;
    }
};

void writeProfile(const std::string& mainEntries) {
    std::ofstream(ini, std::ios::trunc) << "[Main]\nEndprogram=0\n" << mainEntries << frequencies;
}

void rewriteInPlace(const std::string& content) {
    const int fd = open(ini.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        std::exit(1);
    close(fd);
}

struct Spread {
    double p50, p99, worst;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {0, 0, 0};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

void latency(const char* name, const Env& env, const std::function<void()>& request, int requests) {
    writeProfile("");
    Driver driver(env);
    driver.waitFor("speaker output", winePrefix.empty() ? 5s : 60s);
    std::this_thread::sleep_for(winePrefix.empty() ? 300ms : 2s);
    std::vector<Clock::time_point> written;
    for (int i = 0; i < requests; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * (i % 5))); // any phase
        written.push_back(Clock::now());
        request();
        // the signal has played and its flag is clear
        const auto deadline = Clock::now() + 2s;
        while (profileService().getString("Main", "DoSale", "0", ini, 16) != "0" &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(300ms);
    Clock::time_point start;
    const auto signals = driver.signals(start);
    if (signals.size() != written.size()) {
        std::printf("%-40s %zu signals for %zu requests\n", name, signals.size(), written.size());
        return;
    }
    std::vector<double> ms;
    for (std::size_t i = 0; i < signals.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(
                         start +
                         std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double, std::milli>(signals[i].front().first)) -
                         written[i])
                         .count());
    const Spread s = spread(ms);
    std::printf("%-40s median %6.1f ms, p99 %6.1f ms, worst %6.1f ms (%d requests)\n", name, s.p50,
                s.p99, s.worst, requests);
}

void toneSteps(const char* name, bool unprivileged) {
    writeProfile("");
    if (unprivileged) {
        chmod(dir.c_str(), 0777);
        chmod(ini.c_str(), 0666);
    }
    Driver driver(Env{{"TILLORA_SPEAKER", "log"}}, unprivileged);
    driver.waitFor("speaker output", 5s);
    std::vector<pid_t> burners;
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            while (true)
                spin = spin + 1;
        }
        burners.push_back(pid);
    }
    for (int i = 0; i < 50; ++i) {
        profileService().writeString("Main", "DoSale", "1", ini);
        const auto deadline = Clock::now() + 3s;
        while (profileService().getString("Main", "DoSale", "0", ini, 16) != "0" &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * (i % 4)));
    }
    for (pid_t pid : burners) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(200ms);
    Clock::time_point start;
    std::vector<double> steps;
    for (const auto& changes : driver.signals(start))
        for (std::size_t k = 1; k < changes.size(); ++k)
            steps.push_back(changes[k].first - changes[k - 1].first);
    bool fallback = false;
    for (const auto& line : driver.stampedLines())
        fallback |= line.second.find("normal priority") != std::string::npos;
    const Spread s = spread(steps);
    std::printf("%-40s p50 %.2f ms, p99 %.2f ms, worst %.2f ms (%zu steps, %s priority)\n", name,
                s.p50, s.p99, s.worst, steps.size(), fallback ? "normal" : "real-time");
}

void startUp() {
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        writeProfile("DoSale=1\n");
        Driver driver(Env{{"TILLORA_SPEAKER", "log"}});
        driver.waitFor(" tone ", 5s);
        for (const auto& [arrival, line] : driver.stampedLines())
            if (line.find(" tone ") != std::string::npos) {
                ms.push_back(
                    std::chrono::duration<double, std::milli>(arrival - driver.started()).count());
                break;
            }
    }
    const Spread s = spread(ms);
    std::printf("%-40s median %6.1f ms, worst %6.1f ms (10 starts)\n",
                "start-up, exec to first poll (headless):", s.p50, s.worst);
}

// The Windows driver under Wine, where Wine and the Windows build are there: request to first
// tone, with the change notification and with the poll alone.
void wineLatency(const std::string& exe, int requests) {
    if (std::system("command -v wine >/dev/null") != 0 || !std::filesystem::exists(exe)) {
        std::printf("(no Windows driver under Wine: needs wine and make windows)\n");
        return;
    }
    const WineDesktop desktop(dir);
    if (!desktop.ready())
        return; // the X server or the prefix could not be made
    setenv("DISPLAY", desktop.display().c_str(), 1);
    winePrefix = desktop.prefix();
    windowsDriver = exe;
    ini = desktop.windowsDirectory() + "/Sonquel.Ini";
    const auto byRename = [] { profileService().writeString("Main", "DoSale", "1", ini); };
    latency("Windows driver under Wine, by rename:", {}, byRename, requests);
    latency("Windows driver under Wine, poll alone:", {{"TILLORA_NO_CHANGE_EVENTS", "1"}}, byRename,
            requests);
    unsetenv("DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    const int requests =
        std::getenv("BENCH_REQUESTS") ? std::atoi(std::getenv("BENCH_REQUESTS")) : 200;
    char dirTemplate[] = "/tmp/tillora-bench-XXXXXX";
    dir = mkdtemp(dirTemplate);
    ini = dir + "/Sonquel.Ini";
    setenv("TILLORA_PROFILE_DIR", dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    writeProfile("");
    {
        QApplication app(argc, argv);
        std::printf("%-40s %.1f us\n", "one idle poll (CPU):", idlePollMicroseconds());
    }
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    setenv("TILLORA_SPEAKER", "log", 1);

    const auto byRename = [] { profileService().writeString("Main", "DoSale", "1", ini); };
    const auto inPlace = [] { rewriteInPlace("[Main]\nEndprogram=0\nDoSale=1\n" + frequencies); };
    latency("request to first tone, by rename:", {}, byRename, requests);
    latency("request to first tone, in place:", {}, inPlace, requests);
    latency("request to first tone, no change events:", {{"TILLORA_NO_CHANGE_EVENTS", "1"}},
            byRename, requests);
    toneSteps("tone steps under load (log):", false);
    if (geteuid() == 0)
        toneSteps("tone steps under load, unprivileged:", true);
    startUp();
    wineLatency(std::filesystem::path(argv[0]).parent_path().parent_path() /
                    "windows-x86_64/tillora-sound.exe",
                requests);
    std::filesystem::remove_all(dir);
    return 0;
}
