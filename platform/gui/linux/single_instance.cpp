#include "platform/gui/single_instance.h"

#include "line_server.h"
#include "platform/base/diagnostics.h"
#include "platform/instance/channel.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto TakeOverBound = 5s;
constexpr auto RetryStep = 50ms;
constexpr auto ShowAnswerBound = 1500ms;

// The process id that the lock's holder wrote into the file; "" when unknown.
std::string holderOf(int lockFd) {
    char text[32] = "";
    const ssize_t n = ::pread(lockFd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? std::size_t(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : "";
}

} // namespace

struct SingleInstance::Native {
    QObject context; // parent of the servers
    std::string lockPath, socketPath;
    int lockFd = -1;
    LineServer* instanceServer = nullptr;
    LineServer* statusServer = nullptr;
};

SingleInstance::SingleInstance(std::string directory)
    : directory_(std::move(directory)), native_(std::make_unique<Native>()) {}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::takeLock() {
    if (::flock(native_->lockFd, LOCK_EX | LOCK_NB) != 0)
        return false;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(native_->lockFd, 0) == 0) [[maybe_unused]]
        auto n = ::pwrite(native_->lockFd, pid.data(), pid.size(), 0);
    return true;
}

SingleInstance::Outcome SingleInstance::claim(const std::function<bool()>& exitPending) {
    std::string runtime;
    if (Result private_ = instance::runtimeDirectory(runtime); !private_) {
        say(private_.reason + "; running without the guard against a second driver");
        serve();
        return {Claim::Run, {}};
    }
    const std::string stem = runtime + "/tillora-sound-" + instance::directoryKey(directory_);
    native_->lockPath = stem + ".lock";
    native_->socketPath = stem + ".sock";
    native_->lockFd = ::open(native_->lockPath.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (native_->lockFd < 0) {
        say(native_->lockPath + ": " + std::strerror(errno) +
            "; running without the guard against a second driver");
        serve();
        return {Claim::Run, {}};
    }
    const auto deadline = Clock::now() + TakeOverBound;
    bool noDisplay = false;
    while (!takeLock()) {
        // A driver with an exit request still to obey is ending: wait for it rather than ask.
        if (!exitPending || !exitPending()) {
            const int fd = instance::connectTo(native_->socketPath);
            const auto peer = fd >= 0 ? instance::peerOf(fd) : std::nullopt;
            std::optional<std::string> answer;
            if (peer && peer->uid == ::geteuid())
                answer = instance::askLine(fd, "show\n", ShowAnswerBound);
            if (fd >= 0)
                ::close(fd);
            if (answer == "shown")
                return {Claim::Shown, {}};
            noDisplay = answer == "no display";
            if (noDisplay)
                break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(RetryStep);
    }
    if (native_->lockFd >= 0 && ::flock(native_->lockFd, LOCK_EX | LOCK_NB) != 0) {
        const std::string pid = holderOf(native_->lockFd);
        const std::string who = "the driver already running for " + directory_ +
                                (pid.empty() ? "" : " (pid " + pid + ")");
        ::close(std::exchange(native_->lockFd, -1));
        if (noDisplay)
            return {Claim::Refused, who + " has no display: it cannot show its setup dialog"};
        return {Claim::Refused, who + " did not answer or end within " +
                                    std::to_string(std::chrono::seconds(TakeOverBound).count()) +
                                    " s"};
    }
    takeLock();
    ::unlink(native_->socketPath.c_str()); // left by a driver that did not end cleanly
    int fd = -1;
    if (Result listening = instance::listenOn(native_->socketPath, fd); !listening)
        say(listening.reason + "; a second start cannot ask this driver for its dialog");
    else
        native_->instanceServer = new LineServer(
            fd, [](const instance::Peer& peer) { return peer.uid == ::geteuid(); },
            [this](const std::string& question, const instance::Peer&) -> std::string {
                if (question != "show")
                    return {};
                switch (onActivate ? onActivate() : Activation::Shown) {
                case Activation::Shown:
                    return "shown";
                case Activation::NoDisplay:
                    return "no display";
                case Activation::Ending:
                    break;
                }
                return "ending";
            },
            &native_->context);
    serve();
    // The lock comes free as soon as the main loop ends, so a new driver need not wait for the
    // rest of this one's shutdown.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &native_->context,
                     [this] { release(); });
    return {Claim::Run, {}};
}

// The status channel, for the accounts that may use the profile directory.
void SingleInstance::serve() {
    const std::string name = "@" + instance::statusName(directory_, ::geteuid());
    int fd = -1;
    if (Result listening = instance::listenOn(name, fd); !listening) {
        say("status channel: " + listening.reason +
            "; tillora-ctl status will not see this driver");
        return;
    }
    native_->statusServer = new LineServer(
        fd,
        [directory = directory_](const instance::Peer& peer) {
            return instance::DirectoryAccess(directory).allows(peer);
        },
        [this](const std::string& question, const instance::Peer&) -> std::string {
            if (question != "status")
                return {};
            return onStatus ? onStatus() : std::string("running");
        },
        &native_->context);
}

void SingleInstance::release() {
    delete std::exchange(native_->instanceServer, nullptr);
    delete std::exchange(native_->statusServer, nullptr);
    if (native_->lockFd >= 0) {
        ::unlink(native_->socketPath.c_str()); // ours: we hold the lock
        ::close(std::exchange(native_->lockFd, -1));
    }
}

} // namespace platform
