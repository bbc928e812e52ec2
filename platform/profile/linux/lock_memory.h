#pragma once

// Our locks on a file. The turn lock (flock): shared for a reader, so that it never sees one of
// our in-place writes half done, exclusive for a writer. The commit lock (an open-file-description
// lock on one byte past any content, which flock's holders do not meet): taken by every writer of
// ours for the moment it puts its change in place, so that two writers left without the turn lock
// by a peer that holds it never commit at once (one's putting back of a file it displaced would
// take the other's). A file whose lock another process held past the bound is not waited for
// again until it comes free, so a peer that holds it for ever delays the driver once, not at every
// poll. Kept by path, not by file: a peer may lock each new file as soon as it is in place.
#include "profile_fs.h"

#include <chrono>
#include <mutex>
#include <string>

namespace platform::profile::fs {

// Our writers hold the lock for the few milliseconds of a write; a holder beyond this is no
// writer of ours, and waiting on it would let any peer stop the driver.
inline constexpr auto WriteLockBound = std::chrono::milliseconds(500);
inline constexpr auto ReadLockBound = std::chrono::milliseconds(100);

class LockMemory {
public:
    // Waits at most `bound`; false when the lock was not taken. `operation`: LOCK_SH or LOCK_EX.
    bool lock(const OpenFile& file, int operation, std::chrono::milliseconds bound,
              const std::string& path);
    // The commit lock, exclusive, at most `bound`; `file` is open for writing. False also where
    // the file system has no such locks.
    bool lockForCommit(const OpenFile& file, std::chrono::milliseconds bound,
                       const std::string& path);

private:
    enum Kind { Turn, Commit, Kinds };
    // Takes a lock by `attempt` (true: taken; false with errno EWOULDBLOCK or EINTR: held).
    template <typename Attempt>
    bool waitFor(Kind kind, Attempt attempt, std::chrono::milliseconds bound,
                 const std::string& path);
    // Remembers the stuck path (or that it came free); true the first time one got stuck.
    bool remember(Kind kind, const std::string& path);

    std::mutex mutex_;
    std::string stuck_[Kinds];
    bool reported_ = false;
};

} // namespace platform::profile::fs
