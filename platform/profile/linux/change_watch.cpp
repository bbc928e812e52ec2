#include "platform/profile/change_watch.h"
#include "file_stamp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::uint32_t Finished = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr std::uint32_t Touched = Finished | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM;
constexpr std::uint32_t Lost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Reads the events waiting on a non-blocking inotify instance, each in turn.
void readEvents(int inotifyFd, const std::function<void(const inotify_event&)>& each) {
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            each(*event);
        }
    }
}

} // namespace

namespace {

// Watches the directory held open as `dirFd` (not whatever its path names now): the watch
// descriptor, or -1 where the file system does not report every change or the watch cannot be set.
int watchHeldDirectory(int inotifyFd, int dirFd, std::uint32_t mask) {
    if (inotifyFd < 0 || !profile::reportsAllChanges(dirFd))
        return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    return ::inotify_add_watch(inotifyFd, self.c_str(), mask | IN_ONLYDIR);
}

} // namespace

struct ChangeWatch::State {
    State(const std::string& directory, const std::string& name)
        : directory_(directory), name_(name), path_(directory + "/" + name) {}
    ~State() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    void drain();
    void arm();
    bool takeTouched();

    int fd_ = -1; // the inotify instance, for the watch's life
    int wd_ = -1; // the watch of the directory; -1 when none holds
    std::string directory_, name_, path_;
    profile::FileStamp watchedDirectory_; // what the path named when the watch was set
    profile::FileStamp last_;             // the file's stamp at the last call
    std::chrono::steady_clock::time_point lastTouched_;
    bool touched_ = true;
    bool finished_ = false;
    bool lost_ = false;
};

ChangeWatch::ChangeWatch(const std::string& directory, const std::string& name)
    : state_(std::make_unique<State>(directory, name)) {
    if (const char* off = std::getenv("TILLORA_NO_CHANGE_EVENTS"); off && *off && *off != '0')
        return; // as on a file system without change events (tests and benchmarks)
    state_->fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state_->arm();
}

ChangeWatch::~ChangeWatch() = default;

std::intptr_t ChangeWatch::waitable() const {
    return state_->fd_;
}

// Sets the watch on the directory that the path names now. The directory is held open only
// while the watch is added: a handle kept open would keep a deleted directory alive, and the
// watch would never hear that it went.
void ChangeWatch::State::arm() {
    if (wd_ >= 0)
        ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    lost_ = false;
    touched_ = true;
    watchedDirectory_ = profile::stampOf(AT_FDCWD, directory_.c_str(), true);
    if (fd_ < 0)
        return;
    const int dir = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const auto held = profile::stampOf(dir, "");
    if (held.dev == watchedDirectory_.dev && held.ino == watchedDirectory_.ino)
        wd_ = watchHeldDirectory(fd_, dir, Touched | IN_DELETE_SELF | IN_MOVE_SELF);
    ::close(dir);
}

// Reads the waiting events into the flags.
void ChangeWatch::State::drain() {
    if (fd_ < 0)
        return;
    readEvents(fd_, [this](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            finished_ = touched_ = true; // events were lost
        } else if (event.wd != wd_) {
            // a watch given up before
        } else if (event.mask & Lost) {
            finished_ = touched_ = lost_ = true; // the directory went: watch again
        } else if (event.len > 0 && name_ == event.name) {
            touched_ = true;
            finished_ |= (event.mask & Finished) != 0;
        }
    });
}

bool ChangeWatch::takeEvents() {
    state_->drain();
    return std::exchange(state_->finished_, false);
}

bool ChangeWatch::takeTouched() {
    return state_->takeTouched();
}

bool ChangeWatch::State::takeTouched() {
    drain();
    bool touched = std::exchange(touched_, false);
    const auto directory = profile::stampOf(AT_FDCWD, directory_.c_str(), true);
    if (lost_ || directory.error || directory.dev != watchedDirectory_.dev ||
        directory.ino != watchedDirectory_.ino || directory.mount != watchedDirectory_.mount) {
        arm();
        touched_ = false;
        touched = true;
    }
    const auto stamp = profile::stampOf(AT_FDCWD, path_.c_str());
    const auto now = std::chrono::steady_clock::now();
    touched = touched || wd_ < 0 || !stamp.sameAs(last_) ||
              !last_.vouches(watchedDirectory_.mount) || now - lastTouched_ >= TrustHorizon;
    last_ = stamp;
    if (touched)
        lastTouched_ = now;
    return touched;
}

} // namespace platform
