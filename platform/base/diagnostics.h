#pragma once

#include <string>

// The one home of the program's diagnostics: whole lines on standard error (the journal under
// systemd), the time since start that the speaker log stamps, and failures said only once.
namespace platform {

// Writes one whole line to standard error with a single write, so lines never interleave.
void writeErrorLine(const std::string& line);

// Says something on standard error as this program: "<program>: <message>".
void say(const std::string& message);

// Milliseconds since the program started.
double msSinceStart();

// Says a failure on standard error the first time only, so a vanished device or a stuck peer
// does not flood the log ten times a second. `what` names the thing that failed.
class ReportOnce {
public:
    explicit ReportOnce(std::string what) : what_(std::move(what)) {}
    void failed(const std::string& why);
    void succeeded() { reported_ = false; }

private:
    std::string what_;
    bool reported_ = false;
};

} // namespace platform
