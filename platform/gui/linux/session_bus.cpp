#include "session_bus.h"

#include "platform/instance/linux/local_socket.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

// One entry's local socket in the form connectTo takes (a path, or "@" and an abstract name);
// empty where the entry is of another kind.
std::string socketOf(std::string_view entry) {
    if (!entry.starts_with("unix:"))
        return {};
    for (auto [key, prefix] : {std::pair{"path=", ""}, std::pair{"abstract=", "@"}}) {
        const auto at = entry.find(key);
        if (at == std::string_view::npos)
            continue;
        const auto from = at + std::string_view(key).size();
        return prefix + std::string(entry.substr(from, entry.find(',', from) - from));
    }
    return {};
}

} // namespace

bool sessionBusAnswers(const std::string& address, std::chrono::milliseconds bound) {
    // The handshake's first step: a zero byte, then AUTH EXTERNAL with our uid's digits in hex;
    // any line back (OK, REJECTED) is an answer.
    std::string hex;
    for (unsigned char c : std::to_string(::getuid())) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
    std::string_view rest = address;
    bool wedged = false;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        if (const std::string socket = socketOf(rest.substr(0, end)); !socket.empty()) {
            auto connected = instance::connectTo(socket);
            // a full queue holds a blocking connect as long as a silent bus holds the answer
            if (!connected && connected.result.error == EAGAIN)
                wedged = true;
            else if (connected) {
                if (instance::askLine(connected->get(), hello, bound))
                    return true;
                wedged = true; // no line back in time (or none at all): no bus to use
            }
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return !wedged; // a bus that is not there at all Qt finds out about at once
}

} // namespace platform
