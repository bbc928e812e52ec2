/*
 * Builds each diagnostic as one string before passing it to os::writeStderr, and marks priorities
 * only where standard error is the journal; say and ReportOnce::failed both go through
 * writeErrorLine.
 */
#include "diagnostics.h"

#include "os.h"

#include <chrono>

namespace platform {
namespace {

const auto programStart = std::chrono::steady_clock::now();

} // namespace

void writeErrorLine(const std::string& line, Priority priority) {
    if (!os::stderrIsJournal())
        return os::writeStderr(line + "\n");
    // every line of a text that runs over several carries the priority
    const std::string level = "<" + std::to_string(int(priority)) + ">";
    // With Warning, "a\nb" goes out as "<4>a\n<4>b\n".
    std::string text = level;
    for (char c : line)
        text += c == '\n' ? "\n" + level : std::string(1, c);
    os::writeStderr(text + "\n");
}

void say(const std::string& message, Priority priority) {
    writeErrorLine(std::string(os::programName()) + ": " + message, priority);
}

double msSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                     programStart)
        .count();
}

void ReportOnce::failed(const std::string& why) {
    // Stays silent until succeeded() clears the flag, so a failure after a recovery is said again.
    if (reported_)
        return;
    reported_ = true;
    writeErrorLine(what_ + ": " + why + " (further failures are not reported)", Priority::Warning);
}

} // namespace platform
