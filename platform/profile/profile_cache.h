#pragma once

#include <optional>
#include <string>

// The last profile file read, kept while nothing touches it (used by profile_file.cpp only).
//
// A watch on the file's directory (inotify) reports every change of the name: written, truncated,
// replaced, removed, its mode changed, the directory itself moved. While none has come since the
// content was read, a read is served from memory: an idle poll costs one system call per value,
// not ten. The watch is set before the content is read, so no change can slip in between.
// Where no watch can be set, nothing is kept and every read goes to the file.
namespace platform::profile {

class ReadCache {
public:
    ReadCache() = default;
    ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // The content of `path` as last read, where nothing has touched the file since.
    std::optional<std::string> find(const std::string& path);

    // Before reading `path` (named `name` in the directory open as `dirFd`): watch it, and forget
    // what was kept. False where the directory cannot be watched.
    bool watch(const std::string& path, int dirFd, const std::string& name);
    // After reading it: keep the content (only after watch said true).
    void keep(std::string content);

private:
    bool untouched();

    int fd_ = -1; // the inotify instance
    int wd_ = -1; // the watch of the directory
    std::string path_, name_;
    std::optional<std::string> content_;
};

} // namespace platform::profile
