// Where a bare profile name lives: the configured directory, else TILLORA_PROFILE_DIR, else the
// system's built-in one.
#include "profile.h"
#include "profile_os.h"

#include <cstdlib>

namespace platform::profile {
std::string os::chosenDirectory(std::string configured) {
    if (!configured.empty())
        return configured;
    const char* env = std::getenv("TILLORA_PROFILE_DIR");
    return (env && *env) ? std::string(env) : os::builtInDirectory();
}

std::string Service::resolve(std::string_view fileName) const {
    if (fileName.find_first_of(os::pathSeparators()) != std::string_view::npos)
        return std::string(fileName);
    return directory_ + os::separator() + std::string(fileName);
}

} // namespace platform::profile
