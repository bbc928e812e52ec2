#include "profile_fs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::profile::fs {
namespace {

// A chain of trusted links longer than this is refused, as the kernel refuses long chains.
constexpr int MaxLinkHops = 8;
constexpr std::string_view TemporaryInfix = ".tmp";
constexpr std::size_t TemporarySuffixLength = 6;

// Opens a directory for use as a handle only: no read permission on it is needed, so a
// directory closed to listing (mode 0333) still works.
Fd openDirectory(int at, const std::string& path) {
    return Fd(::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool isFileName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
}

std::string temporaryPrefix(const Location& where) {
    return "." + where.name + std::string(TemporaryInfix);
}

} // namespace

Result raiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Result::fromErrno("the open-file limit");
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return Result::failure("the open-file limit is " + std::to_string(limit.rlim_max) +
                               ", below the " + std::to_string(needed) +
                               " this program needs (raise it: ulimit -n, or LimitNOFILE= in its "
                               "unit)");
    return {};
}

void DescriptorReserve::fill() {
    std::lock_guard guard(mutex_);
    wanted_ = true;
    for (int& fd : fds_)
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

DescriptorReserve::~DescriptorReserve() {
    release();
}

bool DescriptorReserve::release() {
    std::lock_guard guard(mutex_);
    bool any = false;
    for (int& fd : fds_)
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
            any = true;
        }
    return any;
}

void DescriptorReserve::restore() {
    bool wanted = false;
    {
        std::lock_guard guard(mutex_);
        wanted = wanted_;
    }
    if (wanted)
        fill();
}

bool hardLinksProtected() {
    static const bool on = [] {
        const int fd = ::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC);
        char c = '0';
        if (fd >= 0) {
            if (::read(fd, &c, 1) != 1)
                c = '0';
            ::close(fd);
        }
        return c == '1';
    }();
    return on;
}

namespace {
// What is in the way may go away by itself (a peer's link or FIFO, a directory not mounted yet):
// the caller may try again later.
Result passing(Result failed) {
    failed.transient = true;
    return failed;
}
} // namespace

Result locate(const std::string& path, Location& where) {
    auto [dirPath, name] = splitPath(path);
    if (!isFileName(name))
        return Result::failure(path, "not a file name");
    Fd dir = openDirectory(AT_FDCWD, dirPath);
    if (!dir.valid()) {
        const Result failed = Result::fromErrno(path);
        return failed.error == ENOENT || failed.error == ENOTDIR ? passing(failed) : failed;
    }
    for (int hops = 0;; ++hops) {
        struct stat st {};
        const int error =
            ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (error || !S_ISLNK(st.st_mode)) {
            where = Location{std::move(dir), name, path, error, st, true, hops > 0};
            return {};
        }
        if (hops == MaxLinkHops)
            return passing(Result::fromError(path, ELOOP));
        // The link itself, held open, so that the owner checked is the owner of the text read.
        Fd link(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat linkStat {};
        if (!link.valid() || ::fstat(link.get(), &linkStat) != 0)
            return Result::fromErrno(path);
        if (!S_ISLNK(linkStat.st_mode))
            continue; // replaced since we looked: look again
        // Ours or root's only: whoever owns the directory (a point-of-sale account whose Wine
        // directory it is) could otherwise make us write any file of ours, and root anyone's.
        if (linkStat.st_uid != ::geteuid() && linkStat.st_uid != 0)
            return passing(Result::failure(
                path, "refusing a symbolic link that belongs to another user (uid " +
                          std::to_string(linkStat.st_uid) + ")"));
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(link.get(), "", target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target)
            return passing(Result::failure(path, "unreadable symbolic link"));
        auto [targetDir, targetName] = splitPath(std::string(target, std::size_t(n)));
        if (!isFileName(targetName))
            return passing(Result::failure(path, "the symbolic link does not name a file"));
        Fd next = openDirectory(dir.get(), targetDir); // an absolute target ignores `dir`
        if (!next.valid())
            return Result::fromErrno(path);
        dir = std::move(next);
        name = targetName;
    }
}

Result statDirectory(const Location& where, struct stat& st) {
    return ::fstat(where.dir.get(), &st) == 0 ? Result{} : Result::fromErrno(where.path);
}

Result openRegular(Location& where, int flags, OpenFile& file) {
    struct stat st = where.nameStat;
    int error = where.nameError;
    if (!where.nameFresh)
        error = ::fstatat(where.dir.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    ? 0
                    : errno;
    where.nameFresh = false;
    if (error)
        return Result::fromError(where.path, error);
    auto refuse = [&](const char* what) { // a file of the wrong kind: a peer may put it right
        return passing(Result::failure(where.path, what));
    };
    if (!S_ISREG(st.st_mode))
        return refuse("not a regular file");
    // O_NONBLOCK: should a FIFO or device take the name after the check, the open cannot hang.
    file.fd.reset(::openat(where.dir.get(), where.name.c_str(),
                           flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid())
        return errno == ELOOP ? refuse("not a regular file") : Result::fromErrno(where.path);
    if (::fstat(file.fd.get(), &file.st) != 0)
        return Result::fromErrno(where.path);
    if (!S_ISREG(file.st.st_mode))
        return refuse("not a regular file");
    // A second name of the file may be one of another user's files, linked in by a peer, where
    // the kernel lets anyone link any file it can see.
    if (file.st.st_nlink > 1 && !hardLinksProtected())
        return refuse("the file has other hard links, and this kernel lets anyone make them "
                      "(fs.protected_hardlinks=0)");
    return {};
}

bool stillNamed(const Location& where, const OpenFile& file) {
    struct stat st {};
    return ::fstatat(where.dir.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == file.st.st_dev && st.st_ino == file.st.st_ino;
}

Result readContent(const Location& where, OpenFile& file, std::string& content, bool restat) {
    const auto tooLarge = [&] {
        return Result::failure(where.path, "the file is too large to be a profile", EFBIG);
    };
    content.clear();
    if (restat && ::fstat(file.fd.get(), &file.st) != 0)
        return Result::fromErrno(where.path);
    if (std::size_t(file.st.st_size) > MaxFileSize)
        return tooLarge();
    content.resize(std::size_t(file.st.st_size));
    std::size_t got = 0;
    while (true) {
        if (got == content.size())
            content.resize(got + 4096); // the file may have grown since fstat
        const ssize_t n =
            ::pread(file.fd.get(), content.data() + got, content.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result::fromErrno(where.path);
        if (n == 0)
            break;
        got += std::size_t(n); // read on to the end: a writer may be growing the file
        if (got > MaxFileSize)
            return tooLarge();
    }
    content.resize(got);
    return {};
}

Result writeAt(const Location& where, int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return Result::fromError(where.path, EIO);
        if (n < 0)
            return Result::fromErrno(where.path);
        data.remove_prefix(std::size_t(n));
        offset += off_t(n);
    }
    return {};
}

Result createTemporary(const Location& where, bool locked, Fd& temp, std::string& tempName) {
    constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (locked) {
        tempName = temporaryPrefix(where) + "LOCKED";
        for (int attempt = 0; attempt < 2; ++attempt) {
            temp.reset(::openat(where.dir.get(), tempName.c_str(), flags, 0600));
            if (temp.valid())
                return {};
            if (errno != EEXIST)
                break;
            ::unlinkat(where.dir.get(), tempName.c_str(), 0);
        }
        return Result::fromErrno(where.path);
    }
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = temporaryPrefix(where);
        for (std::size_t i = 0; i < TemporarySuffixLength; ++i)
            tempName += letters[pick(random)];
        temp.reset(::openat(where.dir.get(), tempName.c_str(), flags, 0600));
        if (temp.valid())
            return {};
        if (errno != EEXIST)
            break;
    }
    return Result::fromErrno(where.path);
}

void removeStaleTemporaries(const Location& where) {
    const int fd = ::openat(where.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const std::string prefix = temporaryPrefix(where);
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() == prefix.size() + TemporarySuffixLength && name.starts_with(prefix))
            ::unlinkat(where.dir.get(), e->d_name, 0);
    }
    ::closedir(d);
}

void syncDirectory(const Location& where) {
    Fd fd(::openat(where.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

} // namespace platform::profile::fs
