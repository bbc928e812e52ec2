/*
 * Opens Unix domain stream sockets, as the connecting or the listening end, and carries a question
 * and its answer over a connected one. Both kinds of opening build the address and a non-blocking
 * descriptor in one shared step. An exchange sends the whole question, then gathers bytes until a
 * caller's test accepts them, held to one deadline and one size limit. The line form supplies that
 * test from the same framing function that afterwards cuts the line out.
 */
#include "local_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform::instance {
namespace {

using Clock = std::chrono::steady_clock;

// The address for a path, or for an abstract name written with a leading '@'.
bool makeAddress(const std::string& address, sockaddr_un& sun, socklen_t& length) {
    sun = {};
    sun.sun_family = AF_UNIX;
    // A name that fills sun_path is refused, so a path always keeps a terminating zero from the
    // cleared struct.
    if (address.empty() || address.size() >= sizeof sun.sun_path)
        return false;
    std::memcpy(sun.sun_path, address.data(), address.size());
    if (address[0] == '@') {
        sun.sun_path[0] = '\0';
        // An abstract name is told by its length, not by a terminator, so the length must stop at
        // its last byte: "@abc" counts 4 bytes past the offset of sun_path. With the full struct
        // size the trailing zeros would become part of the name.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    } else {
        length = socklen_t(sizeof sun);
    }
    return true;
}

// A non-blocking stream socket for `address`, and the address in `sun` and `length`.
Opened<Socket> newSocket(const std::string& address, sockaddr_un& sun, socklen_t& length) {
    if (!makeAddress(address, sun, length))
        return Result::fromError(address, ENAMETOOLONG);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::fromErrno(address);
    return std::make_unique<Socket>(fd);
}

} // namespace

Opened<Socket> connectTo(const std::string& address) {
    sockaddr_un sun;
    socklen_t length = 0;
    auto opened = newSocket(address, sun, length);
    if (!opened)
        return opened;
    std::unique_ptr<Socket> socket = std::move(opened.value);
    if (::connect(socket->get(), reinterpret_cast<sockaddr*>(&sun), length) == 0)
        return socket;
    if (errno != EINPROGRESS)
        return Result::fromErrno(address);
    pollfd p{socket->get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Anything but one ready descriptor, an interrupted wait included, is reported as a timeout
    // after at most 500 ms.
    if (::poll(&p, 1, 500) != 1)
        return Result::fromError(address, ETIMEDOUT);
    // POLLOUT also comes up when the connection failed, so the real outcome has to be fetched from
    // SO_ERROR.
    if (::getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return Result::fromErrno(address);
    if (error != 0)
        return Result::fromError(address, error);
    return socket;
}

Opened<Socket> listenOn(const std::string& address) {
    sockaddr_un sun;
    socklen_t length = 0;
    auto socket = newSocket(address, sun, length);
    // bind creates the socket file and never replaces one: a path that already exists fails here
    // with EADDRINUSE, so a leftover file must be gone before the call.
    if (socket && (::bind(socket->get(), reinterpret_cast<sockaddr*>(&sun), length) != 0 ||
                   ::listen(socket->get(), 16) != 0))
        return Result::fromErrno(address);
    return socket;
}

FirstLine firstLine(std::string_view received, std::size_t limit) {
    const auto end = received.find('\n');
    // The line end itself must lie within the limit. With a limit of 256, 255 bytes and a line end
    // are Whole, 255 bytes without one are Partial, and 256 bytes without one are TooLong.
    if (end == std::string_view::npos || end >= limit)
        return {received.size() >= limit || end != std::string_view::npos ? FirstLine::TooLong
                                                                          : FirstLine::Partial,
                {}};
    std::string_view line = received.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {FirstLine::Whole, std::string(line)};
}

Opened<std::string> ask(int fd, std::string_view question, std::chrono::milliseconds timeout,
                        const std::function<bool(std::string_view)>& whole, std::size_t limit) {
    // The deadline is fixed once for the whole exchange, so a peer that sends a byte at a time
    // cannot stretch it.
    const auto deadline = Clock::now() + timeout;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    if (::send(fd, question.data(), question.size(), MSG_NOSIGNAL) != ssize_t(question.size()))
        return Result::fromErrno("the question");
    std::string answer;
    char buffer[256];
    // The test runs first on an empty answer, so `whole` must cope with one. It also runs before
    // the size check, so an answer of exactly `limit` bytes still passes if it is whole.
    while (!whole(answer)) {
        if (answer.size() >= limit)
            return Result::failure("the answer", "longer than an answer may be");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return Result::failure("the answer",
                                   "none within " + std::to_string(timeout.count()) + " ms");
        // Capped at the room left, which the check above keeps above zero, so the answer never
        // grows past `limit`.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - answer.size()));
        // Nothing was read, but the peer is still there: go round again, where the deadline is
        // checked anew.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return Result::fromErrno("the answer");
        if (n == 0)
            return Result::failure("the answer", "the peer hung up before its answer was whole");
        answer.append(buffer, std::size_t(n));
    }
    return std::make_unique<std::string>(std::move(answer));
}

Opened<std::string> askLine(int fd, std::string_view question, std::chrono::milliseconds timeout) {
    // TooLong ends the reading as well as Whole, since no further bytes could make such a line
    // acceptable.
    const auto lineEnded = [](std::string_view received) {
        return firstLine(received, MaxAnswer).state != FirstLine::Partial;
    };
    auto answer = ask(fd, question, timeout, lineEnded, MaxAnswer);
    if (!answer)
        return answer;
    // The answer may hold bytes after the line end, because reads take whatever has arrived;
    // cutting the line out again drops them.
    FirstLine line = firstLine(*answer, MaxAnswer);
    if (line.state == FirstLine::TooLong)
        return Result::failure("the answer", "longer than a line may be");
    return std::make_unique<std::string>(std::move(line.text));
}

} // namespace platform::instance
