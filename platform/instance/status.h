#pragma once

#include <string>
#include <string_view>
#include <vector>

// Asking the drivers that serve a profile directory how they are: what the control tool needs of
// the status channel (linux/channel.h has the rest, on Linux).
namespace platform::instance {

// A driver that answered: who runs it, and its status line.
struct Running {
    long long pid = -1;
    long long uid = -1; // -1 where the system has none (Windows)
    std::string answer;
};

// The drivers that serve `directory`, each checked to be one that may use it. `ignored`
// collects the channels held by processes that may not.
std::vector<Running> query(const std::string& directory,
                           std::vector<std::string>* ignored = nullptr);

} // namespace platform::instance
