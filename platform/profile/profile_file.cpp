// The file side of the profile service: where files live, reading them, and replacing them so that
// a reader (the driver polls ten times a second) never sees a half-written file.
//
// Writes replace the file by rename: a temporary file in the same directory, flushed, renamed
// over the old one, keeping the old file's group and read/write bits. Where the directory refuses
// that but the file is writable, the file is rewritten in place: the new bytes over the old, then
// the length set, so a reader never sees it empty (only the rename is crash-proof). Our writers
// take turns with a lock on the file itself, so it works whatever the directory's read bit; a
// writer re-checks after locking that the name still names the locked file. Other programs
// rewrite the file without our lock (Wine truncates, then writes): a file caught in between is
// read again before anything is decided from it, and a write commits only if nobody changed the
// file since it was read.
#include "profile.h"
#include "profile_cache.h"
#include "profile_fs.h"
#include "profile_os.h"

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
using fs::Found;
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

std::string errnoText() {
    return std::strerror(errno);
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
bool readSettled(OpenFile& file, const Whole& whole, std::string& content, bool statFresh) {
    const auto deadline = std::chrono::steady_clock::now() + SettleBound;
    std::string previous;
    for (bool first = true;; first = false) {
        if (!fs::readContent(file, content, !(first && statFresh)))
            return false;
        if (whole(content) || !changedRecently(file.st) ||
            std::chrono::steady_clock::now() >= deadline ||
            (!first && !content.empty() && content == previous))
            return true;
        previous = std::move(content);
        std::this_thread::sleep_for(SettleStep);
    }
}

// Takes our lock on the file: shared for a reader, so that it never sees one of our in-place
// writes half done, exclusive for a writer. Waits at most `bound`; false when it was not taken.
// A file whose lock another process held past the bound is not waited for again until it comes
// free, so a peer that holds it for ever delays the driver once, not at every poll.
bool lockFile(const OpenFile& file, int operation, std::chrono::milliseconds bound,
              const std::string& path) {
    // Kept by path, not by file: a peer may lock each new file as soon as it is in place.
    static std::mutex mutex;
    static std::string stuck;
    static bool reported = false;
    // Remembers the stuck path (or that it came free); true the first time one got stuck.
    auto remember = [&](const std::string& p) {
        std::lock_guard guard(mutex);
        stuck = p;
        return !p.empty() && !std::exchange(reported, true);
    };
    bool wasStuck = false;
    {
        std::lock_guard guard(mutex);
        wasStuck = stuck == path;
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

// Nobody changed or replaced the file since we read it: a writer that ignores our lock (Wine's
// profile functions) may have rewritten it meanwhile, and our content is built on the old one.
bool unchanged(const Location& where, const OpenFile& file) {
    struct stat now {};
    return ::fstat(file.fd.get(), &now) == 0 && sameVersion(now, file.st) &&
           fs::stillNamed(where, file);
}

enum class Commit { Done, Failed, Retry };
struct Outcome {
    Commit commit;
    Result result;
    bool unlocked = false; // done without our writers' lock: another writer may have undone it
};

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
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

Outcome failed(const std::string& path) {
    Outcome outcome{Commit::Failed, Result::failure(path, errnoText())};
    outcome.result.transient = outOfDescriptors(errno);
    return outcome;
}

// Writes the new content over the old, then sets the length: a reader sees the old file, the new
// one, or the new bytes before part of the old tail, never an empty file.
// `file` was opened for reading (and locked); the write goes through a second handle of the same
// file, opened for writing only now.
Outcome rewriteInPlace(Location& where, const OpenFile& file, const std::string& content) {
    OpenFile writable;
    Result why;
    if (fs::openRegular(where, O_RDWR, writable, why) != Found::Yes)
        return why.ok ? Outcome{Commit::Retry, {}} : Outcome{Commit::Failed, why};
    if (writable.st.st_dev != file.st.st_dev || writable.st.st_ino != file.st.st_ino ||
        !unchanged(where, file))
        return {Commit::Retry, {}};
    const int fd = writable.fd.get();
    if (!fs::writeAt(fd, content, 0) || ::ftruncate(fd, off_t(content.size())) != 0 ||
        ::fsync(fd) != 0)
        return failed(where.path);
    // A planted file may carry set-id or execute bits; a file of ours keeps only read and write.
    if ((file.st.st_mode & 07777 & ~0666) && file.st.st_uid == ::geteuid())
        ::fchmod(fd, file.st.st_mode & 0666);
    return {Commit::Done, {}};
}

bool refusedRename(int err) {
    return err == EPERM || err == EACCES || err == EBUSY || err == EXDEV;
}

// Writes `content` to a new temporary file with `mode`, owned by `uid` (-1: ours) and group
// `gid`. Invalid (errno set) when the directory refuses the file; `groupKept` says whether the
// group could be set.
fs::Fd writeTemporary(const Location& where, const std::string& content, mode_t mode, uid_t uid,
                      gid_t gid, std::string& tempName, bool& groupKept) {
    fs::Fd temp = fs::createTemporary(where, tempName);
    if (!temp.valid())
        return temp;
    struct stat st {};
    [[maybe_unused]] const int chowned = ::fchown(temp.get(), uid, gid); // checked below
    groupKept = ::fstat(temp.get(), &st) == 0 && st.st_gid == gid;
    if (!fs::writeAt(temp.get(), content, 0) || ::fchmod(temp.get(), mode) != 0 ||
        ::fsync(temp.get()) != 0) {
        const int err = errno;
        ::unlinkat(where.dir.get(), tempName.c_str(), 0);
        errno = err;
        return fs::Fd();
    }
    return temp;
}

// Puts the temporary file in place by exchanging the two names, then checks that the file it
// displaced is the one we read: a writer that renamed its own file in place since (after our last
// look) would otherwise be undone. Then that file is put back and the write is done again.
// Failed: the file system cannot exchange names.
Commit exchangeInto(const Location& where, const OpenFile& file, const std::string& tempName) {
    const int dir = where.dir.get();
    if (::renameat2(dir, tempName.c_str(), dir, where.name.c_str(), RENAME_EXCHANGE) != 0)
        return Commit::Failed;
    struct stat displaced {};
    if (::fstatat(dir, tempName.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        displaced.st_dev == file.st.st_dev && displaced.st_ino == file.st.st_ino) {
        ::unlinkat(dir, tempName.c_str(), 0);
        return Commit::Done;
    }
    ::renameat2(dir, tempName.c_str(), dir, where.name.c_str(), RENAME_EXCHANGE);
    ::unlinkat(dir, tempName.c_str(), 0);
    return Commit::Retry;
}

// `locked`: we hold our writers' lock, so no temporary of another writer of ours is in use.
Outcome replaceFile(Location& where, const OpenFile& file, const std::string& content,
                    bool locked) {
    if (locked)
        fs::removeStaleTemporaries(where);
    std::string tempName;
    bool groupKept = false;
    // Root keeps the owner too; anyone else becomes the owner of the new file.
    const uid_t uid = ::geteuid() == 0 ? file.st.st_uid : uid_t(-1);
    fs::Fd temp = writeTemporary(where, content, file.st.st_mode & 0666, uid, file.st.st_gid,
                                 tempName, groupKept);
    if (!temp.valid()) {
        if (errno == EACCES || errno == EPERM) // the directory is closed to us, the file is not
            return rewriteInPlace(where, file, content);
        return failed(where.path);
    }
    temp.reset(-1);
    auto discard = [&] { ::unlinkat(where.dir.get(), tempName.c_str(), 0); };
    if (!groupKept || file.st.st_nlink > 1) { // a rename would shut the group out, or cut a link
        discard();
        return rewriteInPlace(where, file, content);
    }
    if (!unchanged(where, file)) {
        discard();
        return {Commit::Retry, {}};
    }
    switch (exchangeInto(where, file, tempName)) {
    case Commit::Done:
        fs::syncDirectory(where);
        return {Commit::Done, {}};
    case Commit::Retry:
        return {Commit::Retry, {}};
    case Commit::Failed: // no exchange on this file system: a plain rename
        break;
    }
    if (::renameat(where.dir.get(), tempName.c_str(), where.dir.get(), where.name.c_str()) != 0) {
        const int err = errno;
        discard();
        if (refusedRename(err))
            return rewriteInPlace(where, file, content);
        errno = err;
        return failed(where.path);
    }
    fs::syncDirectory(where);
    return {Commit::Done, {}};
}

// A new file takes the directory's group and is writable by it, whatever our umask; it is
// readable by others only where the directory is.
Outcome createFile(const Location& where, const std::string& content) {
    struct stat dir {};
    if (!fs::statDirectory(where, dir))
        return failed(where.path);
    const mode_t mode = 0660 | (dir.st_mode & S_IROTH ? 0004 : 0);
    std::string tempName;
    bool groupKept = false;
    fs::Fd temp = writeTemporary(where, content, mode, uid_t(-1), dir.st_gid, tempName, groupKept);
    if (!temp.valid())
        return failed(where.path);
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
        const int err = errno;
        ::unlinkat(where.dir.get(), tempName.c_str(), 0);
        if (err == EEXIST || err == ENOENT)
            return {Commit::Retry, {}};
        errno = err;
        return failed(where.path);
    }
    fs::syncDirectory(where);
    return {Commit::Done, {}};
}

// One read-modify-write cycle.
Outcome writeOnce(Location& where, std::string_view section, std::string_view key,
                  std::string_view value) {
    // Opened for reading: a write that changes nothing leaves no trace (no close-after-write event
    // for the watchers), and a file we may only read still takes it.
    OpenFile file;
    Result why;
    const Found found = fs::openRegular(where, O_RDONLY, file, why);
    if (found == Found::Refused)
        return {Commit::Failed, why};
    std::string content;
    if (found == Found::Yes) {
        const bool locked = lockFile(file, LOCK_EX, WriteLockBound, where.path);
        if (!fs::stillNamed(where, file))
            return {Commit::Retry, {}}; // replaced while we waited
        const auto hasTheSection = [&](const std::string& c) { return hasSection(c, section); };
        if (!readSettled(file, hasTheSection, content, false)) {
            if (errno == EFBIG)
                return {Commit::Failed,
                        Result::failure(where.path, "the file is too large to be a profile")};
            return failed(where.path);
        }
        const auto updated = applyWrite(content, section, key, value);
        if (!updated)
            return {Commit::Done, {}};
        // Like Windows, never replace a file that its permissions keep us from writing.
        if (::faccessat(where.dir.get(), where.name.c_str(), W_OK,
                        AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return failed(where.path);
        Outcome outcome = replaceFile(where, file, *updated, locked);
        outcome.unlocked = !locked;
        return outcome;
    }
    return createFile(where, *applyWrite("", section, key, value));
}

} // namespace

std::string os::builtInDirectory() {
    return config::defaultProfileDirectory();
}

std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string_view fileName, std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    std::optional<std::string> value;
    const std::string path = resolve(fileName);
    static std::mutex cacheMutex; // the stamp, the read and the keeping are one step
    static ReadCache cache;
    std::lock_guard guard(cacheMutex);
    if (auto kept = cache.find(path)) {
        value = lookup(*kept, section, key);
    } else {
        Location where;
        OpenFile file;
        Result why;
        std::string content;
        if (fs::locate(path, where)) {
            const bool keepable =
                !where.viaLink && cache.prepare(path, where.dir.get(), where.name);
            if (fs::openRegular(where, O_RDONLY, file, why) == Found::Yes) {
                lockFile(file, LOCK_SH, ReadLockBound, where.path);
                const auto hasTheSection = [&](const std::string& c) {
                    return hasSection(c, section);
                };
                if (readSettled(file, hasTheSection, content, true)) {
                    value = lookup(content, section, key);
                    if (keepable)
                        cache.keep(std::move(content));
                }
            }
        }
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

namespace {

// Whether the process has no descriptor left to open: a write that failed for a passing reason
// may have failed for that one.
bool outOfDescriptorsNow() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    return probe < 0 && outOfDescriptors(errno);
}

// Whether the file now holds the value: writing it again would change nothing.
bool valueIsThere(Location& where, std::string_view section, std::string_view key,
                  std::string_view value) {
    OpenFile file;
    Result why;
    std::string content;
    return fs::openRegular(where, O_RDONLY, file, why) == Found::Yes &&
           fs::readContent(file, content, false) && !applyWrite(content, section, key, value);
}

// Two writers without our lock may both read the old file and the later rename undo the earlier
// one's change: such a write is read back, and done again after a random pause.
Result writeChecked(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    thread_local std::mt19937 random{std::random_device{}()};
    Location where;
    if (Result located = fs::locate(path, where); !located) {
        located.transient = located.transient || outOfDescriptors(errno);
        return located;
    }
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        Outcome outcome = writeOnce(where, section, key, value);
        if (outcome.commit == Commit::Failed)
            return outcome.result;
        if (outcome.commit == Commit::Done &&
            (!outcome.unlocked || valueIsThere(where, section, key, value)))
            return {};
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(500, 5000)(random)));
    }
    return Result::failure(path, "the file kept changing while it was written");
}

} // namespace

Result writeString(std::string_view section, std::string_view key, std::string_view value,
                   std::string_view fileName) {
    const std::string path = resolve(fileName);
    if (std::string why = checkWritable(section, key, value); !why.empty())
        return Result::failure(path, why);
    Result result = writeChecked(path, section, key, value);
    // Out of descriptors: the few kept in reserve for this moment make the write go through.
    if (!result && result.transient && outOfDescriptorsNow() && fs::DescriptorReserve::release()) {
        result = writeChecked(path, section, key, value);
        fs::DescriptorReserve::restore();
    }
    if (!result)
        result.reason += permissionHint(path);
    return result;
}

void reserveDescriptors() {
    fs::DescriptorReserve::fill();
}

std::string refusal(std::string_view fileName) {
    const std::string path = resolve(fileName);
    Location where;
    if (Result located = fs::locate(path, where); !located)
        return located.reason; // a directory not there (yet) is one the driver cannot use either
    OpenFile file;
    Result why;
    return fs::openRegular(where, O_RDONLY, file, why) == Found::Refused ? why.reason : "";
}

} // namespace platform::profile
