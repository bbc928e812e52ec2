#pragma once

#include "platform/base/linux/fd.h"
#include "platform/profile/profile.h"

#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

// Handle-level file access under the profile service (used by profile_file.cpp only).
//
// The profile directory is shared with other accounts, so whatever is in it may have been put
// there by a peer. Every step works from one open handle of the directory and a name in it, never
// from a path resolved again between a check and its use; only a regular file with one link is
// opened (several only where the kernel protects hard links), without following a link and without
// blocking, so a planted FIFO, device or link is refused at once.
namespace platform::profile::fs {

using platform::Fd; // the profile layer's handles

// Where a profile file lives: a handle of its directory and its name there. A symbolic link in
// place of the file is followed only when it belongs to us or to root (for root: only root's),
// whoever owns the directory.
struct Location {
    Fd dir;
    std::string name;
    std::string path; // as asked for, for messages
    // What locate found at the name (not followed), for the open that comes right after it.
    int nameError = 0; // errno of that look, 0 when something is there
    struct stat nameStat {};
    bool nameFresh = false;
    bool viaLink = false; // a symbolic link led here from the directory asked for
};
Result locate(const std::string& path, Location& where);

// Raises the open-file limit to what the system allows; a failure where that is below `needed`.
Result raiseDescriptorLimit(std::size_t needed);

// A few descriptors kept open for the moment the process runs out of them, so that a write can
// still clear a request flag then. The profile service holds one.
class DescriptorReserve {
public:
    DescriptorReserve() = default;
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    void fill();    // takes the reserve
    bool release(); // frees it; false when there was none
    void restore(); // takes it again, where it was taken before

private:
    static constexpr int Size = 8; // more than one write holds open at once
    std::mutex mutex_;
    int fds_[Size] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool wanted_ = false;
};

// Each step that can fail answers a Result whose error is the system's error number.

// The directory's owner, group and mode.
Result statDirectory(const Location& where, struct stat& st);

// Whether the kernel lets a user link only files it may write (fs.protected_hardlinks): then a
// second name of the profile file was made by someone who could write it anyway, and the file is
// used like any other; elsewhere a file with several names is refused.
bool hardLinksProtected();

// The regular file at a location, opened with `flags` (O_RDONLY or O_RDWR). A missing file is a
// failure whose error is ENOENT; a file of the wrong kind one marked transient (a peer may put it
// right).
struct OpenFile {
    Fd fd;
    struct stat st {};
};
Result openRegular(Location& where, int flags, OpenFile& file);

// Whether the name at the location still names the file we opened.
bool stillNamed(const Location& where, const OpenFile& file);

// The whole content from offset 0, and the file's status as read (`restat`: look at the status
// again first; openRegular has just looked). A file larger than a profile may be is a failure
// whose error is EFBIG.
Result readContent(const Location& where, OpenFile& file, std::string& content, bool restat);

// All of `data` at `offset` of the file at `where`.
Result writeAt(const Location& where, int fd, std::string_view data, off_t offset);

// A new file next to the profile file, named "." + name + ".tmp" + six characters and created
// exclusively. A writer that holds our writers' lock (`locked`) takes the one name kept for it,
// ".tmpLOCKED": one there is a killed writer's, and is removed first. Others take random ones.
// Either way no writer lists the directory (which may hold any number of a peer's files).
Result createTemporary(const Location& where, bool locked, Fd& temp, std::string& tempName);

// Removes temporaries that writers killed between creating and renaming them left behind (only
// where the directory may be listed). The driver does it at start.
void removeStaleTemporaries(const Location& where);

// Flushes the directory's entries where it may be opened for that.
void syncDirectory(const Location& where);

} // namespace platform::profile::fs
