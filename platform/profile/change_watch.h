#pragma once

#include <string>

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

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; } // readable when events wait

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

} // namespace platform
