/*
 * Writes port accesses and tone changes as timestamped lines, while LoggingBus passes each access
 * on to the bus it wraps.
 */
#include "speaker_log.h"

#include <cstdio>

namespace platform {
namespace {

std::string prefix() {
    char buf[48];
    std::snprintf(buf, sizeof buf, "speaker: %.3f ", msSinceStart());
    return buf;
}

std::string hex(unsigned value) {
    char buf[8];
    // Two digits are a minimum: port 0xffff takes seven bytes with its terminator, which still
    // fits.
    std::snprintf(buf, sizeof buf, "0x%02x", value);
    return buf;
}

} // namespace

std::uint8_t LoggingBus::in(std::uint16_t port) {
    const std::uint8_t value = inner_->in(port);
    writeErrorLine(prefix() + "in " + hex(port) + " " + hex(value));
    return value;
}

void LoggingBus::out(std::uint16_t port, std::uint8_t value) {
    writeErrorLine(prefix() + "out " + hex(port) + " " + hex(value));
    // Passed on after logging, so lines the inner bus causes follow the write behind them.
    inner_->out(port, value);
}

void LogOutput::setTone(bool on, std::uint32_t divisor) {
    if (!on) {
        writeErrorLine(prefix() + "tone off");
        return;
    }
    char hz[32];
    std::snprintf(hz, sizeof hz, "tone %.1f", divisorHz(divisor));
    writeErrorLine(prefix() + hz);
}

} // namespace platform
