#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a driver says of itself on the status channel: one JSON object on one line, which the
// driver writes and tillora-ctl reads (`status`, `--wait`) and passes on (`status --json`).
namespace settings {

// One signal's account, in the order of names::Signals.
struct SignalReport {
    long long taken = 0;  // requests taken: signals begun
    long long played = 0; // signals played to their end (each taken one, once it has)
    long long began = 0;  // when the last one began, in ms since 1970 (UTC); 0 before the first
    std::string last;     // when the last one ended, ISO 8601 UTC; empty before the first
    bool heard = true;    // whether the last one was heard (as far as the driver could tell)
    std::string reason;   // why not, where !heard
};

struct DriverReport {
    std::string version;
    std::string account; // the account the driver runs as
    std::string output;  // evdev, console, pcm, beep, log, none, ports
    std::string line;    // its status for people: output, profile directory, visual cue
    bool serving = true;
    bool heard = true;                               // whether a signal played now would be heard
    std::string reason;                              // why not, where !heard
    std::array<std::array<int, 3>, 3> tones{};       // Hz, by signal then step
    std::array<std::array<double, 3>, 3> sounding{}; // the pitch each sounds at (the timer's)
    std::array<SignalReport, 3> signals;
    std::vector<std::string> warnings;
};

// The report as the driver sends it: one line of JSON.
std::string toJson(const DriverReport& report);
// A driver's answer read back; nullopt where it is no report of ours.
std::optional<DriverReport> parseReport(std::string_view answer);
// The report as `status --json` shows a driver: its keys, with the process id (and on Linux the
// user id) the channel vouches for.
std::string driverJson(const DriverReport& report, long long pid, long long uid);
// A JSON string's text, quoted and escaped.
std::string jsonString(std::string_view text);

} // namespace settings
