// Starts, restarts and ends of the real driver: a start right after an exit request, the same
// directory under another spelling, a signal during start-up, closed or dead standard outputs.
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::shell;
using testsupport::TempDir;

namespace {

const std::string ctl = testsupport::program("tillora-ctl");
const std::string sale = "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

std::unique_ptr<DriverProcess> startDriver(const std::string& dir) {
    auto d = std::make_unique<DriverProcess>(DriverProcess::Options{dir, "log", {}, false});
    EXPECT_TRUE(d->waitUntilServing()) << d->stderrText();
    return d;
}

// The driver's environment without a display, on the log output, for directory `d`.
std::map<std::string, std::string> headless(const std::string& d) {
    return {{"TILLORA_PROFILE_DIR", d},
            {"TILLORA_SPEAKER", "log"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

// Serves a request: the proof that a driver runs and polls.
void expectServes(DriverProcess& d, const std::string& dir) {
    const std::size_t from = d.stderrLines().size();
    ASSERT_EQ(shell("TILLORA_PROFILE_DIR=" + dir + " " + ctl + " sale"), 0);
    EXPECT_TRUE(d.waitForLine(std::regex("tone off$"), testsupport::Patience, from))
        << d.stderrText();
}

// A program that changes its frequencies ends the driver and starts it again at once.
TEST(Lifecycle, AStartRightAfterAnExitRequestLeavesExactlyOneDriver) {
    TempDir dir;
    const std::string d = dir.path().string();
    testsupport::writeAll(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\n" + sale);
    auto running = startDriver(d);
    expectServes(*running, d);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(shell("TILLORA_PROFILE_DIR=" + d + " " + ctl + " exit"), 0);
        auto next = std::make_unique<DriverProcess>(DriverProcess::Options{d, "log", {}, false});
        EXPECT_EQ(running->waitExit(testsupport::Patience), 0) << running->stderrText();
        ASSERT_TRUE(next->waitUntilServing(testsupport::Patience)) << next->stderrText();
        EXPECT_FALSE(next->waitExit(200ms)) << next->stderrText();
        expectServes(*next, d);
        running = std::move(next);
    }
    running->signal(SIGTERM);
    EXPECT_EQ(running->waitExit(), 0);
}

TEST(Lifecycle, AnotherSpellingOfTheDirectoryIsTheSameDriver) {
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string link = d + "-link";
    std::filesystem::create_directory_symlink(d, link);
    auto first = startDriver(d);
    for (const std::string& spelling : {d + "/", d + "/.", link}) {
        DriverProcess second({spelling, "log", {}, false});
        // The first one runs headless: it cannot show its dialog, and the second says so.
        EXPECT_EQ(second.waitExit(testsupport::Patience), 3) << spelling;
        EXPECT_NE(second.stderrText().find("already running for " + spelling), std::string::npos)
            << spelling << ": " << second.stderrText();
    }
    std::filesystem::remove(link);
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(), 0);
}

// Under a Type=notify unit, systemd learns from READY=1 that the driver's loop runs; the request
// waiting in the file is then played.
TEST(Lifecycle, SystemdIsToldOnceTheDriverServes) {
    TempDir dir;
    const std::string socketPath = dir.file("notify");
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    testsupport::writeAll(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\nDoSale=1\n" + sale);
    DriverProcess d({dir.path().string(), "log", {{"NOTIFY_SOCKET", socketPath}}, false});
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 8000), 1) << "no notification: " << d.stderrText();
    char message[256] = {};
    ASSERT_GT(::recv(listener, message, sizeof message - 1, 0), 0);
    EXPECT_EQ(std::string(message), "READY=1");
    EXPECT_TRUE(d.waitForLine(std::regex("played Sale"), testsupport::Patience)) << d.stderrText();
    ::close(listener);
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(), 0);
}

// Whether SIGTERM is blocked in the process, or handled: its status line's masks.
bool blocksSigterm(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long bit = 1ul << (SIGTERM - 1);
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:"))
            if (std::stoul(line.substr(7), nullptr, 16) & bit)
                return true;
    return false;
}

TEST(Lifecycle, SigtermAtAnyMomentOfStartUpEndsWithStatus0) {
    for (int delayMs : {0, 1, 2, 4, 7, 10, 15, 25, 40}) {
        TempDir dir;
        DriverProcess d({dir.path().string(), "log", {}, false});
        // From the moment the program's own first lines have run (the launcher blocks the
        // signals), not while the test's fork still execs it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!blocksSigterm(d.pid()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50us);
        ASSERT_TRUE(blocksSigterm(d.pid())) << "the launcher's first lines ran within 5 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(), 0) << "SIGTERM after " << delayMs << " ms: " << d.stderrText();
    }
}

// A driver started with its standard descriptors closed (a launcher or unit that closes them), or
// whose standard error is a pipe nobody reads any more, serves like any other: before, the
// pipe it makes for signals took numbers 1 and 2 and read its own start-up lines as SIGTERM, and
// the first "played" line into the dead pipe killed it.
TEST(Lifecycle, ClosedOrDeadStandardOutputsDoNotStopTheDriver) {
    TempDir dir;
    const std::string d = dir.path().string();
    testsupport::writeAll(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\n" + sale);
    const auto tool = [&](const std::string& args) {
        return shell("TILLORA_PROFILE_DIR=" + d + " " + ctl + " " + args + " >/dev/null 2>&1");
    };
    struct Case {
        const char* what;
        std::vector<int> closed;
        bool deadPipe;
    };
    for (const Case& c :
         {Case{"standard output and error closed", {1, 2}, false},
          Case{"all three closed", {0, 1, 2}, false}, Case{"standard error closed", {2}, false},
          Case{"standard error a pipe without reader", {}, true}}) {
        SCOPED_TRACE(c.what);
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(::pipe(pipeFds), 0);
        testsupport::Launch launch{{testsupport::program("tillora-sound")}, headless(d)};
        launch.err = pipeFds[1];
        launch.closed = {pipeFds[0], pipeFds[1]};
        launch.closed.insert(launch.closed.end(), c.closed.begin(), c.closed.end());
        const pid_t pid = testsupport::start(launch);
        ::close(pipeFds[1]);
        if (c.deadPipe)
            ::close(pipeFds[0]);
        EXPECT_TRUE(testsupport::eventually([&] { return tool("status") == 0; })) << "serves";
        EXPECT_EQ(tool("sale --wait=60"), 0) << "plays";
        EXPECT_EQ(tool("status"), 0) << "and goes on";
        EXPECT_EQ(tool("exit"), 0);
        EXPECT_EQ(testsupport::waitChild(pid), 0);
        if (!c.deadPipe)
            ::close(pipeFds[0]);
    }
}

// A hard open-file limit too low for the driver ends it at start with what to raise, instead of
// crashing inside the toolkit (12: abort; 16-20: SIGTRAP) or going deaf after one signal (24).
TEST(Lifecycle, ATooLowOpenFileLimitIsSaidAndEndsWithStatus1) {
    TempDir dir;
    const std::string d = dir.path().string();
    testsupport::writeAll(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\n" + sale);
    for (int limit : {12, 20, 24, 63}) {
        SCOPED_TRACE(limit);
        const auto run = testsupport::shellOutput(
            "ulimit -n " + std::to_string(limit) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
            "TILLORA_PROFILE_DIR=" + d + " TILLORA_SPEAKER=log timeout 10 " +
            testsupport::program("tillora-sound"));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("the open-file limit is " + std::to_string(limit) +
                                  ", below the 64 this program needs"),
                  std::string::npos)
            << run.output;
    }
    // At the least it takes, it serves for good.
    testsupport::Launch launch{{testsupport::program("tillora-sound")}, headless(d)};
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    launch.err = devnull;
    launch.prepare = [] {
        const rlimit limit{64, 64};
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    const pid_t pid = testsupport::start(launch);
    ::close(devnull);
    const auto tool = [&](const std::string& args) {
        return shell("TILLORA_PROFILE_DIR=" + d + " " + ctl + " " + args + " >/dev/null 2>&1");
    };
    EXPECT_TRUE(testsupport::eventually([&] { return tool("status") == 0; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tool("sale --wait=60"), 0) << i;
    EXPECT_EQ(tool("exit"), 0);
    EXPECT_EQ(testsupport::waitChild(pid), 0);
}

// The guard against a second driver holds whatever runtime directory each was started with (a
// shell with another XDG_RUNTIME_DIR, a service and a desktop session): two would play every
// signal twice.
TEST(Lifecycle, ASecondDriverWithAnotherRuntimeDirectoryIsRefused) {
    TempDir dir, runtimeA, runtimeB;
    const std::string d = dir.path().string();
    testsupport::writeAll(dir.file("Sonquel.Ini"), "[Main]\nEndprogram=0\n" + sale);
    std::filesystem::permissions(runtimeA.path(), std::filesystem::perms(0700));
    std::filesystem::permissions(runtimeB.path(), std::filesystem::perms(0700));
    DriverProcess first({d, "log", {{"XDG_RUNTIME_DIR", runtimeA.path().string()}}, false});
    ASSERT_TRUE(first.waitUntilServing()) << first.stderrText();
    DriverProcess second({d, "log", {{"XDG_RUNTIME_DIR", runtimeB.path().string()}}, false});
    EXPECT_EQ(second.waitExit(testsupport::Patience), 3) << second.stderrText();
    EXPECT_NE(second.stderrText().find("another driver of this account serves " + d + " (pid " +
                                       std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.stderrText();
    expectServes(first, d);
    ASSERT_EQ(shell("TILLORA_PROFILE_DIR=" + d + " " + ctl + " exit"), 0);
    EXPECT_EQ(first.waitExit(testsupport::Patience), 0);
    // Once it has ended, a driver of the other runtime directory takes over.
    DriverProcess third({d, "log", {{"XDG_RUNTIME_DIR", runtimeB.path().string()}}, false});
    EXPECT_TRUE(third.waitUntilServing()) << third.stderrText();
    third.signal(SIGTERM);
    EXPECT_EQ(third.waitExit(testsupport::Patience), 0);
}

} // namespace
