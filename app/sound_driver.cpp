// tillora-sound: the resident driver, the same on every system. Its two settings, the profile
// directory and the speaker output, come from the system's and the user's settings files and the
// environment (platform/base/config.h); the command line only asks for help or the version.
#include "main_form.h"
#include "platform/base/config.h"
#include "platform/base/diagnostics.h"
#include "platform/base/os.h"
#include "platform/gui/application.h"
#include "platform/gui/single_instance.h"
#include "platform/gui/tray_shell.h"
#include "platform/gui/visual_cue.h"
#include "platform/instance/status.h"
#include "platform/profile/profile.h"
#include "platform/speaker/pcm_output.h"
#include "platform/speaker/speaker_select.h"
#include "settings/inifile.h"
#include "settings/names.h"

#include <cstdio>
#include <cstring>

namespace names = settings::names;

namespace {

constexpr const char* Usage = R"(Usage: tillora-sound [--help | --version]
The Tillora Sound Driver: plays the Call, Sale OK and Error signals that a point-of-sale program
asks for in the profile file Sonquel.Ini, and shows a tray icon with a setup dialog.

Settings, each later one over the earlier ones:
  @SYSTEM@, @USER@ (lines "key = value"):
    profile-directory = PATH    where Sonquel.Ini lives (default @DIR@)
    speaker = OUTPUT            auto, evdev[:DEVICE], console[:TTY], ports, pcm[:ALSA_PCM],
                                log or none (default auto)
    visual-cue = CUE            none (default) or notification: each signal played is
                                also shown as a desktop notification
  the environment: TILLORA_PROFILE_DIR, TILLORA_SPEAKER, TILLORA_VISUAL_CUE

Exit status: 0 ended on request (or another driver showed its dialog), 1 a write to the
profile file was refused for good, or the open-file limit is below 64, 2 bad settings,
3 another driver serves the directory and could not show its dialog.
See tillora-sound(1) and tillora-ctl(1).
)";

// --help and --version answer and end. Anything else is ignored with one warning: a launcher,
// shortcut or service file that passes an argument (as old start-up entries did) must not stop
// the driver. nullopt: go on.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc < 2)
        return std::nullopt;
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        std::string usage = Usage;
        const std::string directory = platform::config::defaultProfileDirectory();
        const auto fill = [&usage](const std::string& field, const std::string& value) {
            usage.replace(usage.find(field), field.size(), value);
        };
        fill("@SYSTEM@", platform::config::systemFile());
        fill("@USER@", platform::config::userFile());
        fill("@DIR@", directory.empty() ? "the Windows directory" : directory);
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (argc == 2 && arg == "--version") {
        std::printf("tillora-sound %s\n", TILLORA_VERSION);
        return 0;
    }
    std::string ignored;
    for (int i = 1; i < argc; ++i)
        ignored += std::string(i > 1 ? " " : "") + "'" + argv[i] + "'";
    platform::say("ignoring the command line " + ignored +
                  " (the driver takes only --help or --version; see tillora-sound --help)");
    return std::nullopt;
}

// Serves the profile directory until the driver is asked to end; the exit status.
int serve(platform::TApplication& app, const platform::config::Configuration& config,
          platform::profile::Service& profile, int& argc, char** argv) {
    const std::string& directory = profile.directory(); // on Windows, "" is resolved
    platform::TApplication::PrepareDisplay();
    app.Initialize(argc, argv);

    // One driver per user and profile directory; a second start shows the first one's dialog, or
    // waits for it to go where it is ending.
    platform::SingleInstance instance(directory);
    const auto exitPending = [&profile] {
        return settings::TIniFile(profile, names::FileName)
            .ReadBool(names::Main, names::Endprogram, false);
    };
    const auto claimed = instance.claim(exitPending);
    if (claimed.claim == platform::SingleInstance::Claim::Shown) {
        platform::say("already running for " + directory + "; showing its setup dialog");
        return 0;
    }
    if (claimed.claim == platform::SingleInstance::Claim::Refused) {
        platform::say(claimed.message);
        return 3;
    }
    using Activation = platform::SingleInstance::Activation;
    instance.onActivate = [&app] {
        if (app.Terminating())
            return Activation::Ending;
        if (app.Headless())
            return Activation::NoDisplay;
        return Activation::Shown;
    };
    instance.onShow = [] {
        if (Main::frmMain)
            Main::frmMain->ShowDialog();
    };
    if (app.Headless())
        platform::say("no display: running without a tray icon");

    const auto speaker = platform::openSpeaker(config.speaker.value);
    if (!speaker) {
        platform::say("speaker output (from " + config.speaker.origin +
                      "): " + speaker.result.reason);
        return 2;
    }
    if (auto cue = platform::config::checkVisualCueSetting(config.visualCue.value); !cue) {
        platform::say("visual cue (from " + config.visualCue.origin + "): " + cue.reason);
        return 2;
    }
    const std::string status =
        "speaker output: " + speaker->description + " (from " + config.speaker.origin +
        "); profile directory: " + directory + " (from " + config.profileDirectory.origin + ")" +
        (config.visualCue.value == "notification"
             ? "; visual cue: notification (from " + config.visualCue.origin + ")"
             : "");
    const std::string statusLine =
        status + (speaker->audible() ? "" : std::string(platform::instance::SilentStatusEnd));
    platform::say("" + status);
    instance.onStatus = [statusLine] { return statusLine; };
    speaker->timing->prepare(); // the GUI thread times the tones
    const auto shell = platform::newDesktopShell(app.Headless());
    const auto cue = platform::newVisualCue(config.visualCue.value);
    app.CreateForm(&Main::frmMain, Main::TFormContext{app, profile, *speaker->bus, *shell,
                                                      *speaker->timing, cue.get()});
    Main::frmMain->SetSpeakerOutput(speaker->name, speaker->audible());
    profile.reserveDescriptors(); // once the toolkit, display, speaker and tray have theirs
    app.ShowMainForm = false;
    return app.Run(); // the form goes before the shell and the speaker it uses
}

} // namespace

int main(int argc, char** argv) {
    platform::os::prepareProcess();
    platform::nameStreams("Tillora Sound Driver", "tillora-sound"); // before any thread starts
    // Then: on Linux the launcher started us with these signals blocked, so none was lost
    // meanwhile.
    platform::TApplication::CatchTerminationSignals();
    platform::TApplication app;
    if (auto status = answerCommandLine(argc, argv))
        return *status;
    platform::config::Configuration config;
    if (auto loaded = platform::config::load(config); !loaded) {
        platform::say("" + loaded.reason);
        return 2;
    }
    if (auto raised = platform::profile::Service::raiseDescriptorLimit(); !raised) {
        platform::say(raised.reason);
        return 1;
    }
    platform::profile::Service profile(config.profileDirectory.value);
    // The GUI library sees no argument either: an ignored one must not choose its display or
    // style. (It keeps the count for its whole life.)
    int programOnly = 1;
    int status = 1;
    try {
        status = serve(app, config, profile, programOnly, argv);
    } catch (const std::exception& e) {
        // Start-up raised (the desktop refused the tray icon's window, say): the standard error
        // box, and exit status 1 rather than an abort.
        app.ShowException(e);
    }
    app.Release(); // after everything that used it
    return status;
}
