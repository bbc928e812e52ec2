#include "lock_memory.h"

#include "platform/base/diagnostics.h"

#include <cerrno>
#include <sys/file.h>
#include <thread>
#include <utility>

namespace platform::profile::fs {

using namespace std::chrono_literals;

bool LockMemory::lock(const OpenFile& file, int operation, std::chrono::milliseconds bound,
                      const std::string& path) {
    bool wasStuck = false;
    {
        std::lock_guard guard(mutex_);
        wasStuck = stuck_ == path;
    }
    const auto deadline = std::chrono::steady_clock::now() + (wasStuck ? 0ms : bound);
    while (::flock(file.fd.get(), operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (remember(path))
                writeErrorLine(path + ": another process has held the file locked for over " +
                               std::to_string(bound.count()) +
                               " ms; going on without waiting for it (said once)");
            return false;
        }
        std::this_thread::sleep_for(250us);
    }
    if (wasStuck)
        remember({});
    return true;
}

bool LockMemory::remember(const std::string& path) {
    std::lock_guard guard(mutex_);
    stuck_ = path;
    return !path.empty() && !std::exchange(reported_, true);
}

} // namespace platform::profile::fs
