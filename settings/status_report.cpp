#include "status_report.h"

#include "names.h"

#include <nlohmann/json.hpp>

namespace settings {
namespace {

using nlohmann::json;

// Paths and messages are the system's bytes, not always UTF-8: what is not is replaced.
std::string dumped(const json& document) {
    // Indent -1 keeps the document on one line. With the default error handler, dump would throw
    // on a byte that is not UTF-8.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

json toDocument(const DriverReport& r) {
    json tones = json::object(), sounding = json::object(), signals = json::object();
    for (std::size_t i = 0; i < names::Signals.size(); ++i) {
        const char* name = names::Signals[i].section;
        tones[name] = r.tones[i];
        sounding[name] = r.sounding[i];
        const SignalReport& s = r.signals[i];
        json signal = {{"played", s.played},
                       {"taken", s.taken},
                       {"began_ms", s.began},
                       {"last", nullptr},
                       {"heard", nullptr}};
        // Until a signal has ended, "last" and "heard" stay null; takeSignal then skips them and
        // the reader keeps its default, heard = true.
        if (!s.last.empty()) {
            signal["last"] = s.last;
            signal["heard"] = s.heard;
            if (!s.heard)
                signal["reason"] = s.reason;
        }
        signals[name] = std::move(signal);
    }
    json document = {{"version", r.version},  {"account", r.account}, {"output", r.output},
                     {"status", r.line},      {"serving", r.serving}, {"heard", r.heard},
                     {"tones", tones},        {"sounding", sounding}, {"signals", signals},
                     {"warnings", r.warnings}};
    if (!r.heard)
        document["reason"] = r.reason;
    return document;
}

// Copies a value only if the key is there with the right JSON type: for a number 5 passes, 5.0 and
// "5" do not. Otherwise `into` keeps what it held, so a caller may ignore the result for an
// optional key.
template <class T> bool take(const json& from, const char* key, T& into) {
    const auto it = from.find(key);
    if (it == from.end())
        return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
    } else if (!it->is_number_integer()) {
        return false;
    }
    into = it->get<T>();
    return true;
}

// The three counters are required. On false `s` may be half filled, so parseReport drops the whole
// report.
bool takeSignal(const json& from, SignalReport& s) {
    if (!from.is_object() || !take(from, "played", s.played) || !take(from, "taken", s.taken) ||
        !take(from, "began_ms", s.began))
        return false;
    if (const auto last = from.find("last"); last != from.end() && last->is_string()) {
        s.last = last->get<std::string>();
        take(from, "heard", s.heard);
        take(from, "reason", s.reason);
    }
    return true;
}

} // namespace

std::string toJson(const DriverReport& report) {
    return dumped(toDocument(report));
}

std::optional<DriverReport> parseReport(std::string_view answer) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so ends in nullopt below.
    const json document = json::parse(answer, nullptr, false);
    DriverReport r;
    if (!document.is_object() || !take(document, "version", r.version) ||
        !take(document, "output", r.output) || !take(document, "status", r.line) ||
        !take(document, "serving", r.serving) || !take(document, "heard", r.heard))
        return std::nullopt;
    take(document, "account", r.account);
    take(document, "reason", r.reason);
    const auto tones = document.find("tones");
    const auto signals = document.find("signals");
    if (tones == document.end() || !tones->is_object() || signals == document.end() ||
        !signals->is_object())
        return std::nullopt;
    for (std::size_t i = 0; i < names::Signals.size(); ++i) {
        const char* name = names::Signals[i].section;
        const auto three = tones->find(name);
        if (three == tones->end() || !three->is_array() || three->size() != 3)
            return std::nullopt;
        for (std::size_t step = 0; step < 3; ++step) {
            if (!(*three)[step].is_number_integer())
                return std::nullopt;
            r.tones[i][step] = (*three)[step].get<int>();
        }
        // Pitches are optional: one left out stays 0, which the hearing check never accepts as
        // configured.
        if (const auto pitches = document.find("sounding");
            pitches != document.end() && pitches->is_object())
            if (const auto hz = pitches->find(name);
                hz != pitches->end() && hz->is_array() && hz->size() == 3)
                for (std::size_t step = 0; step < 3; ++step)
                    if ((*hz)[step].is_number())
                        r.sounding[i][step] = (*hz)[step].get<double>();
        const auto signal = signals->find(name);
        if (signal == signals->end() || !takeSignal(*signal, r.signals[i]))
            return std::nullopt;
    }
    if (const auto warnings = document.find("warnings");
        warnings != document.end() && warnings->is_array())
        for (const json& warning : *warnings)
            if (warning.is_string())
                r.warnings.push_back(warning.get<std::string>());
    return r;
}

std::string driverJson(const DriverReport& report, long long pid, long long uid) {
    json document = toDocument(report);
    document["pid"] = pid;
    // A negative uid means there is none to show, so the key is left out.
    if (uid >= 0)
        document["uid"] = uid;
    return dumped(document);
}

// The parentheses matter: braces could make json build a one-element array instead of a string.
std::string jsonString(std::string_view text) {
    return dumped(json(std::string(text)));
}

} // namespace settings
