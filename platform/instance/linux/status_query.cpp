// The status query on Linux: every driver that listens in the profile directory's status
// directory and that may use the profile directory is asked for its status line, each within a
// bound and all of them within a total one.
#include "channel.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace platform::instance {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A status question costs at most this per driver, and all of them together at most the total.
constexpr auto StatusAnswerBound = 1000ms;
constexpr auto StatusTotalBound = 3000ms;

} // namespace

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
        const auto connected = connectTo(addressIn(status, name));
        if (!connected)
            continue;
        const int fd = connected->get();
        const auto peer = peerOf(fd);
        if (!peer || !access.allows(*peer)) {
            if (ignored && peer)
                ignored->push_back("uid " + std::to_string(peer->uid) + " (pid " +
                                   std::to_string(peer->pid) + ")");
            continue;
        }
        const auto answer = askLine(fd, "status\n", std::min(left, StatusAnswerBound));
        if (answer)
            running.push_back({peer->pid, peer->uid, *answer});
    }
    return running;
}

} // namespace platform::instance
