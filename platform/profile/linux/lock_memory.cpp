/*
 * Takes both locks by polling up to a deadline, as the non-blocking calls have no timeout of their
 * own. lock and lockForCommit each hand waitFor one system call as the attempt, and remember notes
 * the path that got stuck. The mutex guards that note and is not held during the sleeps, so
 * threads can wait side by side.
 */
#include "lock_memory.h"

#include "platform/base/diagnostics.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <thread>
#include <utility>

namespace platform::profile::fs {

using namespace std::chrono_literals;

template <typename Attempt>
bool LockMemory::waitFor(Kind kind, Attempt attempt, std::chrono::milliseconds bound,
                         const std::string& path) {
    bool wasStuck = false;
    {
        std::lock_guard guard(mutex_);
        wasStuck = stuck_[kind] == path;
    }
    // A stuck path still gets one try, which is how its coming free is noticed.
    const auto deadline = std::chrono::steady_clock::now() + (wasStuck ? 0ms : bound);
    while (!attempt()) {
        // Other errors, such as a lock type the file system lacks, end the wait without marking
        // the path stuck.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (remember(kind, path))
                writeErrorLine(path + ": another process has held the file locked for over " +
                                   std::to_string(bound.count()) +
                                   " ms; going on without waiting for it (said once)",
                               Priority::Warning);
            return false;
        }
        std::this_thread::sleep_for(250us);
    }
    if (wasStuck)
        remember(kind, {});
    return true;
}

bool LockMemory::lock(const OpenFile& file, int operation, std::chrono::milliseconds bound,
                      const std::string& path) {
    const int fd = file.fd.get();
    return waitFor(
        Turn, [&] { return ::flock(fd, operation | LOCK_NB) == 0; }, bound, path);
}

bool LockMemory::lockForCommit(const OpenFile& file, std::chrono::milliseconds bound,
                               const std::string& path) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    // A lock may lie beyond the end of the file, so this byte need not exist.
    byte.l_start = std::numeric_limits<off_t>::max() - 1;
    byte.l_len = 1;
    const int fd = file.fd.get();
    return waitFor(
        Commit,
        [&] {
            if (::fcntl(fd, F_OFD_SETLK, &byte) == 0)
                return true;
            // fcntl may report a held lock by either number; waitFor retries on this one.
            if (errno == EACCES || errno == EAGAIN)
                errno = EWOULDBLOCK;
            return false;
        },
        bound, path);
}

bool LockMemory::remember(Kind kind, const std::string& path) {
    std::lock_guard guard(mutex_);
    stuck_[kind] = path;
    // Clearing the path does not use up the single report, which both kinds share.
    return !path.empty() && !std::exchange(reported_, true);
}

} // namespace platform::profile::fs
