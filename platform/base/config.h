#pragma once

#include "result.h"

#include <string>

// The two settings of the driver and tillora-ctl, and where each came from. Weakest first:
//   the built-in defaults;
//   /etc/tillora/tillora.conf, the terminal's (on Windows %ProgramData%\Tillora\tillora.conf),
//   then the drop-in files beside it, tillora.conf.d/*.conf, in the order of their names;
//   $XDG_CONFIG_HOME/tillora/tillora.conf (default ~/.config/tillora/tillora.conf), the user's
//   (on Windows %APPDATA%\Tillora\tillora.conf);
//   the environment: TILLORA_PROFILE_DIR, TILLORA_SPEAKER and TILLORA_VISUAL_CUE.
// A file holds lines "key = value"; blank lines and lines starting with '#' are skipped:
//   profile-directory = ~/.wine/drive_c/windows   an absolute path, or one starting with ~/
//   speaker = pcm                                  auto, evdev[:DEVICE], console[:TTY], ports,
//                                                  pcm[:ALSA_PCM], log or none
//   visual-cue = notification                      none (the default) or notification: each
//                                                  signal played is also shown on the desktop
// A missing file is no error; an unknown key or a bad value is, naming the file and the line
// (every bad line of every file, not only the first).
namespace platform::config {

struct Setting {
    std::string value;
    std::string origin; // "built-in default", "<file> line <n>" or the variable's name
};

struct Configuration {
    Setting profileDirectory;
    Setting speaker;
    Setting visualCue;
};

// Whether a speaker setting is one of auto (also the empty value), evdev[:DEVICE], console[:TTY],
// ports, pcm[:ALSA_PCM], beep, log or none; a failure says why not.
Result checkSpeakerSetting(const std::string& setting);

// Whether a visual-cue setting is none (also the empty value) or notification.
Result checkVisualCueSetting(const std::string& setting);

// The built-in profile directory (a build setting, TILLORA_PROFILE_DIR in CMake).
const char* defaultProfileDirectory();

// The terminal's file: TILLORA_SYSTEM_CONFIG where set (the tests point it elsewhere), else
// the system's default above.
std::string systemFile();
// The user's file.
std::string userFile();

// Reads the files and the environment. On failure the reason is "<file>:<line>: <what>", a line
// for each bad line.
Result load(Configuration& config);

} // namespace platform::config
