// The profile service on Linux: where files live, reading a value, and writing one so that a
// reader (the driver polls ten times a second) never sees a half-written file. Our writers take
// turns with a lock on the file itself (lock_memory.h), so it works whatever the directory's read
// bit; a writer re-checks after locking that the name still names the locked file, and puts its
// change in place under a second lock that a peer holding the first does not keep from us. A write
// is a read-modify-write cycle that commits only where nobody changed the file since it was read
// (settled_read.h), and puts the new content in place (file_replace.h); one that another writer
// came in between is done again after a random pause. A value read is kept by the read cache
// while the file's stamp vouches for it (profile_cache.h).
#include "file_replace.h"
#include "lock_memory.h"
#include "profile_cache.h"
#include "profile_fs.h"
#include "settled_read.h"

#include "platform/base/config.h"
#include "platform/base/diagnostics.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_os.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform::profile {
namespace {

using fs::Location;
using fs::LockMemory;
using fs::OpenFile;
using fs::Raced;

// Read-modify-write cycles started again because another writer came in between.
constexpr int MaxAttempts = 40;

// A write refused in a directory shared through its group that this account may not write: the
// likely cause is an account missing from that group, which the reason then says.
std::string permissionHint(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IWGRP) || ::getegid() == st.st_gid ||
        ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    if (std::find(groups, groups + std::max(n, 0), st.st_gid) != groups + std::max(n, 0))
        return {};
    const group* owner = ::getgrgid(st.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(st.st_gid);
    return " (is this account in the group " + name + " that owns " + dir + "?)";
}

// Whether the file now holds the value: writing it again would change nothing.
bool valueIsThere(Location& where, std::string_view section, std::string_view key,
                  std::string_view value) {
    OpenFile file;
    std::string content;
    return fs::openRegular(where, O_RDONLY, file) && fs::readContent(where, file, content, false) &&
           !applyWrite(content, section, key, value);
}

// One read-modify-write cycle.
Result writeOnce(LockMemory& locks, Location& where, std::string_view section, std::string_view key,
                 std::string_view value) {
    // Opened for reading: a write that changes nothing leaves no trace (no close-after-write event
    // for the watchers), and a file we may only read still takes it.
    OpenFile file;
    if (Result opened = fs::openRegular(where, O_RDONLY, file); !opened)
        return opened.error == ENOENT ? fs::createFile(where, *applyWrite("", section, key, value))
                                      : opened;
    const bool locked = locks.lock(file, LOCK_EX, fs::WriteLockBound, where.path);
    if (!fs::stillNamed(where, file))
        return fs::raced(where); // replaced while we waited
    const auto hasTheSection = [&](const std::string& c) { return hasSection(c, section); };
    std::string content;
    if (Result read = fs::readSettled(where, file, hasTheSection, content, false); !read)
        return read;
    auto updated = applyWrite(content, section, key, value);
    if (!updated)
        return {};
    // Like Windows, never replace a file that its permissions keep us from writing.
    if (::faccessat(where.dir.get(), where.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
        0)
        return Result::fromErrno(where.path);
    // The commit lock goes with a handle open for writing (which a rewrite in place writes
    // through), opened only now: a write that changes nothing leaves no close-after-write event.
    OpenFile commit;
    if (Result opened = fs::openRegular(where, O_RDWR, commit); !opened)
        return opened.error == ENOENT ? fs::raced(where) : opened;
    if (commit.st.st_dev != file.st.st_dev || commit.st.st_ino != file.st.st_ino)
        return fs::raced(where);
    if (locks.lockForCommit(commit, fs::WriteLockBound, where.path) &&
        !fs::unchanged(where, file)) {
        // Another writer committed while we waited: built again on what it left.
        if (!fs::stillNamed(where, file))
            return fs::raced(where);
        if (Result read = fs::readSettled(where, file, hasTheSection, content, false); !read)
            return read;
        if (!(updated = applyWrite(content, section, key, value)))
            return {};
    }
    const Result replaced = fs::replaceFile(where, file, commit, *updated, locked);
    // Two writers without our lock may both read the old file and the later rename undo the
    // earlier one's change: such a write is read back.
    if (replaced && !locked && !valueIsThere(where, section, key, value))
        return fs::raced(where);
    return replaced;
}

// Whether the process has no descriptor left to open: a write that failed for a passing reason
// may have failed for that one.
bool outOfDescriptorsNow() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    return probe < 0 && fs::outOfDescriptors(errno);
}

// Writes until a cycle commits; one that another writer came in between is done again after a
// random pause. A refusal that passes by itself is marked transient, and so is a file that kept
// changing under every try: a peer rewriting it without pause (Wine's profile functions, on a
// busy machine) lets it be written once it pauses, and nothing was changed meanwhile.
Result writeChecked(LockMemory& locks, const std::string& path, std::string_view section,
                    std::string_view key, std::string_view value,
                    std::chrono::milliseconds patience) {
    thread_local std::mt19937 random{std::random_device{}()};
    const auto giveUpAt = std::chrono::steady_clock::now() + patience;
    Location where;
    Result result = fs::locate(path, where);
    if (result)
        result = writeOnce(locks, where, section, key, value);
    for (int attempt = 1; result.error == Raced; ++attempt) {
        if (attempt >= MaxAttempts && std::chrono::steady_clock::now() >= giveUpAt) {
            Result failure = Result::failure(path, "the file kept changing while it was written");
            failure.transient = true;
            return failure;
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(500, 5000)(random)));
        result = writeOnce(locks, where, section, key, value);
    }
    if (fs::passing(result.error))
        result.transient = true;
    return result;
}

// The value of [section] key in the file at `path`, read under our shared lock; nullopt where
// the file is missing or may not be used. The content is kept where the cache may vouch for it.
std::optional<std::string> readValue(ReadCache& cache, LockMemory& locks, const std::string& path,
                                     std::string_view section, std::string_view key) {
    Location where;
    if (!fs::locate(path, where))
        return std::nullopt;
    const bool keepable = !where.viaLink && cache.prepare(path, where.dir.get(), where.name);
    OpenFile file;
    if (!fs::openRegular(where, O_RDONLY, file))
        return std::nullopt;
    // A reader goes on without the lock where a peer holds it: a file caught in the middle of a
    // rewrite is read again until it settles.
    [[maybe_unused]] const bool locked = locks.lock(file, LOCK_SH, fs::ReadLockBound, where.path);
    const auto hasTheSection = [&](const std::string& c) { return hasSection(c, section); };
    std::string content;
    if (!fs::readSettled(where, file, hasTheSection, content, true))
        return std::nullopt;
    auto value = lookup(content, section, key);
    if (keepable)
        cache.keep(std::move(content));
    return value;
}

} // namespace

struct Service::State {
    std::mutex cacheMutex; // the stamp, the read and the keeping are one step
    ReadCache cache;
    LockMemory locks;
    fs::DescriptorReserve reserve;
};

Service::Service(std::string directory)
    : directory_(os::chosenDirectory(std::move(directory))), state_(std::make_unique<State>()) {}

Service::~Service() = default;

std::string os::builtInDirectory() {
    return config::defaultProfileDirectory();
}

std::string_view os::pathSeparators() {
    return "/";
}

char os::separator() {
    return '/';
}

std::string Service::getString(std::string_view section, std::string_view key,
                               std::string_view defaultValue, std::string_view fileName,
                               std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    const std::string path = resolve(fileName);
    std::optional<std::string> value;
    {
        std::lock_guard guard(state_->cacheMutex);
        if (auto kept = state_->cache.find(path))
            value = lookup(*kept, section, key);
        else
            value = readValue(state_->cache, state_->locks, path, section, key);
    }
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

Result Service::writeString(std::string_view section, std::string_view key, std::string_view value,
                            std::string_view fileName) {
    const std::string path = resolve(fileName);
    if (Result checked = checkWritable(section, key, value); !checked)
        return Result::failure(path, checked.reason);
    Result result = writeChecked(state_->locks, path, section, key, value, patience_);
    // Out of descriptors: the few kept in reserve for this moment make the write go through.
    if (!result && result.transient && outOfDescriptorsNow() && state_->reserve.release()) {
        result = writeChecked(state_->locks, path, section, key, value, patience_);
        state_->reserve.restore();
    }
    if (!result)
        result.reason += permissionHint(path);
    return result;
}

// Headless the driver holds about 22 descriptors and its reserve 8; a display, a sound server
// and a tray's bus add a few each.
Result Service::raiseDescriptorLimit() {
    return fs::raiseDescriptorLimit(64);
}

void Service::reserveDescriptors() {
    state_->reserve.fill();
}

Result Service::usable(std::string_view fileName) {
    const std::string path = resolve(fileName);
    Location where;
    if (Result located = fs::locate(path, where); !located)
        return located; // a directory not there (yet) is one the driver cannot use either
    OpenFile file;
    const Result opened = fs::openRegular(where, O_RDONLY, file);
    return opened || opened.error == ENOENT ? Result{} : opened;
}

void Service::removeStaleTemporaries(std::string_view fileName) {
    Location where;
    if (fs::locate(resolve(fileName), where))
        fs::removeStaleTemporaries(where);
}

std::string Service::shadowCopyNotice(std::string_view) {
    return {};
}

bool Service::exists(std::string_view fileName) {
    Location where;
    OpenFile file;
    return fs::locate(resolve(fileName), where) && fs::openRegular(where, O_RDONLY, file);
}

} // namespace platform::profile
