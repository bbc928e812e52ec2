// An account outside the profile directory's group (nobody) tries to stop, block or fake the real
// driver through its names and sockets: it takes names first, floods the driver with idle
// connections, and answers status questions in its place. Runs as root (skipped otherwise), with
// the outsider a real second account.
#include "platform/instance/channel.h"
#include "tests/support/accounts.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::shellOutput;

namespace {

const std::string ctlPath = TILLORA_BUILD_DIR "/tillora-ctl";

// Binds and listens on an abstract name; with `full`, the listener's queue is filled at once, so
// that every later connect is refused, and nothing is ever accepted.
bool squat(const std::string& name, bool full) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(sizeof(sa_family_t) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, full ? 0 : 128) != 0)
        return false;
    for (int i = 0; full && i < 4; ++i) {
        const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        [[maybe_unused]] int rc = ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
    }
    return true;
}

// The abstract status names in use for a directory.
std::vector<std::string> statusNames(const std::string& directory) {
    const std::string wanted = " @" + platform::instance::statusPrefix(directory);
    std::vector<std::string> names;
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);)
        if (const auto at = line.find(wanted); at != std::string::npos)
            names.push_back(line.substr(at + 2));
    return names;
}

class Outsider : public testsupport::DriverTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as a second account";
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    }
    const testsupport::Account outsider = testsupport::outsider();
    std::string status() const {
        return "TILLORA_PROFILE_DIR=" + dir.path().string() + " timeout 10 " + ctlPath + " status";
    }
    // Fake drivers of the outsider: one that never answers, one whose queue is full.
    std::unique_ptr<testsupport::Holder> fakes() {
        const std::string prefix = platform::instance::statusPrefix(dir.path());
        auto holder = std::make_unique<testsupport::Holder>(outsider, [&] {
            return squat(prefix + std::to_string(outsider.uid) + "-0123456789abcdef", false) &&
                   squat(prefix + "0-fedcba9876543210", true);
        });
        EXPECT_TRUE(holder->taken());
        return holder;
    }
};

TEST_F(Outsider, FakeNamesNeitherStopTheDriverNorPassForIt) {
    const auto holder = fakes();
    auto d = startDriver();
    const auto answer = shellOutput(status());
    EXPECT_EQ(answer.status, 0) << answer.output;
    EXPECT_NE(answer.output.find("(pid " + std::to_string(d->pid())), std::string::npos)
        << answer.output;
    EXPECT_NE(
        answer.output.find("ignoring a status channel of uid " + std::to_string(outsider.uid)),
        std::string::npos)
        << answer.output;
    EXPECT_EQ(ctl("sale --wait=3"), 0) << d->stderrText();
    // The driver tells an account that may not use the directory nothing about itself.
    EXPECT_EQ(testsupport::waitChild(testsupport::spawnAs(
                  outsider, {"/usr/bin/env", "TILLORA_PROFILE_DIR=" + dir.path().string(),
                             "/usr/bin/timeout", "5", ctlPath, "status"})),
              3);
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

TEST_F(Outsider, FakeNamesAloneAreNoDriver) {
    const auto holder = fakes();
    const auto answer = shellOutput(status());
    EXPECT_EQ(answer.status, 3) << "no driver, and no hang: " << answer.output;
    EXPECT_EQ(ctl("sale --wait=1"), 3);
}

TEST_F(Outsider, AFloodOfIdleConnectionsCannotTakeTheDriversDescriptors) {
    // The driver with few descriptors to spare: a flood of more than it has must not matter.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    const rlimit few{128, 128};
    ::setrlimit(RLIMIT_NOFILE, &few);
    auto d = startDriver();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const auto names = statusNames(dir.path());
    ASSERT_EQ(names.size(), 1u);
    // The outsider and root (who may ask) each open thousands of connections and keep them.
    auto flood = [&](const testsupport::Account& who) {
        return std::make_unique<testsupport::Holder>(who, [name = names[0]] {
            int opened = 0;
            for (int i = 0; i < 3000; ++i)
                if (const int fd = platform::instance::connectTo("@" + name); fd >= 0)
                    ++opened;
            return opened > 0;
        });
    };
    testsupport::Account root{"root", 0, 0, {}, "/root"};
    const auto outsiderFlood = flood(outsider);
    const auto rootFlood = flood(root);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ctl("sale --wait=3"), 0) << d->stderrText();
    EXPECT_TRUE(testsupport::eventually([&] { return shellOutput(status()).status == 0; }, 5s))
        << "status is answered once idle connections are closed";
    EXPECT_EQ(d->stderrText().find("Too many open files"), std::string::npos) << d->stderrText();
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

// A second start never says it showed a dialog that nobody saw: it exits 3 and says why and whose.
TEST_F(Outsider, ASecondStartThatShowsNothingFails) {
    auto d = startDriver();
    {
        DriverProcess second({dir.path().string(), "log", {}, false});
        EXPECT_EQ(second.waitExit(8s), 3) << second.stderrText();
        EXPECT_NE(second.stderrText().find("(pid " + std::to_string(d->pid()) + ") has no display"),
                  std::string::npos)
            << second.stderrText();
    }
    d->signal(SIGSTOP); // a driver that cannot answer
    {
        DriverProcess second({dir.path().string(), "log", {}, false});
        EXPECT_EQ(second.waitExit(10s), 3) << second.stderrText();
        EXPECT_NE(second.stderrText().find("did not answer or end within 5 s"), std::string::npos)
            << second.stderrText();
    }
    d->signal(SIGCONT);
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

} // namespace
