#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Tells the poll thread when to look at the profile file. The one watch of the profile directory
// (inotify on Linux, ReadDirectoryChangesW on Windows; filtered by name):
//   finished: a writer has finished with the file: it was closed after writing, renamed into
//     place, created or deleted. Never a bare modification: a writer that rewrites the file in
//     place has not finished then.
//   touched: anything at all may have happened to it since the last call: an event for the name,
//     or its stamp (linux/file_stamp.h) differs from the last one or cannot vouch for it, or the
//     directory the path names is no longer the one watched (renamed, made again, mounted over,
//     a link in its path repointed): then the watch is set again on what the path names now.
//     While nothing has touched it, it holds what the last poll read; to be sure of that even
//     against a writer nothing reveals, it counts as touched at least every TrustHorizon.
// On Windows, which gives no "closed after writing", a change of the file's size or last write
// time counts as finished, and no stamp is kept (the system's profile functions read the file
// afresh). Only on file systems that report every change (local ones; a network share does not
// see other machines' writes). Elsewhere every call says touched, and the caller polls on its own.
namespace platform {

class ChangeWatch {
public:
    static constexpr auto TrustHorizon = std::chrono::seconds(2);

    ChangeWatch(const std::string& directory, const std::string& name);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // What a sleeping poll thread also waits on (a worker's Waitable): signalled when events
    // wait; -1 without change events.
    std::intptr_t waitable() const;

    // Reads the waiting events: true when a writer has finished with the file since the last
    // call, or the watch was lost and the file must be looked at.
    bool takeEvents();
    // Whether anything touched the file since the last call (true when the watch cannot tell).
    bool takeTouched();

    struct State; // the system's

private:
    std::unique_ptr<State> state_;
};

} // namespace platform
