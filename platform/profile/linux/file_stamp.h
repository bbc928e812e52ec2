#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

// What a file's status says of its content. Used by the read cache and the change watch to trust
// that a file holds what was last read from it only while the file's status proves it:
//   - the same file at the same path: device, inode and mount (a directory renamed, made again,
//     mounted over, or a link in its path repointed gives another file);
//   - the same size, modification and change time (every write, truncation, mode change or mmap
//     write fault moves the change time);
//   - changed well before the stamp was taken: file times are coarse (a clock tick, a second on
//     some file systems), so a change in the same tick as the last one would keep them;
//   - a regular file with one link, on the mount of its directory: a second name or a bind mount
//     is written where no watch of the directory sees it.
namespace platform::profile {

struct FileStamp {
    int error = 0; // errno of the look; 0 when something is there
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount = 0;
    std::uint32_t mode = 0;
    std::uint32_t links = 0;
    std::int64_t size = 0;
    timespec mtime{}, ctime{};
    timespec takenAt{}; // the wall-clock time of the look

    // The same file in the same state (the time of the look aside).
    bool sameAs(const FileStamp& other) const;
    // Whether any change after the look would give the file another stamp. `directoryMount` is the
    // mount of the directory the file was reached through.
    bool vouches(std::uint64_t directoryMount) const;
};

// Looks at `path` (relative to `dirFd`, or absolute), not following a final symbolic link; an empty
// path looks at `dirFd` itself, and `follow` follows links at the end.
FileStamp stampOf(int dirFd, const char* path, bool follow = false);

// Whether the file system of an open file or directory reports every change to inotify (local
// ones do; a network share does not see other machines' writes).
bool reportsAllChanges(int fd);

} // namespace platform::profile
