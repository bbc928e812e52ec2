/*
 * Collects inotify events about one name in a directory into two flags, one for any change and one
 * for a finished write. `takeEvents` and `takeTouched` both drain the queue into both flags, then
 * clear only their own, so neither call loses news meant for the other. Where no watch can be set,
 * or it was lost, `fd_` is -1 and `takeTouched` keeps answering true.
 */
#include "change_watch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// A bare IN_MODIFY is left out, since a writer may still be in the middle of the file.
constexpr std::uint32_t Finished = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr std::uint32_t Touched = Finished | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM;
constexpr std::uint32_t Lost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

bool reportsAllChanges(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    // Unsigned, as magics such as Btrfs's 0x9123683E would be negative in a signed 32-bit field.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1: // ZFS
        return true;
    default:
        return false;
    }
}

int watchHeldDirectory(int inotifyFd, int dirFd, std::uint32_t mask) {
    if (inotifyFd < 0 || !reportsAllChanges(dirFd))
        return -1;
    // Going through the descriptor reaches the directory held open, even if its path has been
    // renamed since.
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    return ::inotify_add_watch(inotifyFd, self.c_str(), mask | IN_ONLYDIR);
}

void readEvents(int inotifyFd, const std::function<bool(const inotify_event&)>& each) {
    alignas(inotify_event) char buffer[4096];
    // Expects a non-blocking descriptor: an empty queue ends the loop through a failed read.
    while (true) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (!each(*event))
                return;
        }
    }
}

ChangeWatch::ChangeWatch(const std::string& directory, const std::string& name) : name_(name) {
    if (const char* off = std::getenv("TILLORA_NO_CHANGE_EVENTS"); off && *off && *off != '0')
        return; // as on a file system without change events (tests and benchmarks)
    dir_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0)
        return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && watchHeldDirectory(fd_, dir_, Touched) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0)
        ::close(fd_);
    if (dir_ >= 0)
        ::close(dir_);
}

// Reads the waiting events into the two flags.
void ChangeWatch::drain() {
    if (fd_ < 0)
        return;
    readEvents(fd_, [this](const inotify_event& event) {
        if (event.mask & Lost) {
            finished_ = touched_ = true; // events lost, or the directory went
            // An overflow leaves the watch in place. After the other losses the descriptor is
            // closed, and returning false keeps `readEvents` from reading it again.
            if (!(event.mask & IN_Q_OVERFLOW)) {
                ::close(std::exchange(fd_, -1));
                return false;
            }
        } else if (event.len > 0 && name_ == event.name) {
            touched_ = true;
            finished_ |= (event.mask & Finished) != 0;
        }
        return true;
    });
}

bool ChangeWatch::takeEvents() {
    drain();
    return std::exchange(finished_, false);
}

bool ChangeWatch::takeTouched() {
    drain();
    struct stat st {};
    // A link's target lives elsewhere: its changes never reach this watch.
    const bool link =
        ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    // The exchange stands first so that the flag is cleared even when another condition already
    // gives true.
    return std::exchange(touched_, false) || fd_ < 0 || link;
}

} // namespace platform
