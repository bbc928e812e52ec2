/*
 * Takes a snapshot of a file's status and judges from it whether a later look could miss a change.
 * stampOf fills a stamp, sameAs compares two of them, and vouches tells whether one is settled
 * enough to rely on; reportsAllChanges answers for the file system.
 */
#include "file_stamp.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace platform::profile {
namespace {

// Longer than any file system's timestamp tick (a second on the coarsest we watch).
constexpr std::int64_t SettledNs = 1'100'000'000;

std::int64_t ns(const timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
timespec fromStatx(const statx_timestamp& t) {
    return {time_t(t.tv_sec), long(t.tv_nsec)};
}

} // namespace

bool FileStamp::sameAs(const FileStamp& o) const {
    return error == o.error && dev == o.dev && ino == o.ino && mount == o.mount && mode == o.mode &&
           links == o.links && size == o.size && mtime == o.mtime && ctime == o.ctime;
}

bool FileStamp::vouches(std::uint64_t directoryMount) const {
    if (error || !S_ISREG(mode) || links != 1 || mount != directoryMount)
        return false;
    // With a look at 10.0 s the limit is 8.9 s: a file changed at 8.8 s passes, one changed at 9.5
    // s does not, nor one dated in the future.
    const std::int64_t before = ns(takenAt) - SettledNs;
    return ns(mtime) < before && ns(ctime) < before;
}

FileStamp stampOf(int dirFd, const char* path, bool follow) {
    // The clock is read before the status, so a delay between them can only make a change look
    // more recent, never more settled.
    FileStamp stamp;
    ::clock_gettime(CLOCK_REALTIME, &stamp.takenAt);
    struct statx st {};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*path ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) {
        // The other fields stay zero, so two looks failing with the same errno compare equal,
        // while vouches refuses both.
        stamp.error = errno;
        return stamp;
    }
    stamp.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    stamp.ino = st.stx_ino;
    // Without a mount id from the kernel the device number stands in, for file and directory
    // alike, so vouches compares like with like.
    stamp.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : stamp.dev;
    stamp.mode = st.stx_mode;
    stamp.links = st.stx_nlink;
    stamp.size = std::int64_t(st.stx_size);
    stamp.mtime = fromStatx(st.stx_mtime);
    stamp.ctime = fromStatx(st.stx_ctime);
    return stamp;
}

bool reportsAllChanges(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1: // ZFS
        return true;
    default:
        return false;
    }
}

} // namespace platform::profile
