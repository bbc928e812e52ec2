/*
 * Holds one file's content under a stamp taken before the read, checked again at each find. The
 * order is prepare, read, keep, under one lock of the caller's, as the calls share the stamp.
 */
#include "profile_cache.h"

#include "file_stamp.h"

#include <fcntl.h>

namespace platform::profile {

std::optional<std::string> ReadCache::find(const std::string& path) {
    if (!content_ || path != path_)
        return std::nullopt;
    if (std::chrono::steady_clock::now() - keptAt_ >= MaxAge ||
        !stampOf(AT_FDCWD, path.c_str()).sameAs(stamp_))
        content_.reset();
    return content_;
}

bool ReadCache::prepare(const std::string& path, int dirFd, const std::string& name) {
    content_.reset();
    if (!reportsAllChanges(dirFd))
        return false;
    path_ = path;
    directoryMount_ = stampOf(dirFd, "").mount;
    // A write during the read moves the change time past this stamp, so the next find drops the
    // content.
    stamp_ = stampOf(dirFd, name.c_str());
    keptAt_ = std::chrono::steady_clock::now();
    return stamp_.vouches(directoryMount_);
}

void ReadCache::keep(std::string content) {
    if (stamp_.vouches(directoryMount_))
        content_ = std::move(content);
}

} // namespace platform::profile
