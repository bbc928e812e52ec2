// The file side of the profile service: where files live, reading them, and replacing them so that
// a reader (the driver polls ten times a second) never sees a half-written file.
#include "profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifndef TILLORA_DEFAULT_PROFILE_DIR
#define TILLORA_DEFAULT_PROFILE_DIR "/var/lib/tillora"
#endif

namespace platform::profile {
namespace {

// Owns one descriptor and closes it when it goes out of scope, so the early returns below need no
// close of their own. Copying is off because two owners would close the same number twice, and the
// second close could hit a descriptor opened meanwhile.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // The held descriptor is closed first, so `fd` must not be the one already held.
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string errnoText(int err) {
    return std::strerror(err);
}

// Missing is kept apart from Failed because writeString starts a new file from a missing one, but
// must stop at one it could not read rather than replace its content.
enum class ReadStatus { Ok, Missing, TooLarge, Failed };

// `err` is set only for Missing and Failed. `content` can hold a partial read unless the answer is
// Ok.
ReadStatus readFile(const std::string& path, std::string& content, int& err) {
    content.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        err = errno;
        return err == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        return ReadStatus::Failed;
    }
    // Opening a directory read-only succeeds, so the kind is checked on the open descriptor;
    // EISDIR stands for every kind that is not a regular file.
    if (!S_ISREG(st.st_mode)) {
        err = EISDIR;
        return ReadStatus::Failed;
    }
    if (std::size_t(st.st_size) > MaxFileSize)
        return ReadStatus::TooLarge;
    content.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    // Only a read of 0 bytes ends the loop, not the size from fstat. For a 100-byte file the first
    // read fills 100, the buffer grows to 4196, the next read returns 0, and the content is cut
    // back to 100.
    while (true) {
        if (got == content.size())
            content.resize(got + 4096); // the file may have grown since fstat
        ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
        if (got > MaxFileSize)
            return ReadStatus::TooLarge;
    }
    content.resize(got);
    return ReadStatus::Ok;
}

// One write may take only part of the data, so the rest is offered again until none is left.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Read from /proc because umask() tells the mask only by setting it, which would briefly change it
// for other threads. The field is octal; 022 is used where it cannot be found.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Writers killed between creating and renaming their temporary file leave it behind; under the
// lock no other writer of ours is using one, so they can go.
void removeStaleTemporaries(const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // The length must match exactly, since mkostemp fills in six characters: for "a.ini" the
        // prefix ".a.ini.tmp" has 10, so only names of 16 go.
        if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
            ::unlink((dir + "/" + std::string(name)).c_str());
    }
    ::closedir(d);
}

WriteResult failure(const std::string& path, const std::string& why) {
    return WriteResult{false, path + ": " + why};
}

WriteResult rewriteInPlace(const std::string& path, const std::string& content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return failure(path, errnoText(errno));
    // Cutting comes after writing: 80 bytes written over 100 would otherwise leave 20 old ones at
    // the end.
    if (!writeAll(fd.get(), content) || ::ftruncate(fd.get(), off_t(content.size())) != 0 ||
        ::fsync(fd.get()) != 0)
        return failure(path, errnoText(errno));
    return {};
}

// The caller must hold the writers' lock, or the cleanup could remove another writer's temporary.
// The new file is made in the same directory because rename cannot cross file systems, and is
// flushed before it takes the name.
WriteResult replaceFile(const std::string& path, const std::string& dir, const std::string& base,
                        const std::string& content, const struct stat* old) {
    const std::string prefix = "." + base + ".tmp";
    removeStaleTemporaries(dir, prefix);
    std::string temp = dir + "/" + prefix + "XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (old && ::access(path.c_str(), W_OK) == 0)
            return rewriteInPlace(path, content); // the directory is closed to us, the file is not
        return failure(path, errnoText(err));
    }
    // mkostemp creates the file for its owner alone, so the mode is set explicitly: the old
    // file's, or for a new one 0666 less the umask, 0644 with 022.
    const mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~currentUmask());
    bool ok = writeAll(fd.get(), content) && ::fchmod(fd.get(), mode) == 0;
    if (ok && old && old->st_gid != getegid()) [[maybe_unused]]
        int ignored = ::fchown(fd.get(), uid_t(-1), old->st_gid);
    ok = ok && ::fsync(fd.get()) == 0;
    // Saved before close and unlink can change errno.
    const int err = errno;
    ::close(fd.release());
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int renameErr = ok ? errno : err;
        ::unlink(temp.c_str());
        return failure(path, errnoText(renameErr));
    }
    // Flushing the directory makes the rename itself last through a crash. The new content is
    // already in place, so a failure here is not reported.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        ::fsync(dirFd.get());
    return {};
}

} // namespace

std::string directory() {
    const char* env = std::getenv("TILLORA_PROFILE_DIR");
    return (env && *env) ? std::string(env) : std::string(TILLORA_DEFAULT_PROFILE_DIR);
}

std::string resolve(std::string_view fileName) {
    if (fileName.find('/') != std::string_view::npos)
        return std::string(fileName);
    return directory() + "/" + std::string(fileName);
}

// `bufferSize` counts a terminator, as for a C buffer: 16 gives at most 15 characters. A file that
// cannot be read gives the default, just like a missing key.
std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string_view fileName, std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    std::string content;
    int err = 0;
    std::optional<std::string> value;
    if (readFile(resolve(fileName), content, err) == ReadStatus::Ok)
        value = lookup(content, section, key);
    if (!value) {
        std::string_view def = defaultValue;
        while (!def.empty() && def.back() == ' ')
            def.remove_suffix(1);
        value = std::string(def);
    }
    if (value->size() > bufferSize - 1)
        value->resize(bufferSize - 1);
    return *value;
}

WriteResult writeString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view fileName) {
    std::string path = resolve(fileName);
    if (std::string why = checkWritable(section, key, value); !why.empty())
        return failure(path, why);

    // Write through a symbolic link to the file it names rather than replacing the link.
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec))
        path = std::filesystem::weakly_canonical(path, ec).string();
    const std::filesystem::path fsPath(path);
    // Taken after the link is resolved, so the lock and the temporary belong to the directory of
    // the real file.
    const std::string dir = fsPath.has_parent_path() ? fsPath.parent_path().string() : ".";
    const std::string base = fsPath.filename().string();

    // Our writers take turns on the directory: a lock on the file itself would be lost with the
    // inode that a rename replaces.
    Fd lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0)
        lock.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (lock.get() >= 0)
        while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
        }

    std::string content;
    int err = 0;
    struct stat st {};
    // Read only after the lock is requested, so that a change by the previous writer is included
    // rather than overwritten.
    const ReadStatus status = readFile(path, content, err);
    if (status == ReadStatus::TooLarge)
        return failure(path, "the file is too large to be a profile");
    if (status == ReadStatus::Failed)
        return failure(path, errnoText(err));
    const bool exists = status == ReadStatus::Ok && ::stat(path.c_str(), &st) == 0;

    // A missing file leaves `content` empty, and the section and entry are built from nothing. No
    // result means the value is already stored, so the file stays untouched.
    const std::optional<std::string> updated = applyWrite(content, section, key, value);
    if (!updated)
        return {};
    // A rename needs rights on the directory only, so without this check a read-only file would be
    // replaced.
    if (exists && ::access(path.c_str(), W_OK) != 0)
        return failure(path, errnoText(errno));
    return replaceFile(path, dir, base, *updated, exists ? &st : nullptr);
}

} // namespace platform::profile
