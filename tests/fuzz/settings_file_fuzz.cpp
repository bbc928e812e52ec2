// tillora.conf, as an administrator or a broken disk may leave it: reading any file either fails
// with a reason that names the file and its line, or gives settings that hold up (a speaker
// setting and a visual cue the driver takes, an absolute profile directory).
#include "fuzz_check.h"
#include "platform/base/config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace config = platform::config;

using fuzzing::check;

namespace {

// A file of the fuzzer's own, named as the system's settings; the user's is left out.
const std::string& scratchFile() {
    static const std::string file = [] {
        char dir[] = "/tmp/tillora-fuzz-XXXXXX";
        check(::mkdtemp(dir) != nullptr);
        const std::string d = dir;
        ::setenv("TILLORA_SYSTEM_CONFIG", (d + "/tillora.conf").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (d + "/none").c_str(), 1);
        ::setenv("HOME", d.c_str(), 1);
        ::unsetenv("TILLORA_PROFILE_DIR");
        ::unsetenv("TILLORA_SPEAKER");
        ::unsetenv("TILLORA_VISUAL_CUE");
        return d + "/tillora.conf";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = scratchFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    config::Configuration settings;
    const platform::Result loaded = config::load(settings);
    if (!loaded) {
        check(loaded.reason.starts_with(file + ":"));
        return 0;
    }
    check(static_cast<bool>(config::checkSpeakerSetting(settings.speaker.value)));
    check(static_cast<bool>(config::checkVisualCueSetting(settings.visualCue.value)));
    check(settings.profileDirectory.value.empty() || settings.profileDirectory.value[0] == '/');
    return 0;
}
