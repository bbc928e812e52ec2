#pragma once

#include "platform/base/result.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// One driver per user and profile directory: two would both play every signal.
//
// On Linux the first driver holds a lock on a file in the user's private runtime directory
// (platform/instance/linux/channel.h) and listens on a socket beside it; no other account can reach
// either. A later start asks the first one, over that socket, to show its dialog, and ends. Where
// the first one is ending (it says so, does not answer, or `exitPending` says an exit request
// waits for it in the file), the later one waits for the lock, at most a few seconds, and takes
// over. The kernel drops the lock when a process ends, so a crashed driver never blocks the next.
//
// Every driver also answers status questions on its status channel, to the accounts that may use
// the profile directory.
class SingleInstance {
public:
    explicit SingleInstance(std::string directory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim {
        Run,  // this process is the driver
        Shown // another driver of ours runs and showed its dialog
    };
    // A failure where another driver of ours runs but did not show its dialog: the reason says why.
    Opened<Claim> claim(const std::function<bool()>& exitPending);

    // When a later start asks the running driver to show its dialog: `onActivate` gives the
    // answer (Shown where it will show it), and then, for Shown, `onShow` shows it, once the
    // asking start has its answer.
    enum class Activation { Shown, Ending, NoDisplay };
    std::function<Activation()> onActivate;
    std::function<void()> onShow;
    // What it answers a status question with (one line).
    std::function<std::string()> onStatus;

private:
    struct Native; // the system's lock and channels
    bool takeLock();
    void serve();
    void release();

    std::string directory_;
    std::unique_ptr<Native> native_;
};

} // namespace platform
