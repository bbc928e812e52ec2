#pragma once

#include <string>

// Tells when a file has been written and closed, or renamed into place, created or deleted: the
// moments a writer has finished. Never for a bare modification: a writer that rewrites the file in
// place has not finished then. Watches the file's directory (inotify), so that a rename onto the
// name is seen. Where the file system gives no change events (a network share, no inotify) the
// watch is invalid and the caller polls on its own.
namespace platform {

class ChangeWatch {
public:
    ChangeWatch(const std::string& directory, const std::string& name);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; } // readable when events wait

    // Reads the waiting events: true when one concerns the file (or events were lost).
    bool takeEvents();

private:
    int fd_ = -1;
    std::string name_;
};

} // namespace platform
