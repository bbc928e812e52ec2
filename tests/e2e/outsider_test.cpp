// An account outside the profile directory's group (nobody) tries to stop, block or fake the real
// driver through its names and sockets: it takes names first, floods the driver with connections,
// and answers status questions in its place. Runs as root (skipped otherwise), with
// the outsider a real second account.
#include "platform/instance/linux/channel.h"
#include "tests/support/accounts.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::shellOutput;

namespace {

const std::string ctlPath = testsupport::program("tillora-ctl");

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
    std::string statusDirectory() const { return dir.file(".tillora-status"); }
    // The driver's status socket.
    std::string statusSocket() const {
        for (const auto& entry : std::filesystem::directory_iterator(statusDirectory()))
            if (entry.is_socket())
                return entry.path().string();
        return {};
    }
    // What the outsider tried before: names that look like a driver's (the channel of old was an
    // abstract name with the directory's key), 64 of them, one that never answers and one whose
    // queue is full; and a socket of its own in the status directory, which it cannot enter.
    std::unique_ptr<testsupport::Holder> fakes() {
        const std::string prefix =
            "tillora-sound-status-" + platform::instance::directoryKey(dir.path().string()) + "-";
        auto holder = std::make_unique<testsupport::Holder>(outsider, [&] {
            bool all = squat(prefix + "0-fedcba9876543210", true);
            for (int i = 0; i < 64; ++i)
                all =
                    squat(prefix + std::to_string(outsider.uid) + "-" + std::to_string(i), false) &&
                    all;
            return all;
        });
        EXPECT_TRUE(holder->taken());
        return holder;
    }
};

TEST_F(Outsider, CanNeitherReachNorFakeNorCrowdTheStatusChannel) {
    const auto holder = fakes();
    auto d = startDriver({}, "none");
    ASSERT_FALSE(statusSocket().empty());
    // The outsider cannot enter the status directory: no socket of its own, no connection.
    EXPECT_NE(testsupport::runAs(outsider,
                                 [&] {
                                     return ::access(statusDirectory().c_str(), X_OK) == 0 ||
                                                    platform::instance::connectTo(statusSocket())
                                                ? 0
                                                : 1;
                                 }),
              0);
    // Two connect-and-close loops of the outsider's, as fast as it can.
    const auto loop = [&] {
        return std::make_unique<testsupport::Holder>(outsider, [path = statusSocket()] {
            if (::fork() == 0) { // goes with the holder
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    platform::instance::connectTo(path); // and closed again
            }
            return true;
        });
    };
    const auto first = loop(), second = loop();
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const auto answer = shellOutput(status());
        answered += answer.status == 4 && // serves, and says its output is not heard
                    answer.output.find("(pid " + std::to_string(d->pid())) != std::string::npos;
    }
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(ctl("sale --wait=60"), 4) << "taken by the driver, whose output is silent";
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
    const std::string socket = statusSocket();
    ASSERT_FALSE(socket.empty());
    // Root (who may ask) opens thousands of connections and keeps them.
    testsupport::Account root{"root", 0, 0, {}, "/root"};
    const testsupport::Holder flood(root, [socket] {
        int opened = 0;
        for (int i = 0; i < 3000; ++i)
            if (auto connected = platform::instance::connectTo(socket)) {
                connected->release(); // kept open: the flood holds them all
                ++opened;
            }
        return opened > 0;
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ctl("sale --wait=60"), 0) << d->stderrText();
    EXPECT_TRUE(testsupport::eventually([&] { return shellOutput(status()).status == 0; },
                                        testsupport::Patience))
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
        EXPECT_EQ(second.waitExit(testsupport::Patience), 3) << second.stderrText();
        EXPECT_NE(second.stderrText().find("(pid " + std::to_string(d->pid()) + ") has no display"),
                  std::string::npos)
            << second.stderrText();
    }
    d->signal(SIGSTOP); // a driver that cannot answer
    {
        DriverProcess second({dir.path().string(), "log", {}, false});
        EXPECT_EQ(second.waitExit(testsupport::Patience), 3) << second.stderrText();
        EXPECT_NE(second.stderrText().find("did not answer or end within 5 s"), std::string::npos)
            << second.stderrText();
    }
    d->signal(SIGCONT);
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0);
}

} // namespace
