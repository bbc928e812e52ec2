#pragma once

#include "accounts.h"
#include "eventually.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The real build/tillora-sound (or another program: the Windows driver under wine), started with
// its own environment; its standard error is kept in a file that tests read line by line.
class DriverProcess {
public:
    struct Options {
        std::string profileDir;                 // TILLORA_PROFILE_DIR; not set when empty
        std::string speaker = "log";            // TILLORA_SPEAKER; not set when empty
        std::map<std::string, std::string> env; // added to (or, when empty, removed from) ours
        bool unprivileged = false;              // run as nobody when we are root
        std::optional<Account> user = {};       // run as this account (we are root)
        int umask = -1;                         // the driver's umask, where >= 0
        bool onlyEnv = false;     // start from an empty environment (as a display manager does)
        bool stampLines = false;  // note when each line of standard error arrives (benchmarks)
        std::string program = {}; // found on the PATH; build/tillora-sound when empty
        bool journal = false;     // standard error is the journal's (JOURNAL_STREAM names it)
    };

    explicit DriverProcess(const Options& options, const std::vector<std::string>& args = {});
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    int pid() const { return pid_; }
    // When the process was started, and (with stampLines) each line with the time it arrived.
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> stampedLines() const;
    std::string stderrText() const;
    std::vector<std::string> stderrLines() const;

    // Waits until a line of standard error matches; the matching line, or nullopt on timeout.
    std::optional<std::string> waitForLine(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = Patience,
                                           std::size_t fromLine = 0);
    // Waits for the process to end: its exit status, or nullopt on timeout (or a signal death).
    std::optional<int> waitExit(std::chrono::milliseconds timeout = Patience);
    void signal(int sig);
    // Waits until the driver's main loop answers `tillora-ctl status` for its directory.
    bool waitUntilServing(std::chrono::milliseconds timeout = Patience);

private:
    int pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    int pipe_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> stamped_;
    std::string profileDir_;
    std::string errFile_;
    bool exited_ = false;
    int status_ = -1;
};

// The tone lines of the `log` output: {ms, hz} with hz 0 for "tone off"; changes that a later
// one overtook within half a millisecond are left out.
struct ToneLine {
    double ms;
    double hz;
};
std::vector<ToneLine> toneLines(const std::vector<std::string>& lines);

// Replaces a file the way our writers do, so a polling driver never sees it half written.
void replaceFile(const std::string& path, const std::string& content);

} // namespace testsupport
