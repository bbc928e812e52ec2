// The polling spine's costs: one idle poll in-process; the running driver's CPU time and memory
// while idle; and the time from a request written to the file to its first tone, read from the
// log output's timestamps.
#include "app/main_form.h"
#include "platform/portbus.h"
#include "platform/profile.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double idlePollMicroseconds() {
    Main::TfrmMain form;
    const int polls = 2000;
    const double before = cpuMs();
    for (int i = 0; i < polls; ++i)
        form.CheckCommands();
    return (cpuMs() - before) * 1000 / polls;
}

double processCpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The driver with its standard error on a pipe; each line is stamped as it arrives.
struct Driver {
    pid_t pid = -1;
    int err = -1;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::thread reader;

    explicit Driver(const std::string& exe) {
        int fds[2];
        if (pipe(fds) != 0)
            std::exit(1);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        err = fds[0];
        reader = std::thread([this] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = read(err, buf, sizeof buf)) > 0) {
                const auto now = Clock::now();
                pending.append(buf, std::size_t(n));
                std::size_t at;
                std::lock_guard lock(mutex);
                while ((at = pending.find('\n')) != std::string::npos) {
                    lines.push_back({now, pending.substr(0, at)});
                    pending.erase(0, at + 1);
                }
            }
        });
    }
    ~Driver() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        reader.join();
        close(err);
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::string exe =
        std::filesystem::path(argv[0]).parent_path().parent_path() / "tillora-sound";
    const int idleSeconds =
        std::getenv("BENCH_IDLE_SECONDS") ? std::atoi(std::getenv("BENCH_IDLE_SECONDS")) : 60;
    char dirTemplate[] = "/tmp/tillora-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    setenv("TILLORA_PROFILE_DIR", dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string ini = dir + "/Sonquel.Ini";
    std::ofstream(ini) << "[Main]\nEndprogram=0\n[Sale]\nOne=1000\nTwo=2000\nThree=500\n";

    {
        QApplication app(argc, argv);
        std::printf("one idle poll (CPU):             %.1f us\n", idlePollMicroseconds());
    }

    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    setenv("TILLORA_SPEAKER", "log", 1);
    Driver driver(exe);
    std::this_thread::sleep_for(2s);
    const double cpu0 = processCpuMs(driver.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu1 = processCpuMs(driver.pid);
    std::printf("idle driver over %d s:           %.2f ms CPU per second, %.1f MB resident\n",
                idleSeconds, (cpu1 - cpu0) / idleSeconds, residentMb(driver.pid));

    std::vector<Clock::time_point> written;
    for (int i = 0; i < 50; ++i) {
        written.push_back(Clock::now());
        platform::profile::writeString("Main", "DoSale", "1", ini);
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * (i % 7)));
    }
    std::this_thread::sleep_for(500ms);

    // Calibrate the log's clock (ms since the driver started) against ours: a line arrives just
    // after it was written, so the smallest arrival-minus-stamp is the driver's start.
    static const std::regex stamped(R"(^speaker: (\d+\.\d{3}) (.*)$)");
    std::vector<std::pair<Clock::time_point, double>> tones; // arrival, stamp of each first tone
    Clock::duration start = Clock::duration::max();
    {
        std::lock_guard lock(driver.mutex);
        double lastOff = -1e9;
        bool sounding = false;
        for (const auto& [arrival, line] : driver.lines) {
            std::smatch m;
            if (!std::regex_match(line, m, stamped))
                continue;
            const double ms = std::stod(m[1]);
            start = std::min(start, arrival.time_since_epoch() -
                                        std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(ms)));
            const std::string what = m[2];
            // a signal starts with a tone after silence; the gate briefly restarting the old
            // divisor within a signal's setter is no silence
            if (what == "tone off") {
                sounding = false, lastOff = ms;
            } else if (what.rfind("tone ", 0) == 0) {
                if (!sounding && ms - lastOff > 1.0)
                    tones.push_back({arrival, ms});
                sounding = true;
            }
        }
    }
    if (tones.size() != written.size()) {
        std::printf("found %zu signals for %zu requests\n", tones.size(), written.size());
        return 1;
    }
    std::vector<double> latency;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const auto toneAt = Clock::time_point(start) +
                            std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double, std::milli>(tones[i].second));
        latency.push_back(std::chrono::duration<double, std::milli>(toneAt - written[i]).count());
    }
    std::sort(latency.begin(), latency.end());
    std::printf("request written to first tone:   median %.1f ms, worst %.1f ms (%zu requests)\n",
                latency[latency.size() / 2], latency.back(), latency.size());
    std::filesystem::remove_all(dir);
    return 0;
}
