#include "settled_read.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace platform::profile::fs {
namespace {

using namespace std::chrono_literals;

// How long a file caught in another program's rewrite is given to become whole again: Wine
// takes a millisecond; a writer that pauses between truncating and writing may take longer.
constexpr auto SettleBound = 250ms;
constexpr auto SettleStep = 5ms;
// A file changed this recently may still be in the middle of a rewrite.
constexpr auto RecentChange = 200ms;

std::chrono::system_clock::time_point toTimePoint(const timespec& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

bool changedRecently(const struct stat& st) {
    const auto changed = std::max(toTimePoint(st.st_mtim), toTimePoint(st.st_ctim));
    return std::chrono::system_clock::now() - changed < RecentChange;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

Result readSettled(const Location& where, OpenFile& file, const WholeTest& whole,
                   std::string& content, bool statFresh) {
    const auto deadline = std::chrono::steady_clock::now() + SettleBound;
    std::string previous;
    for (bool first = true;; first = false) {
        if (Result read = fs::readContent(where, file, content, !(first && statFresh)); !read)
            return read;
        if (whole(content) || !changedRecently(file.st) ||
            std::chrono::steady_clock::now() >= deadline ||
            (!first && !content.empty() && content == previous))
            return {};
        previous = std::move(content);
        std::this_thread::sleep_for(SettleStep);
    }
}

bool unchanged(const Location& where, const OpenFile& file) {
    struct stat now {};
    return ::fstat(file.fd.get(), &now) == 0 && sameVersion(now, file.st) &&
           fs::stillNamed(where, file);
}

} // namespace platform::profile::fs
