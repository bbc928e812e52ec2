// The base layer's needs on Linux: write(2) to standard error, glibc's program name, $HOME or the
// password database, and the XDG locations of the settings files.
#include "platform/base/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::os {

void prepareProcess() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free number, which is fd: the ones below it are open by now.
            if (::open("/dev/null", O_RDWR) != fd)
                ::_exit(
                    127); // nothing can be said, and whatever opens next would be standard error
        }
    ::signal(SIGPIPE, SIG_IGN);
}

void writeStderr(std::string_view text) {
    // A short write goes on from the first byte not yet taken; an error or a zero count drops the
    // rest without telling the caller.
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(std::size_t(n));
    }
}

bool stderrIsJournal() {
    // Worked out at the first call and kept, so a later redirection of standard error goes
    // unnoticed.
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        unsigned long long dev = 0, ino = 0;
        struct stat st {};
        // Child processes inherit JOURNAL_STREAM, so finding it set proves nothing: a child whose
        // standard error goes to a file still has the variable, but fstat then gives another
        // device and inode.
        return stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
               ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }();
    return journal;
}

// Call this before anything else that may change errno.
std::string lastErrorText() {
    return std::strerror(errno);
}

void keepLogFile(const std::string&) {}

bool showWhereStreamsAreUnread(const std::string&, const std::string&, bool) {
    return false;
}

const char* speakerOutputs() {
    return "auto, evdev[:DEVICE], console[:TTY], ports, pcm[:ALSA_PCM], log or none";
}

const char* manualsPointer() {
    return "See tillora-sound(1) and tillora-ctl(1).";
}

const char* programName() {
    return program_invocation_short_name;
}

std::string homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    // Looks up the real user, while accountName takes the effective one; the two differ in a
    // set-user-ID program. An empty HOME gets here just as an unset one does.
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_dir : "";
}

std::string accountName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : std::to_string(::geteuid());
}

bool isAbsolutePath(const std::string& path) {
    return path.starts_with("/");
}

Result readSmallFile(const std::string& path, std::size_t maxSize, std::string& text,
                     bool& exists) {
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0; // one we cannot even look at is none of ours
    if (!exists)
        return {};
    // O_NONBLOCK opens a FIFO that has no writer at once instead of waiting for one, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the S_ISREG test then refuses both.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Result::failure(path, lastErrorText());
    Result result;
    // Asks the descriptor rather than the path, so type and size belong to the file being read
    // even if the path was replaced after the stat above.
    if (::fstat(fd, &st) != 0)
        result = Result::failure(path, lastErrorText());
    else if (!S_ISREG(st.st_mode))
        result = Result::failure(path, "not a regular file");
    else if (std::size_t(st.st_size) > maxSize)
        result = Result::failure(path, "too large for a settings file");
    char buffer[4096];
    // Appends to `text` and counts what it already holds, so callers pass it in empty. The bound
    // also stops a file that keeps growing.
    while (result && text.size() <= maxSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = Result::failure(path, lastErrorText());
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return result;
}

std::string systemConfigFile() {
    return "/etc/tillora/tillora.conf";
}

std::string userConfigFile() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored: with "conf" there and HOME=/home/user, the base is
    // "/home/user/.config".
    const std::string base = (xdg && *xdg == '/') ? std::string(xdg) : homeDirectory() + "/.config";
    return base + "/tillora/tillora.conf";
}

} // namespace platform::os
