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
    speaker = OUTPUT            @OUTPUTS@ (default auto)
    visual-cue = CUE            none (default) or notification: each signal played is
                                also shown as a desktop notification
  the environment: TILLORA_PROFILE_DIR, TILLORA_SPEAKER, TILLORA_VISUAL_CUE

Exit status: 0 ended on request (or another driver showed its dialog), 1 a write to the
profile file was refused for good, or the open-file limit is below 64, 2 bad settings,
3 another driver serves the directory and could not show its dialog.
@MANUALS@
)";

constexpr const char* BoxTitle = "Tillora Sound Driver";

// A reason the driver does not start: said on standard error, and in a box where nobody reads
// that (a Windows logon). The exit status.
int refuseStart(int status, const std::string& reason) {
    platform::say(reason, platform::Priority::Error);
    platform::os::showWhereStreamsAreUnread(BoxTitle, reason, true);
    return status;
}

// An answer on standard output, or in a box where nobody reads that.
int answer(const std::string& text) {
    if (!platform::os::showWhereStreamsAreUnread(BoxTitle, text, false))
        std::fputs(text.c_str(), stdout);
    return 0;
}

// The help text with each line cut at 96 characters, after a comma, and carried on under where
// the line's value column starts.
std::string wrapped(const std::string& text) {
    constexpr std::size_t Width = 96, Column = 32;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (line.size() > Width) {
            const std::size_t cut = line.rfind(", ", Width);
            if (cut == std::string::npos || cut < Column)
                break;
            out += line.substr(0, cut + 1) + "\n";
            line = std::string(Column, ' ') + line.substr(cut + 2);
        }
        out += line + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return out;
}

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
        fill("@OUTPUTS@", platform::os::speakerOutputs());
        fill("@MANUALS@", platform::os::manualsPointer());
        return answer(wrapped(usage));
    }
    if (argc == 2 && arg == "--version")
        return answer(std::string("tillora-sound ") + TILLORA_VERSION + "\n");
    std::string ignored;
    for (int i = 1; i < argc; ++i)
        ignored += std::string(i > 1 ? " " : "") + "'" + argv[i] + "'";
    platform::say("ignoring the command line " + ignored +
                      " (the driver takes only --help or --version; see tillora-sound --help)",
                  platform::Priority::Warning);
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
    if (!claimed)
        return refuseStart(3, claimed.result.reason);
    if (*claimed == platform::SingleInstance::Claim::Shown) {
        platform::say("already running for " + directory + "; showing its setup dialog",
                      platform::Priority::Info);
        return 0;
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
        return refuseStart(2, "speaker output (from " + config.speaker.origin +
                                  "): " + speaker.result.reason);
    }
    if (auto cue = platform::config::checkVisualCueSetting(config.visualCue.value); !cue) {
        return refuseStart(2, "visual cue (from " + config.visualCue.origin + "): " + cue.reason);
    }
    const std::string status =
        "speaker output: " + speaker->description + " (from " + config.speaker.origin +
        "); profile directory: " + directory + " (from " + config.profileDirectory.origin + ")" +
        (config.visualCue.value == "notification"
             ? "; visual cue: notification (from " + config.visualCue.origin + ")"
             : "");
    platform::say(status +
                      (speaker->audible() ? "" : "; signals are not heard: " + speaker->neverHeard),
                  speaker->audible() ? platform::Priority::Info : platform::Priority::Warning);
    settings::DriverReport identity;
    identity.version = TILLORA_VERSION;
    identity.account = platform::os::accountName();
    identity.output = speaker->name;
    identity.line = status;
    // Until the form is there (a moment at start) the report says what is known already.
    const platform::Hearing hearing = speaker->hearing();
    identity.heard = hearing.heard;
    identity.reason = hearing.reason;
    instance.onStatus = [early = settings::toJson(identity)] {
        return Main::frmMain ? Main::frmMain->StatusReport() : early;
    };
    speaker->timing->prepare(); // the GUI thread times the tones
    const auto shell = platform::newDesktopShell(app.Headless());
    const auto cue = platform::newVisualCue(config.visualCue.value);
    app.CreateForm(
        &Main::frmMain,
        Main::TFormContext{
            app, profile, *speaker->bus, *shell, *speaker->timing, cue.get(), std::move(identity),
            [&speaker = *speaker](std::chrono::milliseconds confirmWithin) {
                return confirmWithin.count() ? speaker.confirm(confirmWithin) : speaker.hearing();
            }});
    const bool automatic = config.speaker.value.empty() || config.speaker.value == "auto";
    if (automatic && !speaker->audible())
        Main::frmMain->WarnSilent(speaker->description);
    profile.reserveDescriptors(); // once the toolkit, display, speaker and tray have theirs
    app.ShowMainForm = false;
    return app.Run(); // the form goes before the shell and the speaker it uses
}

} // namespace

int main(int argc, char** argv) {
    platform::os::prepareProcess();
    platform::os::keepLogFile("tillora-sound.log");
    platform::nameStreams("Tillora Sound Driver", "tillora-sound"); // before any thread starts
    // Then: on Linux the launcher started us with these signals blocked, so none was lost
    // meanwhile.
    platform::TApplication::CatchTerminationSignals();
    platform::TApplication app;
    if (auto status = answerCommandLine(argc, argv))
        return *status;
    platform::config::Configuration config;
    if (auto loaded = platform::config::load(config); !loaded) {
        return refuseStart(2, loaded.reason);
    }
    if (auto raised = platform::profile::Service::raiseDescriptorLimit(); !raised) {
        return refuseStart(1, raised.reason);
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
