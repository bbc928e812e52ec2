// tillora-sound: the resident driver. No command line; TILLORA_PROFILE_DIR and TILLORA_SPEAKER
// say where the profile file lives and how the speaker is reached.
#include "main_form.h"
#include "platform/application.h"
#include "platform/profile.h"
#include "platform/single_instance.h"
#include "platform/speaker_log.h"
#include "platform/speaker_select.h"
#include "settings/inifile.h"
#include "settings/names.h"

#include <QApplication>

#include <cstdlib>

namespace names = settings::names;

int main(int argc, char** argv) {
    // First: the launcher started us with these signals blocked, so none was lost meanwhile.
    platform::TApplication::CatchTerminationSignals();
    platform::TApplication::PrepareDisplay();
    QApplication qapp(argc, argv);
    auto& app = platform::Application();
    app.Initialize();

    // One driver per user and profile directory; a second start shows the first one's dialog, or
    // waits for it to go where it is ending.
    platform::SingleInstance instance(QString::fromStdString(platform::profile::directory()));
    const auto exitPending = [] {
        return settings::TIniFile(names::FileName).ReadBool(names::Main, names::Endprogram, false);
    };
    if (!instance.claim(exitPending)) {
        platform::writeErrorLine("tillora-sound: already running for " +
                                 platform::profile::directory() + "; showing its setup dialog");
        return 0;
    }
    instance.onActivate = [&app] {
        if (app.Terminating())
            return false;
        if (Main::frmMain)
            Main::frmMain->ShowDialog();
        return true;
    };
    if (app.Headless())
        platform::writeErrorLine("tillora-sound: no display: running without a tray icon");

    std::unique_ptr<platform::Speaker> speaker;
    try {
        const char* setting = std::getenv("TILLORA_SPEAKER");
        speaker = platform::openSpeaker(setting ? setting : "auto");
    } catch (const platform::SpeakerConfigError& e) {
        platform::writeErrorLine(std::string("tillora-sound: ") + e.what());
        return 2;
    }
    platform::writeErrorLine("tillora-sound: speaker output: " + speaker->description);
    platform::setProcessPortBus(speaker->bus.get());

    app.CreateForm(&Main::frmMain);
    app.ShowMainForm = false;
    const int status = app.Run();
    platform::setProcessPortBus(nullptr);
    return status;
}
