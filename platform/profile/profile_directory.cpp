// Where a bare profile name lives: the configured directory, else TILLORA_PROFILE_DIR, else the
// system's built-in one.
#include "profile.h"
#include "profile_os.h"

#include <cstdlib>

namespace platform::profile {
namespace {
std::string configuredDirectory; // set once at start, before any thread runs
} // namespace

void setDirectory(std::string path) {
    configuredDirectory = std::move(path);
}

std::string directory() {
    if (!configuredDirectory.empty())
        return configuredDirectory;
    const char* env = std::getenv("TILLORA_PROFILE_DIR");
    return (env && *env) ? std::string(env) : os::builtInDirectory();
}

std::string resolve(std::string_view fileName) {
    if (fileName.find_first_of(os::PathSeparators) != std::string_view::npos)
        return std::string(fileName);
    return directory() + os::Separator + std::string(fileName);
}

} // namespace platform::profile
