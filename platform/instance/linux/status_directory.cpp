// The status directory inside the profile directory, and the sockets in it.
#include "status_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

namespace platform::instance {
namespace {

// The mode that lets in those who may use the profile directory and nobody else: its group where
// the group may write it (setgid, so sockets keep the group), everybody where everybody may.
mode_t modeFor(const struct stat& profile) {
    // The sticky bit is in all three modes, so in a shared directory a user cannot remove or
    // rename another's socket. 03770 adds setgid to it.
    if (profile.st_mode & S_IWOTH)
        return 01777;
    if (profile.st_mode & S_IWGRP)
        return 03770;
    return 01700;
}

// Whether the status directory lets in nobody the profile directory would not.
Result checkAccess(const std::string& path, const struct stat& profile, const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return Result::failure(path, "not a directory");
    if (profile.st_mode & S_IWOTH)
        return {}; // every account may use the profile directory
    if (st.st_mode & 0007)
        return Result::failure(path, "open to every account, unlike its profile directory");
    // Group bits matter only if they admit a different group: mode 0770 passes with the profile
    // directory's own group and fails with another, while 0700 passes with either.
    if ((st.st_mode & 0070) && st.st_gid != profile.st_gid)
        return Result::failure(path, "open to another group than its profile directory's");
    return {};
}

} // namespace

// The descriptor held so far is closed first, and the source is left with -1 so that its
// destructor does not close the one handed over.
DirectoryFd& DirectoryFd::operator=(DirectoryFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirectoryFd::~DirectoryFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result openStatusDirectory(const std::string& profileDirectory, bool create, DirectoryFd& dir) {
    const std::string path = profileDirectory + "/" + StatusDirectoryName;
    // The steps below work relative to this descriptor, so the status directory is made, opened
    // and judged within one and the same profile directory, even if the path is switched
    // meanwhile.
    const DirectoryFd profile(::open(profileDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat profileStat {};
    if (!profile.valid() || ::fstat(profile.get(), &profileStat) != 0)
        return Result::fromErrno(profileDirectory);
    bool made = false;
    if (create) {
        // Created closed to everyone else and widened only once its group is settled. EEXIST is no
        // failure: another driver may have made it first.
        made = ::mkdirat(profile.get(), StatusDirectoryName, 0700) == 0;
        if (!made && errno != EEXIST)
            return Result::fromErrno(path);
    }
    DirectoryFd opened(::openat(profile.get(), StatusDirectoryName,
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0)
        return Result::fromErrno(path);
    if (made) { // still 0700 and ours: give it the profile directory's group and our mode
        // The result of fchown is not needed: if the group stays wrong, the fresh fstat shows it
        // and checkAccess refuses the directory. A directory that was already there keeps its
        // group and mode.
        if (st.st_gid != profileStat.st_gid && (profileStat.st_mode & S_IWGRP)) [[maybe_unused]]
            const int rc = ::fchown(opened.get(), uid_t(-1), profileStat.st_gid);
        // fchmod is not subject to the umask, unlike the mode given to mkdirat. The second fstat
        // is needed because checkAccess must see the new group and mode.
        if (::fchmod(opened.get(), modeFor(profileStat)) != 0 || ::fstat(opened.get(), &st) != 0)
            return Result::fromErrno(path);
    }
    if (Result safe = checkAccess(path, profileStat, st); !safe)
        return safe;
    // Reached only after every check, so on failure the caller's `dir` is untouched.
    dir = std::move(opened);
    return {};
}

std::string addressIn(const DirectoryFd& dir, const std::string& name) {
    // The address holds only for this process and while `dir` stays open. It also stays short
    // however long the profile path is, which matters as a socket address has little room.
    return "/proc/self/fd/" + std::to_string(dir.get()) + "/" + name;
}

std::string statusSocketName(uid_t uid) {
    std::uint64_t random = 0;
    // Without random bytes the process id is spread over 64 bits instead, so that drivers running
    // side by side still get different names.
    if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
        random = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
    return std::to_string(uid) + "-" + text;
}

std::vector<std::string> statusSockets(const DirectoryFd& dir, uid_t first) {
    std::vector<std::string> names;
    // Opened anew because closedir closes the descriptor it was given, and `dir` must stay open.
    // The new one also has its own read position, so each call lists from the start.
    const int fd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    // DT_UNKNOWN is kept because some file systems do not report types; such an entry may turn out
    // not to be a socket.
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN)
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
    ::closedir(listing);
    // The dash keeps uid 100 from matching the names of uid 1000.
    const std::string mine = std::to_string(first) + "-";
    std::stable_partition(names.begin(), names.end(),
                          [&](const std::string& n) { return n.starts_with(mine); });
    return names;
}

bool statusOf(const DirectoryFd& dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace platform::instance
