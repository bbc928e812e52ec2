#pragma once

#include "platform/base/result.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Where the drivers of a profile directory listen for status questions: ".tillora-status" inside
// the profile directory, which only the accounts that may use the profile directory can enter
// (its group's, as the profile directory's; sticky, so that no member removes another's socket).
// An account outside cannot reach a socket there: it can neither pass for a driver nor crowd a
// driver's queue. Each driver listens on "<uid>-<random>" in it; a question tries every one.
namespace platform::instance {

inline constexpr const char* StatusDirectoryName = ".tillora-status";

// An open directory, closed with the object.
class DirectoryFd {
public:
    explicit DirectoryFd(int fd = -1) : fd_(fd) {}
    DirectoryFd(DirectoryFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryFd& operator=(DirectoryFd&& other) noexcept;
    ~DirectoryFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The status directory of `profileDirectory`, made where missing and `create`. A failure where it
// cannot be had, is no directory of its own (a link, a file), or lets in accounts that may not
// use the profile directory.
Result openStatusDirectory(const std::string& profileDirectory, bool create, DirectoryFd& dir);

// The address of `name` in the directory open as `dir` ("/proc/self/fd/N/name"): binding or
// connecting there reaches that directory, whatever its path has become since.
std::string addressIn(const DirectoryFd& dir, const std::string& name);

// A new socket name for a driver of `uid`.
std::string statusSocketName(uid_t uid);

// The sockets in the status directory, those of `first` (a uid) before the others.
std::vector<std::string> statusSockets(const DirectoryFd& dir, uid_t first);

// The status of `name` in `dir`, not following a link; false where there is none.
bool statusOf(const DirectoryFd& dir, const std::string& name, struct stat& st);

} // namespace platform::instance
