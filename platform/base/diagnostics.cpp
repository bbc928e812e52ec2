/*
 * Sends diagnostics to standard error as whole lines: say and ReportOnce both go through
 * writeErrorLine, which adds the newline before the write.
 */
#include "diagnostics.h"

#include "os.h"

#include <chrono>

namespace platform {
namespace {

const auto programStart = std::chrono::steady_clock::now();

} // namespace

void writeErrorLine(const std::string& line) {
    os::writeStderr(line + "\n");
}

void say(const std::string& message) {
    writeErrorLine(std::string(os::programName()) + ": " + message);
}

double msSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                     programStart)
        .count();
}

void ReportOnce::failed(const std::string& why) {
    // After the first failure the rest stay silent until succeeded() clears the flag.
    if (reported_)
        return;
    reported_ = true;
    writeErrorLine(what_ + ": " + why + " (further failures are not reported)");
}

} // namespace platform
