#include "control_tool.h"

#include "command_line.h"
#include "hearing_check.h"
#include "inifile.h"
#include "names.h"
#include "platform/base/config.h"
#include "platform/instance/status.h"
#include "platform/monitor/monitor.h"
#include "platform/profile/profile.h"
#include "status_report.h"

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

// The signal (its place in names::Signals) that a request flag asks for.
std::size_t signalOf(std::string_view flag) {
    std::size_t i = 0;
    while (i + 1 < names::Signals.size() && names::Signals[i].requestKey != flag)
        ++i;
    return i;
}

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
        // Comparing the sizes first keeps std::equal from reading past the end of b. Case is
        // ignored, so a key typed in other capitals still gets its range check. The casts matter
        // because tolower is undefined for negative char values.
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

// A driver that answered, and what it said of itself (nullopt: an answer of another kind).
struct Answered {
    platform::instance::Running driver;
    std::optional<DriverReport> report;
};
std::vector<Answered> askDrivers(const std::string& directory,
                                 std::vector<std::string>* ignored = nullptr) {
    std::vector<Answered> answered;
    for (auto& driver : platform::instance::query(directory, ignored)) {
        auto report = parseReport(driver.answer);
        answered.push_back({std::move(driver), std::move(report)});
    }
    return answered;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The verdict on a request whose flag was cleared, written from `writtenFrom` (ms since 1970)
// into a file that held it already where `wasSet`: 0 heard; 4 taken but not heard, or cleared
// without a signal; 5 merged into a signal that had begun before it was made.
int verdict(long long writtenFrom, bool wasSet, const std::vector<Answered>& after,
            std::size_t signal, const std::string& command, std::ostream& err) {
    const auto prefix = "tillora-ctl: the " + command + " signal ";
    const SignalReport* last = nullptr; // the signal of this kind that began last
    for (const Answered& a : after)
        if (a.report && (!last || a.report->signals[signal].began > last->began))
            last = &a.report->signals[signal];
    if (!last)
        return 0; // a driver that does not say: its clearing is all there is to go by
    if (last->began < writtenFrom) {
        if (wasSet) {
            err << prefix
                << "was already playing when it was asked for: one signal for two requests\n";
            return 5;
        }
        err << prefix << "was cleared without being played (by another program, or an exit)\n";
        return 4;
    }
    if (!last->heard) {
        err << prefix << "was taken but not heard: " << last->reason << "\n";
        return 4;
    }
    return 0;
}

// Waits until the flag reads 0: the driver has played the signal and cleared it; then says
// whether it was heard. Where no driver serves the directory when the time is up, the request is
// taken back: a driver started hours later would play a signal nobody waits for.
int requestAndWait(TIniFile& ini, const std::string& directory, std::size_t signal,
                   const std::string& command, std::chrono::milliseconds timeout,
                   std::ostream& err) {
    const char* flag = names::Signals[signal].requestKey;
    const long long writtenFrom = nowMs();
    const bool wasSet = ini.ReadBool(names::Main, flag, false);
    ini.WriteBool(names::Main, flag, true);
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
    return verdict(writtenFrom, wasSet, askDrivers(directory), signal, command, err);
}

// The hearing check: each signal once, and what the sound card's sink played of each tone, off
// its monitor; on the PC speaker (which cannot be listened to from here) what the driver says.
// 0 where all nine tones were heard as configured, 4 otherwise, 3 where no driver serves.
int check(TIniFile& ini, const std::string& directory, std::ostream& out, std::ostream& err) {
    const auto drivers = askDrivers(directory);
    const auto reported = std::find_if(drivers.begin(), drivers.end(),
                                       [](const Answered& a) { return bool(a.report); });
    if (reported == drivers.end()) {
        err << "tillora-ctl: no driver serves " << directory << "\n";
        return drivers.empty() ? 3 : 4;
    }
    const DriverReport& driver = *reported->report;
    constexpr auto Wait = std::chrono::seconds(5);
    bool heard = true;
    for (std::size_t i = 0; i < names::Signals.size(); ++i) {
        const std::string name = names::Signals[i].section;
        std::string command = name;
        std::transform(command.begin(), command.end(), command.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        out << names::Signals[i].caption << ":\n";
        if (driver.output != "pcm") {
            const int waited = requestAndWait(ini, directory, i, command, Wait, err);
            out << "  " << (waited == 0 ? "taken by the " : "NOT heard through the ")
                << driver.output << " output; a PC speaker cannot be listened to from here\n";
            heard = heard && waited == 0;
            continue;
        }
        auto recording = platform::monitor::recordDefaultSink(std::chrono::seconds(2));
        if (!recording) {
            err << "tillora-ctl: cannot listen to the sound card: " << recording.result.reason
                << "\n";
            return 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the recording under way
        const int waited = requestAndWait(ini, directory, i, command, Wait, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // and the signal's end
        const auto tones = hearSignal(recording.value->stop(), driver.sounding[i]);
        heard = heard && waited == 0 && tones;
        if (!tones) {
            out << "  nothing was heard\n";
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            out << "  tone " << k + 1 << ", " << describe((*tones)[k], driver.tones[i][k]) << "\n";
            heard = heard && (*tones)[k].asConfigured;
        }
    }
    out << (heard ? "all nine tones were heard as configured\n"
                  : "not every tone was heard as configured\n");
    return heard ? 0 : 4;
}

// One driver's lines for people: who, what it serves, whether it would be heard, its warnings.
void describe(const Answered& a, const std::string& directory, std::ostream& out) {
    out << "tillora-sound (pid " << a.driver.pid
        << (a.driver.uid >= 0 ? ", uid " + std::to_string(a.driver.uid) : std::string())
        << ") serves " << directory << ": ";
    if (!a.report) {
        out << a.driver.answer << "\n";
        return;
    }
    out << a.report->line;
    if (!a.report->heard)
        out << "; signals are not heard: " << a.report->reason;
    out << "\n";
    for (const std::string& warning : a.report->warnings)
        out << "  warning: " << warning << "\n";
}

// 0 where a driver serves and would be heard, 4 where drivers serve but none would be, 3 where
// none serves.
int status(const std::string& directory, bool asJson, std::ostream& out, std::ostream& err) {
    std::vector<std::string> ignored;
    const auto answered = askDrivers(directory, &ignored);
    for (const std::string& who : ignored)
        err << "tillora-ctl: ignoring a status channel of " << who << ", which may not use "
            << directory << "\n";
    bool heard = false;
    std::string drivers;
    for (const Answered& a : answered) {
        heard = heard || !a.report || a.report->heard;
        if (asJson && a.report)
            drivers +=
                (drivers.empty() ? "" : ",") + driverJson(*a.report, a.driver.pid, a.driver.uid);
        else if (!asJson)
            describe(a, directory, out);
    }
    if (asJson)
        out << "{\"directory\":" << jsonString(directory) << ",\"drivers\":[" << drivers << "]}\n";
    else if (answered.empty())
        out << "no driver serves " << directory << "\n";
    return answered.empty() ? 3 : heard ? 0 : 4;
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
        if (!call.wait) {
            ini.WriteBool(names::Main, request->second, true);
            return 0;
        }
        return requestAndWait(ini, profile.directory(), signalOf(request->second), command,
                              *call.wait, err);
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
        const int answer = status(profile.directory(), call.json, out, err);
        if (const std::string notice = profile.shadowCopyNotice(call.file); !notice.empty())
            out << "tillora-ctl: " << notice << "\n";
        return answer;
    }
    if (command == "check") {
        if (n != 0)
            return usageError(err, "'check' takes no arguments");
        return check(ini, profile.directory(), out, err);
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
