#pragma once

#include <string>

// The one home of the program's diagnostics: whole lines on standard error (the journal under
// systemd), the time since start that the speaker log stamps, and failures said only once.
namespace platform {

// How much a line matters, as the journal files it (sd-daemon's levels): `journalctl -p warning`
// shows the errors and the warnings.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Writes one whole line to standard error with a single write, so lines never interleave; where
// standard error is the journal, the line starts with its priority ("<4>").
void writeErrorLine(const std::string& line, Priority priority = Priority::Info);

// Says something on standard error as this program: "<program>: <message>".
void say(const std::string& message, Priority priority = Priority::Notice);

// Milliseconds since the program started.
double msSinceStart();

// Says a failure on standard error (a warning) the first time only, so a vanished device or a stuck
// peer does not flood the log ten times a second. `what` names the thing that failed.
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
