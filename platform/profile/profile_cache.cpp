#include "profile_cache.h"

#include "change_watch.h"

#include <cstdint>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform::profile {
namespace {

constexpr std::uint32_t Touches = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVE_SELF;

} // namespace

ReadCache::~ReadCache() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads the waiting events; false when one concerns the file or the watch.
bool ReadCache::untouched() {
    bool untouched = true;
    readEvents(fd_, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            untouched = false; // events were lost
        } else if (event.wd != wd_) {
            // a watch given up before
        } else if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            untouched = false; // the directory went: watch again at the next read
            wd_ = -1;
        } else if (event.len > 0 && name_ == event.name) {
            untouched = false;
        }
        return true;
    });
    return untouched;
}

std::optional<std::string> ReadCache::find(const std::string& path) {
    if (!content_ || path != path_ || wd_ < 0)
        return std::nullopt;
    if (!untouched())
        content_.reset();
    return content_;
}

bool ReadCache::watch(const std::string& path, int dirFd, const std::string& name) {
    content_.reset();
    if (fd_ < 0)
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (wd_ >= 0 && path != path_) {
        ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
    }
    // Not on a network share, where other machines' writes would go unseen.
    const int wd = watchHeldDirectory(fd_, dirFd, Touches);
    if (wd < 0) {
        wd_ = -1;
        return false;
    }
    wd_ = wd;
    path_ = path;
    name_ = name;
    untouched(); // what happened before this read no longer matters
    return true;
}

void ReadCache::keep(std::string content) {
    if (wd_ >= 0)
        content_ = std::move(content);
}

} // namespace platform::profile
