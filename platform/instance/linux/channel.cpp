/*
 * Lets a program find, vet and question the drivers that serve a profile directory over Unix
 * domain sockets. A query walks the sockets of the status directory, connects to each, asks the
 * kernel who is at the other end, and puts its question only when that user may write to the
 * profile directory. Sockets are non-blocking and waits go through poll with a time bound, so a
 * hung driver delays the caller but does not hold it. A function that hands out a descriptor
 * leaves closing it to the caller, and closes it itself when it fails.
 */
#include "channel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A status question costs at most this per driver, and all of them together at most the total.
constexpr auto StatusAnswerBound = 1000ms;
constexpr auto StatusTotalBound = 3000ms;

// Always 16 digits, zeros in front, which with the terminator fill the 17 bytes: 255 gives
// 00000000000000ff.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The address for a path, or for an abstract name written with a leading '@'.
bool makeAddress(const std::string& address, sockaddr_un& sun, socklen_t& length) {
    sun = {};
    sun.sun_family = AF_UNIX;
    // Equal size is refused too, so a path keeps a zero byte behind it: with Linux's 108-byte
    // sun_path the longest address is 107 characters.
    if (address.empty() || address.size() >= sizeof sun.sun_path)
        return false;
    std::memcpy(sun.sun_path, address.data(), address.size());
    if (address[0] == '@') {
        sun.sun_path[0] = '\0';
        // In an abstract name every byte within the length counts, zeros included, so the length
        // must stop at the last character. "@ab" takes three bytes after the offset: the zero, a
        // and b. With the full structure size it would be another name.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    } else {
        length = socklen_t(sizeof sun);
    }
    return true;
}

// A directory that only this user can use: ours, not a link, closed to group and others.
Result isPrivateDirectory(const std::string& path) {
    // The checks below use this descriptor rather than the path, so they all speak of one
    // directory even if the path is replaced meanwhile. O_PATH opens it without needing read
    // permission.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    // Kept before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return Result::fromError(path, error);
    if (st.st_uid != ::geteuid())
        return Result::failure(path, "belongs to uid " + std::to_string(st.st_uid));
    // Any group or other bit fails: 0700 passes, 0750 does not.
    if (st.st_mode & 077)
        return Result::failure(path, "open to other users");
    return {};
}

} // namespace

std::optional<Peer> peerOf(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    Peer peer{cred.pid, cred.uid, cred.gid, {}};
    peer.groups.resize(64);
    socklen_t size = socklen_t(peer.groups.size() * sizeof(gid_t));
    // When 64 groups are too few, the kernel answers ERANGE and puts the size it needs, in bytes,
    // into size. A peer in 100 groups gives 400 bytes, so the list grows to 100 and is asked for
    // again.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0 &&
        errno == ERANGE) {
        peer.groups.resize(size / sizeof(gid_t));
        size = socklen_t(peer.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0)
            size = 0;
    }
    peer.groups.resize(size / sizeof(gid_t));
    return peer;
}

// A snapshot: a later change of owner or mode is not seen by this object.
DirectoryAccess::DirectoryAccess(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return;
    known_ = true;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    groupMayWrite_ = (st.st_mode & S_IWGRP) != 0;
    anyoneMayWrite_ = (st.st_mode & S_IWOTH) != 0;
}

// Root and our own user pass even when the directory could not be examined; anyone else is then
// refused. With mode 0770 and group 50, a peer whose primary group is 100 passes if 50 is among
// its other groups; with 0750 it does not.
bool DirectoryAccess::allows(const Peer& peer) const {
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    if (!known_)
        return false;
    if (anyoneMayWrite_ || peer.uid == owner_)
        return true;
    return groupMayWrite_ &&
           (peer.gid == group_ || std::ranges::find(peer.groups, group_) != peer.groups.end());
}

// Different spellings of one directory must give one key: links and ".." are resolved first, and a
// last part that does not exist yet is allowed. A relative path counts from the current directory.
std::string directoryKey(const std::string& directory) {
    std::error_code error;
    std::filesystem::path canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(directory, error), error);
    std::string text = canonical.lexically_normal().string();
    // Normalizing keeps a trailing slash, so "/a/b/" would hash differently from "/a/b"; the root
    // keeps its only one.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hex(hash);
}

// Tries the candidates in order and writes path only on success. The reason XDG_RUNTIME_DIR was
// refused is carried along into the later failure messages.
Result runtimeDirectory(std::string& path) {
    std::string whyNot;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        const Result isPrivate = isPrivateDirectory(xdg);
        if (isPrivate) {
            path = xdg;
            return {};
        }
        whyNot = isPrivate.reason + "; ";
    }
    const std::string run = "/run/user/" + std::to_string(::geteuid());
    if (isPrivateDirectory(run)) {
        path = run;
        return {};
    }
    // No session of a login manager: a directory in the home, which no other user can write.
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return Result::failure("no private runtime directory", whyNot + "HOME is not set");
    const std::string cache = std::string(home) + "/.cache";
    const std::string own = cache + "/tillora-sound";
    ::mkdir(cache.c_str(), 0700);
    // The result of making .cache needs no check, as this call fails if it is missing. A directory
    // that already exists is accepted here because its owner and mode are checked next.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return Result::failure(own, std::strerror(errno));
    if (Result isPrivate = isPrivateDirectory(own); !isPrivate)
        return Result::failure("no private runtime directory", whyNot + isPrivate.reason);
    path = own;
    return {};
}

int connectTo(const std::string& address) {
    sockaddr_un sun;
    socklen_t length = 0;
    if (!makeAddress(address, sun, length))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sun), length) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A failed connection also makes the socket writable, so SO_ERROR decides whether it was
        // made.
        if (::poll(&p, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0)
            return fd;
    }
    ::close(fd); // EAGAIN: the listener's queue is full; it is as good as not there
    return -1;
}

// The newline must lie below the limit. With a limit of 8, "abc" is Partial, "abc\r\nx" is Whole
// with "abc", and eight bytes without a newline are TooLong. What follows the first newline is
// dropped.
FirstLine firstLine(std::string_view received, std::size_t limit) {
    const auto end = received.find('\n');
    if (end == std::string_view::npos || end >= limit)
        return {received.size() >= limit || end != std::string_view::npos ? FirstLine::TooLong
                                                                          : FirstLine::Partial,
                {}};
    std::string_view line = received.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {FirstLine::Whole, std::string(line)};
}

std::optional<std::string> askLine(int fd, std::string_view question,
                                   std::chrono::milliseconds timeout) {
    // One deadline for the whole answer, so a driver sending a byte at a time cannot stretch it.
    const auto deadline = Clock::now() + timeout;
    // A partly sent question counts as failed. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the process.
    if (::send(fd, question.data(), question.size(), MSG_NOSIGNAL) != ssize_t(question.size()))
        return std::nullopt;
    std::string answer;
    char buffer[256];
    while (true) {
        FirstLine line = firstLine(answer, MaxAnswer);
        if (line.state == FirstLine::Whole)
            return std::move(line.text);
        if (line.state == FirstLine::TooLong)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return std::nullopt; // the driver hung up before its line was whole
        answer.append(buffer, std::size_t(n));
    }
}

// The caller owns fd on success and finds -1 in it on failure. A path must not exist yet, or bind
// fails with EADDRINUSE.
Result listenOn(const std::string& address, int& fd) {
    fd = -1;
    sockaddr_un sun;
    socklen_t length = 0;
    if (!makeAddress(address, sun, length))
        return Result::fromError(address, ENAMETOOLONG);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return Result::fromErrno(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sun), length) != 0 ||
        ::listen(listener, 16) != 0) {
        const Result failed = Result::fromErrno(address);
        ::close(listener);
        return failed;
    }
    fd = listener;
    return {};
}

// Every socket in the directory's status directory, which only those who may use the profile
// directory can enter: whoever may not gets no answer from anyone.
std::vector<Running> query(const std::string& directory, std::vector<std::string>* ignored) {
    DirectoryFd status;
    if (!openStatusDirectory(directory, false, status))
        return {};
    const std::vector<std::string> names = statusSockets(status, ::geteuid());

    const DirectoryAccess access(directory);
    const auto deadline = Clock::now() + StatusTotalBound;
    std::vector<Running> running;
    for (const std::string& name : names) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        const int fd = connectTo(addressIn(status, name));
        if (fd < 0)
            continue;
        const auto peer = peerOf(fd);
        // Checked before asking, so that a socket held by a user without access cannot supply a
        // status; the caller may have such peers listed.
        if (!peer || !access.allows(*peer)) {
            if (ignored && peer)
                ignored->push_back("uid " + std::to_string(peer->uid) + " (pid " +
                                   std::to_string(peer->pid) + ")");
            ::close(fd);
            continue;
        }
        // The last drivers get only what remains: with 400 ms left this one has 400, not 1000.
        // Three silent drivers use up the total, and those after them are not asked.
        const auto answer = askLine(fd, "status\n", std::min(left, StatusAnswerBound));
        ::close(fd);
        if (answer)
            running.push_back({peer->pid, peer->uid, *answer});
    }
    return running;
}

} // namespace platform::instance
