#pragma once

#include "file_stamp.h"

#include <chrono>
#include <optional>
#include <string>

// The last profile file read, served from memory while the file's status proves it unchanged
// (file_stamp.h): a cache hit costs one status look instead of an open, a lock and a read. Only
// on file systems that see every change (local ones: a network share's status may lag other
// machines' writes), and never for longer than MaxAge, so that a writer no status reveals (one
// writing through a shared memory map into pages it dirtied before) is read within that time.
// Used by profile_file.cpp only.
namespace platform::profile {

class ReadCache {
public:
    static constexpr auto MaxAge = std::chrono::seconds(1);

    // The content of `path` as last read, where the file still has the stamp it had then.
    std::optional<std::string> find(const std::string& path);

    // Before reading `path` (named `name` in the directory open as `dirFd`): takes the file's
    // stamp and forgets what was kept. False where the content cannot be kept.
    bool prepare(const std::string& path, int dirFd, const std::string& name);
    // After reading it: keeps the content, where the stamp taken before the read vouches for it.
    void keep(std::string content);

private:
    std::string path_;
    FileStamp stamp_;
    std::uint64_t directoryMount_ = 0;
    std::chrono::steady_clock::time_point keptAt_;
    std::optional<std::string> content_;
};

} // namespace platform::profile
