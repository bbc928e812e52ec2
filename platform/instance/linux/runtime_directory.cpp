/*
 * Picks a directory private to the current user and derives fixed-length names from directory
 * paths. Candidates are tried in order, and each must pass the same ownership and mode check
 * before it is returned. Only the last one, under the home, is created on demand.
 */
#include "runtime_directory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::instance {
namespace {

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A directory that only this user can use: ours, not a link, closed to group and others.
Result isPrivateDirectory(const std::string& path) {
    // O_NOFOLLOW together with O_DIRECTORY refuses a link as the last component, and fstat then
    // examines the very directory that was opened. O_PATH suffices, as nothing is read from it.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return Result::fromError(path, error);
    if (st.st_uid != ::geteuid())
        return Result::failure(path, "belongs to uid " + std::to_string(st.st_uid));
    // Any bit for group or others disqualifies: 0700 passes, 0750 leaves 050 and fails.
    if (st.st_mode & 077)
        return Result::failure(path, "open to other users");
    return {};
}

} // namespace

std::string directoryKey(const std::string& directory) {
    std::error_code error;
    // The weak form also accepts a path whose last parts do not exist yet; links are resolved in
    // the part that does.
    std::filesystem::path canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(directory, error), error);
    std::string text = canonical.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    // Taken as unsigned char so that bytes above 127 hash the same whether or not plain char is
    // signed.
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hex(hash);
}

Opened<std::string> runtimeDirectory() {
    // Keeps the reason XDG_RUNTIME_DIR was turned down, so that a final failure can name it along
    // with the last one.
    std::string whyNot;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        const Result isPrivate = isPrivateDirectory(xdg);
        if (isPrivate)
            return std::make_unique<std::string>(xdg);
        whyNot = isPrivate.reason + "; ";
    }
    const std::string run = "/run/user/" + std::to_string(::geteuid());
    if (isPrivateDirectory(run))
        return std::make_unique<std::string>(run);
    // No session of a login manager: a directory in the home, which no other user can write.
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return Result::failure("no private runtime directory", whyNot + "HOME is not set");
    const std::string cache = std::string(home) + "/.cache";
    const std::string own = cache + "/tillora-sound";
    ::mkdir(cache.c_str(), 0700);
    // An existing entry is fine here, whatever it is, because the check below decides whether it
    // is usable.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return Result::failure(own, std::strerror(errno));
    if (Result isPrivate = isPrivateDirectory(own); !isPrivate)
        return Result::failure("no private runtime directory", whyNot + isPrivate.reason);
    return std::make_unique<std::string>(own);
}

} // namespace platform::instance
