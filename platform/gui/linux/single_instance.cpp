#include "platform/gui/single_instance.h"

#include "line_server.h"
#include "platform/base/diagnostics.h"
#include "platform/instance/linux/channel.h"

#include <QCoreApplication>
#include <QTimer>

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
constexpr int StatusCheckMs = 1000;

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
    // The status socket: its directory, its name there and which file it is.
    instance::DirectoryFd statusDir;
    std::string statusName;
    dev_t statusDev = 0;
    ino_t statusIno = 0;
    QTimer* statusCheck = nullptr;
    ReportOnce statusReport{"status channel"};

    int directoryLockFd = -1;

    // The guard that holds whatever the runtime directory: a lock on "<uid>.lock" in the
    // status directory. Another driver of this account on the directory (started with another
    // runtime directory) holds it: it is waited for where it is ending, else the answer says who.
    std::optional<std::string> claimDirectory(const std::string& directory,
                                              const std::function<bool()>& exitPending);
    // Makes the status socket, where the status directory can be had; says once why not.
    void listenForStatus(const std::string& directory, const std::function<std::string()>& answer);
    void removeStatusSocket();
    void removeStaleSockets(const instance::DirectoryFd& dir);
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

Opened<SingleInstance::Claim> SingleInstance::claim(const std::function<bool()>& exitPending) {
    const auto runtime = instance::runtimeDirectory();
    if (!runtime) {
        say(runtime.result.reason + "; running without the guard against a second driver",
            Priority::Warning);
        serve();
        return std::make_unique<Claim>(Claim::Run);
    }
    const std::string stem = *runtime + "/tillora-sound-" + instance::directoryKey(directory_);
    native_->lockPath = stem + ".lock";
    native_->socketPath = stem + ".sock";
    native_->lockFd = ::open(native_->lockPath.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (native_->lockFd < 0) {
        say(native_->lockPath + ": " + std::strerror(errno) +
                "; running without the guard against a second driver",
            Priority::Warning);
        serve();
        return std::make_unique<Claim>(Claim::Run);
    }
    const auto deadline = Clock::now() + TakeOverBound;
    bool noDisplay = false;
    while (!takeLock()) {
        // A driver with an exit request still to obey is ending: wait for it rather than ask.
        if (!exitPending || !exitPending()) {
            const auto connected = instance::connectTo(native_->socketPath);
            const auto peer = connected ? instance::peerOf(connected->get()) : std::nullopt;
            std::optional<std::string> answer;
            if (peer && peer->uid == ::geteuid())
                if (const auto line =
                        instance::askLine(connected->get(), "show\n", ShowAnswerBound))
                    answer = *line;
            if (answer == "shown")
                return std::make_unique<Claim>(Claim::Shown);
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
            return Result::failure(who + " has no display: it cannot show its setup dialog");
        return Result::failure(who + " did not answer or end within " +
                               std::to_string(std::chrono::seconds(TakeOverBound).count()) + " s");
    }
    takeLock();
    if (auto other = native_->claimDirectory(directory_, exitPending)) {
        release();
        return Result::failure(*other);
    }
    ::unlink(native_->socketPath.c_str()); // left by a driver that did not end cleanly
    if (auto listening = instance::listenOn(native_->socketPath); !listening)
        say(listening.result.reason + "; a second start cannot ask this driver for its dialog",
            Priority::Warning);
    else
        native_->instanceServer = new LineServer(
            listening->release(),
            [](const instance::Peer& peer) { return peer.uid == ::geteuid(); },
            [this](const std::string& question, const instance::Peer&) -> std::string {
                if (question != "show")
                    return {};
                switch (onActivate ? onActivate() : Activation::Shown) {
                case Activation::Shown:
                    if (onShow) // the answer goes out after it, in the same turn of the loop
                        onShow();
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
    return std::make_unique<Claim>(Claim::Run);
}

// The status channel, for the accounts that may use the profile directory: a socket in its status
// directory. The directory may come late, be made again or be mounted over, and a member may
// remove the status directory while empty: the socket is looked at every second and made again
// where it is no longer there.
void SingleInstance::serve() {
    const auto answer = [this] { return onStatus ? onStatus() : std::string("running"); };
    native_->listenForStatus(directory_, answer);
    native_->statusCheck = new QTimer(&native_->context);
    QObject::connect(native_->statusCheck, &QTimer::timeout, &native_->context, [this, answer] {
        instance::DirectoryFd dir;
        struct stat st {};
        if (native_->statusServer && instance::openStatusDirectory(directory_, false, dir) &&
            instance::statusOf(dir, native_->statusName, st) && st.st_dev == native_->statusDev &&
            st.st_ino == native_->statusIno)
            return;
        native_->listenForStatus(directory_, answer);
    });
    native_->statusCheck->start(StatusCheckMs);
}

void SingleInstance::Native::listenForStatus(const std::string& directory,
                                             const std::function<std::string()>& answer) {
    delete std::exchange(statusServer, nullptr);
    removeStatusSocket();
    instance::DirectoryFd dir;
    if (Result opened = instance::openStatusDirectory(directory, true, dir); !opened) {
        statusReport.failed(opened.reason +
                            "; tillora-ctl status does not see this driver until then");
        return;
    }
    removeStaleSockets(dir);
    const std::string name = instance::statusSocketName(::geteuid());
    struct stat st {};
    auto listening = instance::listenOn(instance::addressIn(dir, name));
    if (!listening) {
        statusReport.failed(listening.result.reason);
        return;
    }
    const int fd = listening->release();
    // Only those who can enter the directory reach it; the socket itself is open to them all.
    if (::fchmodat(dir.get(), name.c_str(), 0777, 0) != 0 || !instance::statusOf(dir, name, st)) {
        statusReport.failed(std::string(std::strerror(errno)));
        ::unlinkat(dir.get(), name.c_str(), 0);
        ::close(fd);
        return;
    }
    statusReport.succeeded();
    statusDir = std::move(dir);
    statusName = name;
    statusDev = st.st_dev;
    statusIno = st.st_ino;
    statusServer = new LineServer(
        fd,
        [directory = directory](const instance::Peer& peer) {
            return instance::DirectoryAccess(directory).allows(peer);
        },
        [answer](const std::string& question, const instance::Peer&) -> std::string {
            return question == "status" ? answer() : std::string();
        },
        &context);
}

std::optional<std::string>
SingleInstance::Native::claimDirectory(const std::string& directory,
                                       const std::function<bool()>& exitPending) {
    instance::DirectoryFd dir;
    if (Result opened = instance::openStatusDirectory(directory, true, dir); !opened)
        return std::nullopt; // not there yet: the runtime directory's guard alone
    const std::string name = std::to_string(::geteuid()) + ".lock";
    const int fd = ::openat(dir.get(), name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
        say(directory + "/" + instance::StatusDirectoryName + "/" + name +
                ": not a lock of this account's; running without the guard against a driver of "
                "another runtime directory",
            Priority::Warning);
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const auto deadline = Clock::now() + TakeOverBound;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (Clock::now() >= deadline || !exitPending || !exitPending()) {
            const std::string pid = holderOf(fd);
            ::close(fd);
            return "another driver of this account serves " + directory +
                   (pid.empty() ? "" : " (pid " + pid + ")") +
                   " with another runtime directory ($XDG_RUNTIME_DIR)";
        }
        std::this_thread::sleep_for(RetryStep);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
    directoryLockFd = fd;
    return std::nullopt;
}

// Our socket, where it is still the one we made.
void SingleInstance::Native::removeStatusSocket() {
    struct stat st {};
    if (statusDir.valid() && instance::statusOf(statusDir, statusName, st) &&
        st.st_dev == statusDev && st.st_ino == statusIno)
        ::unlinkat(statusDir.get(), statusName.c_str(), 0);
    statusDir = instance::DirectoryFd();
}

// Sockets of our account that nobody listens on: left by a driver that did not end cleanly.
void SingleInstance::Native::removeStaleSockets(const instance::DirectoryFd& dir) {
    const std::string mine = std::to_string(::geteuid()) + "-";
    for (const std::string& name : instance::statusSockets(dir, ::geteuid())) {
        struct stat st {};
        if (!name.starts_with(mine) || !instance::statusOf(dir, name, st) ||
            st.st_uid != ::geteuid())
            continue;
        if (const auto connected = instance::connectTo(instance::addressIn(dir, name));
            !connected && connected.result.error == ECONNREFUSED)
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void SingleInstance::release() {
    delete std::exchange(native_->instanceServer, nullptr);
    delete std::exchange(native_->statusCheck, nullptr);
    delete std::exchange(native_->statusServer, nullptr);
    native_->removeStatusSocket();
    // The directory's guard first: a driver that takes over waits for the runtime one first.
    if (native_->directoryLockFd >= 0)
        ::close(std::exchange(native_->directoryLockFd, -1));
    if (native_->lockFd >= 0) {
        ::unlink(native_->socketPath.c_str()); // ours: we hold the lock
        ::close(std::exchange(native_->lockFd, -1));
    }
}

} // namespace platform
