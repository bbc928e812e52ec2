#pragma once

#include "platform/base/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The profile-file service: Windows' private-profile rules over a plain file, so that a
// point-of-sale program written for GetPrivateProfileString/WritePrivateProfileString (or running
// under Wine) finds the same values. Files are bytes; nothing is decoded.
namespace platform::profile {

// Values longer than this are cut before the caller's buffer size applies.
inline constexpr std::size_t MaxValueLength = 65535;
// A file larger than this is not treated as a profile: reads see nothing, writes are refused.
inline constexpr std::size_t MaxFileSize = 16 * 1024 * 1024;

// The value of [section] key in a file's content, without its surrounding quote pair.
std::optional<std::string> lookup(std::string_view content, std::string_view section,
                                  std::string_view key);

// The content after writing [section] key=value; nullopt when the file would not change.
std::optional<std::string> applyWrite(std::string_view content, std::string_view section,
                                      std::string_view key, std::string_view value);

// The bytes an in-place rewrite writes over a file of `oldSize` bytes before it cuts the length to
// the new content's: the content, then as much of a comment line as fills the old size, so the
// file is valid at every moment (a writer killed before the cut leaves a comment, not the old
// file's tail). The content itself where it is not shorter.
std::string paddedToSize(std::string_view content, std::size_t oldSize);

// Whether the content has a section of that name.
bool hasSection(std::string_view content, std::string_view section);

// Whether a section, key and value can be written; a failure says why not.
Result checkWritable(std::string_view section, std::string_view key, std::string_view value);

using platform::Result;

// The profile service of one program, made at start and passed to whatever reads or writes
// profiles: the directory of bare names, the last file read (kept while its status proves it
// unchanged), what it remembers of a peer that held a file locked, and the descriptors it keeps
// for a write that runs out of them. Any thread may call it.
class Service {
public:
    // Bare names live in `directory`; where it is empty, in TILLORA_PROFILE_DIR, else in the
    // system's built-in directory.
    explicit Service(std::string directory = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& directory() const { return directory_; }
    // A bare name lives in the profile directory; a name with a path separator is used as given.
    std::string resolve(std::string_view fileName) const;

    // GetPrivateProfileString: the value or the default, cut to bufferSize - 1 bytes. Never
    // fails.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::string_view fileName,
                          std::size_t bufferSize);

    // WritePrivateProfileString, crash-safe and serialised with our other writers. Where another
    // process holds our writers' lock for longer than any of them would, the write goes ahead
    // without it (said once on standard error) rather than wait on a peer.
    // A success means the value is in the file: a write done without the lock is read back.
    // A refusal that passes by itself (out of descriptors, the disk or quota full, the file system
    // read-only, a file a peer made too large) is marked transient.
    Result writeString(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fileName);
    // How long a write goes on trying where other writers keep changing the file under it (our
    // own, taking turns, or a peer rewriting it without pause). The driver, whose polls must go
    // on, gives up after some tries and writes at a later poll; tillora-ctl, which has nothing
    // else to do, waits them out.
    void waitOutOtherWriters(std::chrono::milliseconds patience) { patience_ = patience; }

    // Whether the file may be used: a failure says why not (a link of another user, no regular
    // file, no such directory...); a file that is only missing may be. Reads of a file that may
    // not be used see nothing; this tells the two apart.
    Result usable(std::string_view fileName);
    // Whether the file is there and may be used.
    bool exists(std::string_view fileName);
    // What to tell this account where the system keeps a copy of the file that some of its
    // programs read instead: on Windows, the VirtualStore copy that a 32-bit program without a
    // manifest is sent to once its write to a protected directory was refused; from then on it
    // reads that copy and not the shared file. "" where there is none (always on Linux).
    std::string shadowCopyNotice(std::string_view fileName);
    // Removes the temporary files that writers killed in the middle of a write left beside the
    // file (the one place that lists the directory: the driver does it once, at start).
    void removeStaleTemporaries(std::string_view fileName);

    // Raises the open-file limit to what the system allows; a failure, saying what to do, where
    // that leaves fewer than a resident program with a display, a sound server and its reserve
    // needs. The driver calls it first thing.
    static Result raiseDescriptorLimit();
    // Keeps a few descriptors in reserve, which a write that runs out of them uses. The driver
    // calls it once its toolkit, display, speaker and tray hold what they need.
    void reserveDescriptors();

private:
    struct State; // each system's: the read cache, the lock memory, the reserve
    std::string directory_;
    std::unique_ptr<State> state_;
    std::chrono::milliseconds patience_{0};
};

} // namespace platform::profile
