#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace platform {

inline constexpr double PitClockHz = 1193182.0;

// Hz of the timer's square wave for a loaded divisor (0 counts as 65,536).
inline double divisorHz(std::uint32_t divisor) {
    return PitClockHz / (divisor ? divisor : 65536);
}

// What the emulated timer's output drives: a speaker device, the sound card, a log, or nothing.
class ToneOutput {
public:
    virtual ~ToneOutput() = default;
    // The timer's output changed: a square wave of divisorHz(divisor), or silence when `on` is
    // false.
    virtual void setTone(bool on, std::uint32_t divisor) = 0;
};

// Says a device failure on standard error the first time only, so a vanished device does not
// flood the log ten times a second.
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
