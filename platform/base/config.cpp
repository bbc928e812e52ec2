/*
 * Builds the configuration in layers, each later source overwriting the settings it names, and
 * checks single settings for other callers. load sets the defaults, then passes each file through
 * readFile and readLine, which store good lines straight into the shared Configuration and hand
 * complaints back as text. The environment is applied last, and only if no file produced a
 * complaint. Each setting is replaced together with its origin, so the origin names the source
 * that won.
 */
#include "config.h"

#include "os.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace platform::config {
namespace {

constexpr const char* DirectoryKey = "profile-directory";
constexpr const char* SpeakerKey = "speaker";
constexpr const char* VisualCueKey = "visual-cue";

// The carriage return is cut only at the end, so "speaker = pcm\r" from a file with CRLF line ends
// still yields "pcm".
std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Checks and normalises a value.
Result accept(const std::string& key, std::string& value) {
    if (key == SpeakerKey)
        return checkSpeakerSetting(value);
    if (key == VisualCueKey)
        return checkVisualCueSetting(value);
    // Only profile-directory gets this far. substr(1) keeps the slash, so "~/shop" becomes the
    // home directory followed by "/shop", and the caller's value is changed in place.
    if (value.starts_with("~/"))
        value = os::homeDirectory() + value.substr(1);
    if (!os::isAbsolutePath(value))
        return Result::failure("profile-directory must be an absolute path or start with ~/");
    return {};
}

// A settings file is small: anything larger is no settings file.
constexpr std::size_t MaxFileSize = 64 * 1024;

// What is wrong with one line ("" for nothing); a good line's setting is taken.
std::string readLine(const std::string& path, int number, std::string line, Configuration& config) {
    line = trim(line);
    if (line.empty() || line.front() == '#')
        return {};
    // The first '=' splits the line, so a value may itself contain '='.
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return "expected 'key = value', found '" + line + "'";
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // An unknown key must be turned away before accept, which treats any key other than the two it
    // tests for as the directory.
    Setting* setting = key == DirectoryKey   ? &config.profileDirectory
                       : key == SpeakerKey   ? &config.speaker
                       : key == VisualCueKey ? &config.visualCue
                                             : nullptr;
    if (!setting)
        return "unknown key '" + key + "' (known: " + DirectoryKey + ", " + SpeakerKey + ", " +
               VisualCueKey + ")";
    // A refused value leaves the setting as an earlier line or file made it.
    if (Result accepted = accept(key, value); !accepted)
        return accepted.reason;
    *setting = {value, path + " line " + std::to_string(number)};
    return {};
}

// Reads one file; every bad line is added to `bad` ("<file>:<line>: <what>", one a line).
void readFile(const std::string& path, Configuration& config, std::string& bad) {
    std::string text;
    bool exists = false;
    // A failed read adds its own reason, and load still goes on to the remaining files.
    if (Result read = os::readSmallFile(path, MaxFileSize, text, exists); !read) {
        bad += (bad.empty() ? "" : "\n") + read.reason;
        return;
    }
    std::istringstream in(text); // no such file: nothing configured there
    int number = 0;
    for (std::string line; std::getline(in, line);)
        if (const std::string wrong = readLine(path, ++number, line, config); !wrong.empty())
            bad += (bad.empty() ? "" : "\n") + path + ":" + std::to_string(number) + ": " + wrong;
}

// The terminal's drop-in files beside its file: FILE.d/*.conf, in the order of their names (as
// a configuration management tool adds them: 10-speaker.conf, 20-shop.conf).
std::vector<std::string> dropIns(const std::string& file) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file + ".d", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".conf")
            found.push_back(it->path().string());
    // Directory iteration has no defined order. The sort compares text, not numbers, so
    // "10-a.conf" is applied before "9-b.conf".
    std::sort(found.begin(), found.end());
    return found;
}

// An unset or empty variable leaves the setting alone. The value is stored as it stands, without
// going through accept.
void readEnvironment(const char* name, Setting& setting) {
    if (const char* value = std::getenv(name); value && *value)
        setting = {value, name};
}

} // namespace

Result checkSpeakerSetting(const std::string& setting) {
    // Only the first colon counts: "pcm:hw:0" has the kind "pcm". A lone ":" has an empty kind, is
    // taken as auto and fails because auto takes no argument.
    const auto colon = setting.find(':');
    const std::string given = setting.substr(0, colon);
    const std::string kind = given.empty() ? "auto" : given;
    const bool hasArg = colon != std::string::npos;
    for (const char* plain : {"auto", "none", "log", "ports", "beep"})
        if (kind == plain)
            return hasArg ? Result::failure("'" + kind + "' takes no ':' argument") : Result{};
    for (const char* device : {"evdev", "console", "pcm"})
        if (kind == device)
            return {};
    return Result::failure("'" + setting + "' is not one of " + os::speakerOutputs());
}

Result checkVisualCueSetting(const std::string& setting) {
    if (setting.empty() || setting == "none" || setting == "notification")
        return {};
    return Result::failure("'" + setting + "' is not one of none, notification");
}

const char* defaultProfileDirectory() {
    return TILLORA_DEFAULT_PROFILE_DIR;
}

std::string systemFile() {
    if (const char* path = std::getenv("TILLORA_SYSTEM_CONFIG"); path && *path)
        return path;
    return os::systemConfigFile();
}

std::string userFile() {
    return os::userConfigFile();
}

Result load(Configuration& config) {
    config = {{defaultProfileDirectory(), "built-in default"},
              {"auto", "built-in default"},
              {"none", "built-in default"}};
    std::vector<std::string> files = {systemFile()};
    for (std::string& dropIn : dropIns(systemFile()))
        files.push_back(std::move(dropIn));
    files.push_back(userFile());
    std::string bad;
    for (const std::string& file : files)
        readFile(file, config, bad);
    // On failure config still holds the defaults overlaid with every good line, but nothing from
    // the environment.
    if (!bad.empty())
        return Result::failure(bad);
    readEnvironment("TILLORA_PROFILE_DIR", config.profileDirectory);
    readEnvironment("TILLORA_SPEAKER", config.speaker);
    readEnvironment("TILLORA_VISUAL_CUE", config.visualCue);
    return {};
}

} // namespace platform::config
