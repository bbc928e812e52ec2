#include "control_tool.h"

#include "command_line.h"
#include "inifile.h"
#include "names.h"
#include "platform/base/config.h"
#include "platform/instance/status.h"
#include "platform/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

namespace settings {
namespace {

constexpr auto WaitStep = std::chrono::milliseconds(10);

// The whole numbers `key` of `section` takes: a frequency those the setup dialog offers (a tone
// of 0 or above 4000 Hz would be silent or garbled), a flag or the exit request any. nullopt:
// a key the driver does not read, which takes any text.
struct NumberRange {
    std::int32_t min, max;
};
std::optional<NumberRange> numberRange(const std::string& section, const std::string& key) {
    constexpr NumberRange any{std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()};
    const auto is = [](const std::string& a, const char* b) {
        return a.size() == std::string_view(b).size() &&
               std::equal(a.begin(), a.end(), b, [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (is(section, names::Main) && (is(key, names::DoCall) || is(key, names::DoSale) ||
                                     is(key, names::DoError) || is(key, names::Endprogram)))
        return any;
    for (const auto& signal : names::Signals)
        if (is(section, signal.section))
            for (const char* step : names::Steps)
                if (is(key, step))
                    return NumberRange{1, 4000};
    return std::nullopt;
}

// Waits until the flag reads 0: the driver has played the signal and cleared it. Where no driver
// serves the directory when the time is up, the request is taken back: a driver started hours
// later would play a signal nobody waits for.
int waitUntilPlayed(TIniFile& ini, const std::string& directory, const char* flag,
                    const std::string& command, std::chrono::milliseconds timeout,
                    std::ostream& err) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ini.ReadBool(names::Main, flag, false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            const bool running = !platform::instance::query(directory).empty();
            err << "tillora-ctl: the " << command << " signal was not played within "
                << double(timeout.count()) / 1000 << " s: ";
            if (running) {
                err << "the driver is busy or stuck\n";
                return 3;
            }
            ini.WriteBool(names::Main, flag, false);
            err << "no driver serves " << directory << "; the request is withdrawn\n";
            return 3;
        }
        std::this_thread::sleep_for(WaitStep);
    }
    // Cleared, but maybe by a driver whose output nobody hears.
    for (const auto& driver : platform::instance::query(directory))
        if (driver.answer.ends_with(platform::instance::SilentStatusEnd)) {
            err << "tillora-ctl: the " << command
                << " signal was taken but not heard: the driver's speaker output is silent ("
                << driver.answer << ")\n";
            return 4;
        }
    return 0;
}

int status(const std::string& directory, std::ostream& out, std::ostream& err) {
    std::vector<std::string> ignored;
    const auto running = platform::instance::query(directory, &ignored);
    for (const std::string& who : ignored)
        err << "tillora-ctl: ignoring a status channel of " << who << ", which may not use "
            << directory << "\n";
    if (running.empty()) {
        out << "no driver serves " << directory << "\n";
        return 3;
    }
    for (const auto& driver : running)
        out << "tillora-sound (pid " << driver.pid
            << (driver.uid >= 0 ? ", uid " + std::to_string(driver.uid) : std::string())
            << ") serves " << directory << ": " << driver.answer << "\n";
    return 0;
}

// Carries out the command; the exit status.
int dispatch(platform::profile::Service& profile, const Invocation& call, std::ostream& out,
             std::ostream& err) {
    const std::vector<std::string>& words = call.words;
    const std::string& command = words[0];
    const std::size_t n = words.size() - 1;
    TIniFile ini(profile, call.file);
    if (const auto request = Requests.find(command); request != Requests.end()) {
        if (n != 0)
            return usageError(err, "'" + command + "' takes no arguments");
        ini.WriteBool(names::Main, request->second, true);
        return call.wait ? waitUntilPlayed(ini, profile.directory(), request->second, command,
                                           *call.wait, err)
                         : 0;
    }
    if (command == "exit") {
        if (n != 0)
            return usageError(err, "'exit' takes no arguments");
        ini.WriteBool(names::Main, names::Endprogram, true);
        return 0;
    }
    if (command == "status") {
        if (n != 0)
            return usageError(err, "'status' takes no arguments");
        const int answer = status(profile.directory(), out, err);
        if (const std::string notice = profile.shadowCopyNotice(call.file); !notice.empty())
            out << "tillora-ctl: " << notice << "\n";
        return answer;
    }
    if (command == "get") {
        if (n < 2 || n > 3)
            return usageError(err, "usage: get SECTION KEY [DEFAULT]");
        // The default stands for a value that is not there, never for a file that may not be read.
        if (const platform::Result usable = profile.usable(call.file); !usable) {
            err << "tillora-ctl: cannot read " << ini.FileName() << " (" << usable.reason << ")\n";
            return 1;
        }
        out << ini.ReadString(words[1], words[2], n == 3 ? words[3] : "") << '\n';
        return 0;
    }
    if (command == "set") {
        if (n != 3)
            return usageError(err, "usage: set SECTION KEY VALUE");
        if (const auto range = numberRange(words[1], words[2]); range && !call.raw) {
            const auto number = StrToInt(words[3]);
            if (!number || *number < range->min || *number > range->max)
                return usageError(err, "[" + words[1] + "] " + words[2] + " holds a whole number" +
                                           (range->min == 1 ? " from 1 to 4000" : "") + ", not '" +
                                           words[3] + "' (--raw writes it all the same)");
        }
        ini.WriteString(words[1], words[2], words[3]);
        return 0;
    }
    return usageError(err, "unknown command '" + command + "'");
}

} // namespace

int runControlTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Invocation call;
    if (const auto answered = parseArguments(args, call, out, err))
        return *answered;
    platform::config::Configuration config;
    if (auto loaded = platform::config::load(config); !loaded) {
        err << "tillora-ctl: " << loaded.reason << "\n";
        return 2;
    }
    platform::profile::Service profile(config.profileDirectory.value);
    // Other writers taking turns with this one (a script that runs many at once, many registers on
    // one share) are waited out, not refused.
    profile.waitOutOtherWriters(std::chrono::seconds(30));
    try {
        return dispatch(profile, call, out, err);
    } catch (const EIniFileException& e) {
        err << "tillora-ctl: " << e.what() << " (" << e.detail() << ")\n";
        return 1;
    }
}

} // namespace settings
