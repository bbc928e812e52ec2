#include "session_bus.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// One unix:... entry: whether it answers; nullopt-like -1 where it is not one we can try.
int tryEntry(std::string_view entry, Clock::time_point deadline) {
    if (!entry.starts_with("unix:"))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t length = 0;
    const auto value = [&](std::string_view key) -> std::string_view {
        const auto at = entry.find(key);
        if (at == std::string_view::npos)
            return {};
        const auto from = at + key.size();
        return entry.substr(from, entry.find(',', from) - from);
    };
    if (const auto path = value("path="); !path.empty() && path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.data(), path.size());
        length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    } else if (const auto name = value("abstract=");
               !name.empty() && name.size() + 1 < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int answers = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 || errno == EINPROGRESS ||
        errno == EAGAIN) {
        // The handshake's first step: a zero byte, then AUTH EXTERNAL with our uid in hex
        // digits; any line back (OK, REJECTED) is an answer.
        std::string uid = std::to_string(::getuid()), hex;
        for (unsigned char c : uid) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) == 1 &&
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size())) {
            p = {fd, POLLIN, 0};
            char reply[64];
            answers =
                ::poll(&p, 1, remainingMs(deadline)) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0;
        }
    } else {
        answers = -1; // no such bus: Qt finds none either, at once
    }
    ::close(fd);
    return answers;
}

} // namespace

bool sessionBusAnswers(const std::string& address, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::string_view rest = address;
    bool tried = false;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const int answer = tryEntry(rest.substr(0, end), deadline);
        if (answer == 1)
            return true;
        tried |= answer == 0;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return !tried; // only an entry that took the connection and said nothing is a wedged bus
}

} // namespace platform
