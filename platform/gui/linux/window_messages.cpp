// Registered message names on Linux: numbers of our own, as nothing outside the process sees them.
// Runs on the GUI thread.
#include "platform/gui/window_messages.h"

#include <map>

namespace platform {

UINT RegisterWindowMessage(const std::string& name) {
    static std::map<std::string, UINT> registered;
    // The size is read before the insertion: the first name gets 0xC000, the second 0xC001. A
    // known name keeps its number.
    auto [it, added] = registered.try_emplace(name, UINT(0xC000 + registered.size()));
    return it->second;
}

} // namespace platform
