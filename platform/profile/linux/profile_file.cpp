// The file side of the profile service: where files live, reading them, and replacing them so that
// a reader (the driver polls ten times a second) never sees a half-written file.
//
// Writes replace the file by rename: a temporary file in the same directory, flushed, renamed
// over the old one, keeping the old file's group, read/write bits, ACL and security attributes
// (and its owner where the writer may set it). Where the directory refuses
// that but the file is writable, the file is rewritten in place: the new bytes over the old, then
// the length set, so a reader never sees it empty (only the rename is crash-proof). Our writers
// take turns with a lock on the file itself, so it works whatever the directory's read bit; a
// writer re-checks after locking that the name still names the locked file. Other programs
// rewrite the file without our lock (Wine truncates, then writes): a file caught in between is
// read again before anything is decided from it, and a write commits only if nobody changed the
// file since it was read.
#include "file_attributes.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_os.h"
#include "profile_cache.h"
#include "profile_fs.h"

#include "platform/base/config.h"
#include "platform/base/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform::profile {
namespace {

using namespace std::chrono_literals;
using fs::Location;
using fs::OpenFile;

// Our writers hold the lock for the few milliseconds of a write; a holder beyond this is no
// writer of ours, and waiting on it would let any peer stop the driver.
constexpr auto WriteLockBound = 500ms;
constexpr auto ReadLockBound = 100ms;
// How long a file caught in another program's rewrite is given to become whole again: Wine
// takes a millisecond; a writer that pauses between truncating and writing may take longer.
constexpr auto SettleBound = 250ms;
constexpr auto SettleStep = 5ms;
// A file changed this recently may still be in the middle of a rewrite.
constexpr auto RecentChange = 200ms;
// Read-modify-write cycles started again because another writer came in between.
constexpr int MaxAttempts = 40;

// A write that another writer came in between is done again: a failure with this error (no
// system error number) says so.
constexpr int Raced = -1;

Result raced(const Location& where) {
    return Result::failure(where.path, "another writer changed the file meanwhile", Raced);
}

std::chrono::system_clock::time_point toTimePoint(const timespec& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

bool changedRecently(const struct stat& st) {
    const auto changed = std::max(toTimePoint(st.st_mtim), toTimePoint(st.st_ctim));
    return std::chrono::system_clock::now() - changed < RecentChange;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads the file's content. A writer that truncates and rewrites in place may be in the middle:
// a recently changed file that is not `whole` (lacks the entry or section asked for) is read
// again after short pauses, until it is whole, reads the same twice, or the bound has passed.
// `statFresh`: the file's status was taken just now, by the open.
template <class Whole>
Result readSettled(const Location& where, OpenFile& file, const Whole& whole, std::string& content,
                   bool statFresh) {
    const auto deadline = std::chrono::steady_clock::now() + SettleBound;
    std::string previous;
    for (bool first = true;; first = false) {
        if (Result read = fs::readContent(where, file, content, !(first && statFresh)); !read)
            return read;
        if (whole(content) || !changedRecently(file.st) ||
            std::chrono::steady_clock::now() >= deadline ||
            (!first && !content.empty() && content == previous))
            return {};
        previous = std::move(content);
        std::this_thread::sleep_for(SettleStep);
    }
}

// Our lock on a file: shared for a reader, so that it never sees one of our in-place writes half
// done, exclusive for a writer. A file whose lock another process held past the bound is not
// waited for again until it comes free, so a peer that holds it for ever delays the driver
// once, not at every poll. Kept by path, not by file: a peer may lock each new file as soon as it
// is in place.
class LockMemory {
public:
    // Waits at most `bound`; false when the lock was not taken.
    bool lock(const OpenFile& file, int operation, std::chrono::milliseconds bound,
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

private:
    // Remembers the stuck path (or that it came free); true the first time one got stuck.
    bool remember(const std::string& path) {
        std::lock_guard guard(mutex_);
        stuck_ = path;
        return !path.empty() && !std::exchange(reported_, true);
    }

    std::mutex mutex_;
    std::string stuck_;
    bool reported_ = false;
};

// Nobody changed or replaced the file since we read it: a writer that ignores our lock (Wine's
// profile functions) may have rewritten it meanwhile, and our content is built on the old one.
bool unchanged(const Location& where, const OpenFile& file) {
    struct stat now {};
    return ::fstat(file.fd.get(), &now) == 0 && sameVersion(now, file.st) &&
           fs::stillNamed(where, file);
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// No room for a new file: the disk or the account's quota is full.
bool outOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A refusal that passes by itself: out of descriptors, the disk full (anyone may fill a file system
// with a world-writable directory on it), the file system remounted read-only for a while, a
// file a peer made larger than a profile may be.
bool passing(int error) {
    return outOfDescriptors(error) || outOfSpace(error) || error == EROFS || error == EFBIG;
}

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

// Writes the new content over the old, then sets the length: a reader sees the old file, the new
// one, or (where it is shorter) the new one followed by a comment line, never an empty file nor
// the old file's tail, also where the writer is killed before it cuts the length.
// `file` was opened for reading (and locked); the write goes through a second handle of the same
// file, opened for writing only now.
Result rewriteInPlace(Location& where, const OpenFile& file, const std::string& content) {
    OpenFile writable;
    if (Result opened = fs::openRegular(where, O_RDWR, writable); !opened)
        return opened.error == ENOENT ? raced(where) : opened;
    if (writable.st.st_dev != file.st.st_dev || writable.st.st_ino != file.st.st_ino ||
        !unchanged(where, file))
        return raced(where);
    const int fd = writable.fd.get();
    if (Result written =
            fs::writeAt(where, fd, paddedToSize(content, std::size_t(writable.st.st_size)), 0);
        !written)
        return written;
    if (::ftruncate(fd, off_t(content.size())) != 0 || ::fsync(fd) != 0)
        return Result::fromErrno(where.path);
    // A planted file may carry set-id or execute bits; a file of ours keeps only read and write.
    if ((file.st.st_mode & 07777 & ~0666) && file.st.st_uid == ::geteuid())
        ::fchmod(fd, file.st.st_mode & 0666);
    return {};
}

bool refusedRename(int err) {
    return err == EPERM || err == EACCES || err == EBUSY || err == EXDEV;
}

// Writes `content` to a new temporary file `temp` with `mode` (read and write bits only). It
// takes over what it can of the file it replaces (`from`: owner, group, security attributes;
// `carried` says what), or takes the group `gid` where there is none. `locked`: we hold our
// writers' lock. Where that fails, no temporary is left.
Result writeTemporary(const Location& where, bool locked, const std::string& content, mode_t mode,
                      const OpenFile* from, gid_t gid, fs::Fd& temp, std::string& tempName,
                      fs::Carried& carried) {
    if (Result created = fs::createTemporary(where, locked, temp, tempName); !created)
        return created;
    if (from) {
        carried = fs::carryOver(from->fd.get(), from->st, temp.get());
    } else {
        struct stat st {};
        [[maybe_unused]] const int chowned = ::fchown(temp.get(), uid_t(-1), gid); // checked:
        carried.group = ::fstat(temp.get(), &st) == 0 && st.st_gid == gid;
    }
    Result written = fs::writeAt(where, temp.get(), content, 0);
    if (written && (::fchmod(temp.get(), mode & 0666) != 0 || ::fsync(temp.get()) != 0))
        written = Result::fromErrno(where.path);
    if (!written) {
        ::unlinkat(where.dir.get(), tempName.c_str(), 0);
        temp.reset(-1);
    }
    return written;
}

// Puts the temporary file in place by exchanging the two names, then checks that the file it
// displaced is the one we read: a writer that renamed its own file in place since (after our last
// look) would otherwise be undone. Then that file is put back and the write is done again
// (Raced). Any other failure: the file system cannot exchange names.
Result exchangeInto(const Location& where, const OpenFile& file, const std::string& tempName) {
    const int dir = where.dir.get();
    if (::renameat2(dir, tempName.c_str(), dir, where.name.c_str(), RENAME_EXCHANGE) != 0)
        return Result::fromErrno(where.path);
    struct stat displaced {};
    if (::fstatat(dir, tempName.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        displaced.st_dev == file.st.st_dev && displaced.st_ino == file.st.st_ino) {
        ::unlinkat(dir, tempName.c_str(), 0);
        return {};
    }
    ::renameat2(dir, tempName.c_str(), dir, where.name.c_str(), RENAME_EXCHANGE);
    ::unlinkat(dir, tempName.c_str(), 0);
    return raced(where);
}

// `locked`: we hold our writers' lock, and take the temporary name kept for its holder.
Result replaceFile(Location& where, const OpenFile& file, const std::string& content, bool locked) {
    fs::Fd temp;
    std::string tempName;
    fs::Carried carried;
    if (Result written = writeTemporary(where, locked, content, file.st.st_mode, &file,
                                        file.st.st_gid, temp, tempName, carried);
        !written) {
        if (written.error == EACCES || written.error == EPERM) // the directory is closed to us,
            return rewriteInPlace(where, file, content);       // the file is not
        // No room for a new file: a rewrite that needs no more room than the old one had.
        if (outOfSpace(written.error) && content.size() <= std::size_t(file.st.st_size))
            return rewriteInPlace(where, file, content);
        return written;
    }
    temp.reset(-1);
    auto discard = [&] { ::unlinkat(where.dir.get(), tempName.c_str(), 0); };
    // A rename that would shut the group out, drop an ACL or label the administrator set, or cut
    // a second name off: the file is rewritten in place instead. (An owner that the writer may not
    // give is not kept: the writer owns the new file.)
    if (!carried.group || !carried.attributes || file.st.st_nlink > 1) {
        discard();
        return rewriteInPlace(where, file, content);
    }
    if (!unchanged(where, file)) {
        discard();
        return raced(where);
    }
    // A name gone from under the rename: the file was deleted, or our temporary was taken for a
    // killed writer's by a writer that holds our lock while we went on without it. Again.
    const Result exchanged = exchangeInto(where, file, tempName);
    if (exchanged) {
        fs::syncDirectory(where);
        return exchanged;
    }
    if (exchanged.error == Raced)
        return exchanged;
    if (exchanged.error == ENOENT) {
        discard();
        return raced(where);
    }
    // No exchange on this file system: a plain rename.
    if (::renameat(where.dir.get(), tempName.c_str(), where.dir.get(), where.name.c_str()) != 0) {
        const Result renamed = Result::fromErrno(where.path);
        discard();
        if (renamed.error == ENOENT)
            return raced(where);
        if (refusedRename(renamed.error))
            return rewriteInPlace(where, file, content);
        return renamed;
    }
    fs::syncDirectory(where);
    return {};
}

// A new file takes the directory's group and is writable by it, whatever our umask; it is
// readable by others only where the directory is.
Result createFile(const Location& where, const std::string& content) {
    struct stat dir {};
    if (Result looked = fs::statDirectory(where, dir); !looked)
        return looked;
    const mode_t mode = 0660 | (dir.st_mode & S_IROTH ? 0004 : 0);
    fs::Fd temp;
    std::string tempName;
    fs::Carried carried;
    if (Result written = writeTemporary(where, false, content, mode, nullptr, dir.st_gid, temp,
                                        tempName, carried);
        !written)
        return written;
    temp.reset(-1);
    // Never over a file another writer created meanwhile: that one is read and changed instead.
    int rc = ::renameat2(where.dir.get(), tempName.c_str(), where.dir.get(), where.name.c_str(),
                         RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without it
        rc = ::linkat(where.dir.get(), tempName.c_str(), where.dir.get(), where.name.c_str(), 0);
        if (rc == 0)
            ::unlinkat(where.dir.get(), tempName.c_str(), 0);
    }
    if (rc != 0) {
        const Result placed = Result::fromErrno(where.path);
        ::unlinkat(where.dir.get(), tempName.c_str(), 0);
        return placed.error == EEXIST || placed.error == ENOENT ? raced(where) : placed;
    }
    fs::syncDirectory(where);
    return {};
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
        return opened.error == ENOENT ? createFile(where, *applyWrite("", section, key, value))
                                      : opened;
    const bool locked = locks.lock(file, LOCK_EX, WriteLockBound, where.path);
    if (!fs::stillNamed(where, file))
        return raced(where); // replaced while we waited
    const auto hasTheSection = [&](const std::string& c) { return hasSection(c, section); };
    std::string content;
    if (Result read = readSettled(where, file, hasTheSection, content, false); !read)
        return read;
    const auto updated = applyWrite(content, section, key, value);
    if (!updated)
        return {};
    // Like Windows, never replace a file that its permissions keep us from writing.
    if (::faccessat(where.dir.get(), where.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
        0)
        return Result::fromErrno(where.path);
    const Result replaced = replaceFile(where, file, *updated, locked);
    // Two writers without our lock may both read the old file and the later rename undo the
    // earlier one's change: such a write is read back.
    if (replaced && !locked && !valueIsThere(where, section, key, value))
        return raced(where);
    return replaced;
}

// Whether the process has no descriptor left to open: a write that failed for a passing reason
// may have failed for that one.
bool outOfDescriptorsNow() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    return probe < 0 && outOfDescriptors(errno);
}

// Writes until a cycle commits; one that another writer came in between is done again after a
// random pause. A refusal that passes by itself is marked transient.
Result writeChecked(LockMemory& locks, const std::string& path, std::string_view section,
                    std::string_view key, std::string_view value) {
    thread_local std::mt19937 random{std::random_device{}()};
    Location where;
    Result result = fs::locate(path, where);
    if (result)
        result = writeOnce(locks, where, section, key, value);
    for (int attempt = 1; result.error == Raced; ++attempt) {
        if (attempt == MaxAttempts)
            return Result::failure(path, "the file kept changing while it was written");
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(500, 5000)(random)));
        result = writeOnce(locks, where, section, key, value);
    }
    if (passing(result.error))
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
    [[maybe_unused]] const bool locked = locks.lock(file, LOCK_SH, ReadLockBound, where.path);
    const auto hasTheSection = [&](const std::string& c) { return hasSection(c, section); };
    std::string content;
    if (!readSettled(where, file, hasTheSection, content, true))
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
    Result result = writeChecked(state_->locks, path, section, key, value);
    // Out of descriptors: the few kept in reserve for this moment make the write go through.
    if (!result && result.transient && outOfDescriptorsNow() && state_->reserve.release()) {
        result = writeChecked(state_->locks, path, section, key, value);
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
