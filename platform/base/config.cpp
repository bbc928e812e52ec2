#include "config.h"

#include "os.h"

#include <cstdlib>
#include <sstream>

namespace platform::config {
namespace {

constexpr const char* DirectoryKey = "profile-directory";
constexpr const char* SpeakerKey = "speaker";
constexpr const char* VisualCueKey = "visual-cue";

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
    if (value.starts_with("~/"))
        value = os::homeDirectory() + value.substr(1);
    if (!os::isAbsolutePath(value))
        return Result::failure("profile-directory must be an absolute path or start with ~/");
    return {};
}

// A settings file is small: anything larger is no settings file.
constexpr std::size_t MaxFileSize = 64 * 1024;

Result readFile(const std::string& path, Configuration& config) {
    std::string text;
    bool exists = false;
    if (Result read = os::readSmallFile(path, MaxFileSize, text, exists); !read || !exists)
        return read; // no such file: nothing configured there
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number);
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return Result::failure(where, "expected 'key = value', found '" + line + "'");
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        Setting* setting = key == DirectoryKey   ? &config.profileDirectory
                           : key == SpeakerKey   ? &config.speaker
                           : key == VisualCueKey ? &config.visualCue
                                                 : nullptr;
        if (!setting)
            return Result::failure(where, "unknown key '" + key + "' (known: " + DirectoryKey +
                                              ", " + SpeakerKey + ", " + VisualCueKey + ")");
        if (Result accepted = accept(key, value); !accepted)
            return Result::failure(where, accepted.reason);
        *setting = {value, path + " line " + std::to_string(number)};
    }
    return {};
}

void readEnvironment(const char* name, Setting& setting) {
    if (const char* value = std::getenv(name); value && *value)
        setting = {value, name};
}

} // namespace

Result checkSpeakerSetting(const std::string& setting) {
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
    for (const std::string& file : {systemFile(), userFile()})
        if (Result read = readFile(file, config); !read)
            return read;
    readEnvironment("TILLORA_PROFILE_DIR", config.profileDirectory);
    readEnvironment("TILLORA_SPEAKER", config.speaker);
    readEnvironment("TILLORA_VISUAL_CUE", config.visualCue);
    return {};
}

} // namespace platform::config
