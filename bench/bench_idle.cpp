// The idle driver beside the floor of its job and a bare Qt tray program, run side by side on
// the same tray (bench/run-idle-bench.sh starts Xvfb and trayer) for BENCH_IDLE_SECONDS (60):
// CPU time from the threads' own run time (/proc/PID/task/*/schedstat; clock ticks are too coarse
// for this), context switches per second, resident memory, and the ratios. Also the driver's
// start-up on the tray: exec to its first poll (a request waiting in the file, to its first tone).
// Figures only; nothing is asserted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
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

struct Sample {
    double cpuMs = 0;
    double switches = 0;
};

// Summed over the process's threads.
Sample sample(pid_t pid) {
    Sample s;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + e->d_name;
        double runNs = 0;
        std::ifstream(task + "/schedstat") >> runNs;
        s.cpuMs += runNs / 1e6;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                s.switches += std::stod(line.substr(line.find(':') + 1));
    }
    if (d)
        closedir(d);
    return s;
}

double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& errFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* err = std::fopen(errFile.c_str(), "w");
        if (err)
            dup2(fileno(err), 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool fileHas(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(text) != std::string::npos;
}

} // namespace

int main(int, char** argv) {
    const auto bench = std::filesystem::path(argv[0]).parent_path();
    const std::string build = bench.parent_path();
    const int seconds =
        std::getenv("BENCH_IDLE_SECONDS") ? std::atoi(std::getenv("BENCH_IDLE_SECONDS")) : 60;
    char dirTemplate[] = "/tmp/tillora-idle-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string ini = dir + "/Sonquel.Ini";
    std::ofstream(ini)
        << "[Main]\nEndprogram=0\nDoSale=1\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";
    setenv("TILLORA_PROFILE_DIR", dir.c_str(), 1);
    setenv("TILLORA_SPEAKER", "log", 1);

    const std::string driverErr = dir + "/driver.err";
    const auto start = Clock::now();
    const pid_t driver = spawn({build + "/tillora-sound"}, driverErr);
    while (!fileHas(driverErr, " tone ") && Clock::now() - start < 10s)
        std::this_thread::sleep_for(500us);
    std::printf("%-34s %.1f ms\n", "start-up on a tray, exec to first poll:",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    setenv("TILLORA_SPEAKER", "none", 1); // (the driver has its output; the log would cost)

    const pid_t floor = spawn({bench.string() + "/reference_floor", ini}, "/dev/null");
    const pid_t tray = spawn({bench.string() + "/reference_tray"}, "/dev/null");
    std::this_thread::sleep_for(3s);
    const pid_t pids[3] = {driver, floor, tray};
    Sample before[3], after[3];
    for (int i = 0; i < 3; ++i)
        before[i] = sample(pids[i]);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (int i = 0; i < 3; ++i)
        after[i] = sample(pids[i]);
    const char* names[3] = {"tillora-sound", "floor (5 reads, 10/s)", "bare Qt tray, 100 ms timer"};
    double cpu[3], switches[3], rss[3];
    std::printf("over %d s, side by side:\n", seconds);
    for (int i = 0; i < 3; ++i) {
        cpu[i] = (after[i].cpuMs - before[i].cpuMs) / seconds;
        switches[i] = (after[i].switches - before[i].switches) / seconds;
        rss[i] = residentMb(pids[i]);
        std::printf("  %-28s %6.2f ms CPU/s  %6.1f switches/s  %6.1f MB resident\n", names[i],
                    cpu[i], switches[i], rss[i]);
    }
    std::printf("  driver CPU / floor: %.2fx (target <= 1.5)   driver RSS / bare Qt: %.2fx "
                "(target <= 1.1)   switches per idle poll: %.1f (target <= 3)\n",
                cpu[0] / cpu[1], rss[0] / rss[2], switches[0] / 10);
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
