/*
 * Watches a directory through a non-blocking inotify descriptor. The constructor leaves fd_ at -1
 * when the watch cannot be set up, so call takeEvents only on a valid watch; it empties the queue
 * and compares names with name_.
 */
#include "change_watch.h"

#include <cstdlib>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

ChangeWatch::ChangeWatch(const std::string& directory, const std::string& name) : name_(name) {
    if (const char* off = std::getenv("TILLORA_NO_CHANGE_EVENTS"); off && *off && *off != '0')
        return; // as on a file system without change events (tests and benchmarks)
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    if (::inotify_add_watch(fd_, directory.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR) <
        0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ChangeWatch::takeEvents() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    while (true) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // An empty queue ends the loop here, since the descriptor never blocks.
        if (n <= 0)
            return relevant;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An overflow event carries no name, and the events lost may have concerned the file.
            if ((event->mask & IN_Q_OVERFLOW) ||
                (event->len > 0 && std::strcmp(event->name, name_.c_str()) == 0))
                relevant = true;
            // Records vary in length; len includes the name's padding.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace platform
