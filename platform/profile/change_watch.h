#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/inotify.h>

// Tells the poll thread when to look at the profile file (inotify on its directory, filtered by
// name):
//   finished: a writer has finished with the file: it was closed after writing, renamed into
//     place, created or deleted. Never a bare modification: a writer that rewrites the file in
//     place has not finished then.
//   touched: anything at all happened to it (written, truncated, its mode changed...), or the
//     watch cannot vouch for it: while nothing has touched it, it holds what the last poll read.
// Only on file systems that report every change (local ones; a network share does not see other
// machines' writes), and only for a file that is no link into another directory. Elsewhere the
// watch is invalid, and the caller polls on its own.
namespace platform {

class ChangeWatch {
public:
    ChangeWatch(const std::string& directory, const std::string& name);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    int fd() const { return fd_; } // readable when events wait; -1 for an invalid watch

    // Reads the waiting events: true when a writer has finished with the file since the last call.
    bool takeEvents();
    // Whether anything touched the file since the last call (true when the watch cannot tell).
    bool takeTouched();

private:
    void drain();

    int fd_ = -1;
    int dir_ = -1; // the watched directory, to check that the name is no link
    std::string name_;
    bool touched_ = true;
    bool finished_ = false;
};

// Whether the file system of an open file or directory reports every change to inotify.
bool reportsAllChanges(int fd);

// Watches the directory held open as `dirFd` (not whatever its path names now) on the inotify
// instance `inotifyFd`: the watch descriptor, or -1 where the file system does not report every
// change or the watch cannot be set.
int watchHeldDirectory(int inotifyFd, int dirFd, std::uint32_t mask);

// Reads the events waiting on a non-blocking inotify instance, each in turn, while `each` says
// to go on.
void readEvents(int inotifyFd, const std::function<bool(const inotify_event&)>& each);

} // namespace platform
