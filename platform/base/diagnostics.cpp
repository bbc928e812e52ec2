#include "diagnostics.h"

#include <cerrno> // program_invocation_short_name
#include <chrono>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

const auto programStart = std::chrono::steady_clock::now();

} // namespace

void writeErrorLine(const std::string& line) {
    std::string text = line + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0)
            return;
        rest.remove_prefix(std::size_t(n));
    }
}

void say(const std::string& message) {
    writeErrorLine(std::string(program_invocation_short_name) + ": " + message);
}

double msSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                     programStart)
        .count();
}

void ReportOnce::failed(const std::string& why) {
    if (reported_)
        return;
    reported_ = true;
    writeErrorLine(what_ + ": " + why + " (further failures are not reported)");
}

} // namespace platform
