// When the real driver answers and how it times its tones: a finished write wakes it at once,
// a half-done one never does, polling goes on without change events, and the real-time priority
// it takes for a signal is given back.
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;

namespace {

const std::string frequencies = "[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                                "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

// Rewrites the file in place as Wine does: truncate, (pause,) write, close.
void rewriteInPlace(const std::string& path, const std::string& content,
                    std::chrono::milliseconds pause = 0ms) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(pause);
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
}

class Timing : public testsupport::DriverTest {
protected:
    std::unique_ptr<DriverProcess> start(std::map<std::string, std::string> env = {}) {
        testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
        return startDriver(std::move(env));
    }
};

// With the periodic poll a minute away, only the change itself can wake the driver: the driver
// says which poll saw each request. (The first request may also meet the first poll, which a busy
// machine can run after the driver already answers.)
TEST_F(Timing, AFinishedWriteWakesTheDriverAtOnce) {
    auto d = start({{"TILLORA_POLL_INTERVAL_MS", "600000"}});
    ASSERT_EQ(ctl("sale"), 0);
    ASSERT_TRUE(
        d->waitForLine(std::regex("^played Sale.*; seen at (the file's change|the start)$")))
        << "by rename\n"
        << d->stderrText();
    ASSERT_TRUE(testsupport::eventually(
        [&] { return readAll(ini()).find("DoSale=0") != std::string::npos; }));
    rewriteInPlace(ini(), "[Main]\nEndprogram=0\nDoCall=1\n" + frequencies);
    EXPECT_TRUE(d->waitForLine(std::regex("^played Call.*; seen at the file's change$")))
        << "in place\n"
        << d->stderrText();
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

// A writer that truncates, then waits before it writes: the driver sees an empty file at every
// poll in between, and must neither end for a missing exit entry nor write anything built on it.
TEST_F(Timing, AWriterPausingBetweenTruncateAndWriteIsNeverActedOnHalfWay) {
    auto d = start();
    const std::string request = "[Main]\nEndprogram=0\nDoSale=1\n" + frequencies;
    const int requests = 12;
    for (int i = 0; i < requests; ++i) {
        rewriteInPlace(ini(), request, 120ms);
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience;
        while (readAll(ini()).find("DoSale=0") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(d->waitExit(100ms)) << d->stderrText();
    std::size_t played = 0;
    for (const auto& line : d->stderrLines())
        played += line.starts_with("played Sale");
    EXPECT_EQ(played, std::size_t(requests));
    EXPECT_NE(readAll(ini()).find(frequencies), std::string::npos) << readAll(ini());
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

// A writer that truncates and takes half a second to write: the empty file it leaves meanwhile is
// an exit request, which the driver obeys; its clearing write goes into the file the writer is
// still writing, so every byte the writer then writes is in the file.
TEST_F(Timing, ASlowInPlaceWriterLosesNothingToTheDriversWrite) {
    auto d = start();
    const std::string content = "[Main]\nEndprogram=0\nDoSale=1\n" + frequencies;
    rewriteInPlace(ini(), content, 500ms);
    EXPECT_EQ(d->waitExit(), 0) << "the empty file was an exit request\n" << d->stderrText();
    EXPECT_EQ(readAll(ini()), content) << "the writer's bytes, all of them";
}

TEST_F(Timing, WithoutChangeEventsRequestsAreServedByPolling) {
    auto d = start({{"TILLORA_NO_CHANGE_EVENTS", "1"}});
    EXPECT_EQ(ctl("error --wait=60"), 0) << d->stderrText();
}

// The scheduling policy of each of a process's threads (0: normal).
std::vector<int> policies(int pid) {
    std::vector<int> result;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i) {
        }
        result.push_back(std::atoi(field.c_str())); // field 41: policy
    }
    if (d)
        ::closedir(d);
    return result;
}

TEST_F(Timing, ASignalTakesARealtimePriorityAndGivesItBack) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a real-time priority without RealtimeKit needs root";
    auto d = start();
    ASSERT_EQ(ctl("sale"), 0);
    bool sawRealtime = false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience;
    while (!d->waitForLine(std::regex("^played Sale"), 0ms) &&
           std::chrono::steady_clock::now() < deadline) {
        for (int policy : policies(d->pid()))
            sawRealtime |= policy == SCHED_RR || policy == SCHED_FIFO;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(sawRealtime) << "a thread ran at a real-time priority while the signal played";
    const auto normal = [&] {
        const auto all = policies(d->pid());
        return std::all_of(all.begin(), all.end(), [](int p) { return p == SCHED_OTHER; });
    };
    EXPECT_TRUE(testsupport::eventually(normal, testsupport::Patience))
        << "back to normal after the signal";
    EXPECT_EQ(d->stderrText().find("normal priority"), std::string::npos) << d->stderrText();
}

// An account without the right to a real-time priority asks RealtimeKit on the system bus, as
// desktop audio does: a stand-in of the real daemon (on a system bus of the test's own, which every
// account may use) grants it, and the thread that times the tones runs at it while a signal plays.
TEST_F(Timing, WithoutTheRightItAsksRealtimeKitOnTheSystemBus) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the stand-in sets another account's threads: needs root";
    testsupport::writeAll(
        dir.file("bus.conf"),
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
        "busconfig.dtd\"><busconfig><type>system</type><listen>unix:path=" +
            dir.file("system_bus") +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/>"
            "</policy></busconfig>");
    const std::string address = "unix:path=" + dir.file("system_bus");
    ASSERT_EQ(testsupport::shell("dbus-daemon --config-file=" + dir.file("bus.conf") +
                                 " --fork --print-pid=4 4>" + dir.file("bus.pid")),
              0);
    const std::string calls = dir.file("calls");
    testsupport::shell("DBUS_SYSTEM_BUS_ADDRESS=" + address +
                       " setsid " TILLORA_SOURCE_DIR "/tests/rigs/realtimekit.py " + calls +
                       " </dev/null >" + dir.file("kit.log") + " 2>&1 & echo $! >" +
                       dir.file("kit.pid"));
    const bool ready =
        testsupport::eventually([&] { return std::filesystem::exists(calls + ".ready"); });
    const auto stop = [&] {
        testsupport::shell("kill $(cat " + dir.file("kit.pid") + ") $(cat " + dir.file("bus.pid") +
                           ") 2>/dev/null");
    };
    if (!ready) {
        stop();
        FAIL() << "the stand-in did not start: " << readAll(dir.file("kit.log"));
    }
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(ini().c_str(), 0666);
    ::chmod(dir.file("system_bus").c_str(), 0666);
    {
        DriverProcess d(DriverProcess::Options{dir.path().string(),
                                               "log",
                                               {{"DBUS_SYSTEM_BUS_ADDRESS", address}},
                                               /*unprivileged=*/true});
        ASSERT_TRUE(d.waitUntilServing()) << d.stderrText();
        ASSERT_EQ(ctl("sale"), 0);
        bool sawRealtime = false;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!d.waitForLine(std::regex("^played Sale"), 0ms) &&
               std::chrono::steady_clock::now() < deadline) {
            for (int policy : policies(d.pid()))
                sawRealtime |= policy == SCHED_RR;
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(sawRealtime)
            << "a thread ran at RealtimeKit's priority while the signal played";
        EXPECT_EQ(d.stderrText().find("normal priority"), std::string::npos) << d.stderrText();
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(), 0);
    }
    stop();
    std::istringstream lines(readAll(calls));
    std::size_t asked = 0;
    for (std::string line; std::getline(lines, line); ++asked)
        EXPECT_TRUE(line.ends_with(" 10")) << "within the daemon's default limit: " << line;
    EXPECT_GE(asked, 2u) << "once at start-up, then for the signal";
}

} // namespace
