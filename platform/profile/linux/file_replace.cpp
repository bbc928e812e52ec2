#include "file_replace.h"
#include "file_attributes.h"
#include "settled_read.h"

#include "platform/profile/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::profile::fs {

Result raced(const Location& where) {
    return Result::failure(where.path, "another writer changed the file meanwhile", Raced);
}

namespace {

// Writes the new content over the old, then sets the length: a reader sees the old file, the new
// one, or (where it is shorter) the new one followed by a comment line, never an empty file nor
// the old file's tail, also where the writer is killed before it cuts the length.
// `file` was opened for reading (and locked); the write goes through `writable`, a second handle
// of the same file, opened for writing.
Result rewriteInPlace(const Location& where, const OpenFile& file, const OpenFile& writable,
                      const std::string& content) {
    if (!unchanged(where, file))
        return raced(where);
    const int fd = writable.fd.get();
    if (Result written =
            fs::writeAt(where, fd, paddedToSize(content, std::size_t(file.st.st_size)), 0);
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

} // namespace

Result replaceFile(const Location& where, const OpenFile& file, const OpenFile& writable,
                   const std::string& content, bool locked) {
    // An empty file may be one that a peer cut and is about to write (Wine truncates, then
    // writes; a stalled program or a virus scanner between the two takes its time): a rename
    // would leave that write in a file nobody reads any more. It is written in place, where the
    // peer's write lands over ours.
    if (file.st.st_size == 0)
        return rewriteInPlace(where, file, writable, content);
    fs::Fd temp;
    std::string tempName;
    fs::Carried carried;
    if (Result written = writeTemporary(where, locked, content, file.st.st_mode, &file,
                                        file.st.st_gid, temp, tempName, carried);
        !written) {
        if (written.error == EACCES || written.error == EPERM)     // the directory is closed to us,
            return rewriteInPlace(where, file, writable, content); // the file is not
        // No room for a new file: a rewrite that needs no more room than the old one had.
        if (outOfSpace(written.error) && content.size() <= std::size_t(file.st.st_size))
            return rewriteInPlace(where, file, writable, content);
        return written;
    }
    // Holding our lock, the temporary's name is ours alone; but the moment the new file is in
    // place, the next writer locks it and may take that name for a killed writer's. The new file
    // is locked before it is put in place, so that the next writer's turn starts only once this
    // one is done with the name (its check of what it displaced, the removal), which would
    // otherwise meet the next writer's temporary and put that in place half written.
    if (locked)
        ::flock(temp.get(), LOCK_EX | LOCK_NB); // a new file: nobody else holds it
    auto discard = [&] { ::unlinkat(where.dir.get(), tempName.c_str(), 0); };
    // A rename that would shut the group out, drop an ACL or label the administrator set, or cut
    // a second name off: the file is rewritten in place instead. (An owner that the writer may not
    // give is not kept: the writer owns the new file.)
    if (!carried.group || !carried.attributes || file.st.st_nlink > 1) {
        discard();
        return rewriteInPlace(where, file, writable, content);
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
            return rewriteInPlace(where, file, writable, content);
        return renamed;
    }
    fs::syncDirectory(where);
    return {};
}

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

} // namespace platform::profile::fs
