#pragma once

// Putting new content in place of a profile file so that a reader never sees it half written:
// by rename of a flushed temporary that takes over the old file's group, read/write bits, ACL
// and security attributes (and its owner where the writer may set it), or, where the directory
// refuses that or a rename would lose what the file carries, by rewriting it in place (the new
// bytes over the old, then the length). A write that another writer came in between fails with
// Raced, to be done again.
#include "profile_fs.h"

#include <cerrno>
#include <string>

namespace platform::profile::fs {

// The error of a write that another writer came in between (no system error number).
inline constexpr int Raced = -1;
Result raced(const Location& where);

// Replaces the file we read (`file`, opened for reading) with `content`; `writable`: a handle of
// the same file opened for writing, for a rewrite in place; `locked`: we hold our writers' lock,
// and take the temporary name kept for its holder.
Result replaceFile(const Location& where, const OpenFile& file, const OpenFile& writable,
                   const std::string& content, bool locked);
// Creates the file, never over one another writer created meanwhile (Raced then). It takes the
// directory's group and is writable by it, whatever our umask; it is readable by others only
// where the directory is.
Result createFile(const Location& where, const std::string& content);

inline bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}
// No room for a new file: the disk or the account's quota is full.
inline bool outOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}
// A refusal that passes by itself: out of descriptors, the disk full (anyone may fill a file system
// with a world-writable directory on it), the file system remounted read-only for a while, a
// file a peer made larger than a profile may be.
inline bool passing(int error) {
    return outOfDescriptors(error) || outOfSpace(error) || error == EROFS || error == EFBIG;
}

} // namespace platform::profile::fs
