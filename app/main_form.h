#pragma once

#include "main_form_layout.h"
#include "platform/base/diagnostics.h"
#include "platform/gui/form.h"
#include "platform/gui/menu.h"
#include "platform/gui/thread.h"
#include "platform/gui/timer.h"
#include "platform/gui/tray_shell.h"
#include "platform/gui/visual_cue.h"
#include "platform/profile/profile.h"
#include "platform/speaker/portbus.h"
#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_output.h"
#include "settings/inifile.h"
#include "settings/status_report.h"
#include "speaker/sound.h"
#include "tray/notify_icon.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Main {

// The nine tone settings, loaded once at start-up (default 1) and never changed afterwards.
inline std::int32_t CallOne = 0, CallTwo = 0, CallThree = 0;
inline std::int32_t SaleOne = 0, SaleTwo = 0, SaleThree = 0;
inline std::int32_t ErrorOne = 0, ErrorTwo = 0, ErrorThree = 0;

// What the main form works with: made by the program before the form, and outliving it.
struct TFormContext {
    platform::TApplication& app;         // owns the form and runs its loop
    platform::profile::Service& profile; // the command and settings file's
    platform::PortBus& bus;              // the speaker component writes here
    platform::TrayShell& shell;          // the tray icon shows here
    platform::RealtimeTiming& realtime;  // how the thread that times tones raises itself
    platform::VisualCue* cue = nullptr;  // shows each signal played; none where null
    // What the driver says of itself that stays as it is (version, account, output, its status
    // for people), and the speaker's account of whether it is heard: now (at each poll), or with
    // a bound once a signal has ended, when the output says whether it took it.
    settings::DriverReport identity = {};
    std::function<platform::Hearing(std::chrono::milliseconds confirmWithin)> hearing =
        [](std::chrono::milliseconds) { return platform::Hearing{}; };
};

// The main form: hidden at start, it carries the speaker and the tray icon and serves the polls.
// Shown, it is the setup dialog (its controls come from main_form.ui).
class TfrmMain : public platform::TForm, public forms::frmMainControls {
public:
    explicit TfrmMain(const TFormContext& context);
    ~TfrmMain() override;

    std::unique_ptr<Sound::TSound> snd;
    std::unique_ptr<platform::TPopupMenu> Popmenu; // before smi, which shows it
    std::unique_ptr<tray::TNotifyIcon> smi;
    int Setup1 = -1, N1 = -1, Exit1 = -1; // Popmenu's items

    // One poll of the command and settings file: play what is requested, clear its flags, and
    // obey an exit request. Runs on the GUI thread.
    void CheckCommands();

    // Shows the form as the setup dialog and brings it to the front.
    void ShowDialog();

    // The driver's status report as tillora-ctl reads it: one line of JSON.
    std::string StatusReport() const;
    // Says from the tray icon, where the desktop shows balloons (Windows), that signals will not
    // be heard and why: the choice of output found no device.
    void WarnSilent(const std::string& why);

    // What brought on the poll that runs next: the log line of each signal it plays says so.
    enum class PollCause { Start, Change, Timer };
    void SetPollCause(PollCause cause) { pollCause_ = cause; }

    // Whether start-up's file work waits for a file that refused it: the polls go on without a
    // pause until it is done.
    bool StartupPending() const { return startupPending_; }

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;

    // The tray: a double click or Setup shows this form as the setup dialog; Exit ends the program.
    void smiDblClick(tray::TNotifyIcon* sender);
    void Setup1Click();
    void Exit1Click();

    // The dialog: Cancel (and Escape) hides it; Test requests its row's signal; an edited
    // frequency goes to the file at once.
    void BitBtn1Click();
    void btnTest1Click();
    void btnTest2Click();
    void btnTest3Click();
    void edOne1Change();
    void edTwo1Change();
    void edThree1Change();
    void edOne2Change();
    void edTwo2Change();
    void edThree2Change();
    void edOne3Change();
    void edTwo3Change();
    void edthree3Change();

private:
    void SetUpDialog();
    void LoadSettings(const settings::TIniFile& ini);
    void FinishStartup(settings::TIniFile& ini);
    void RetryLater(const settings::EIniFileException& e);
    bool ExitEntryReadsTrue(const settings::TIniFile& ini);
    void ReportSignal(std::size_t signal, const platform::Hearing& heard) const;
    // Says a change of whether signals are heard once, in the log and on the tray icon.
    void FollowHearing();
    void ShowHearing(const platform::Hearing& now);
    void RequestSignal(std::size_t signal);
    void WriteFrequency(std::size_t signal, std::size_t step);

    // By signal (Call, Sale, Error), then step (One, Two, Three).
    std::array<std::array<platform::TEdit*, 3>, 3> edits_;
    std::array<std::array<platform::TUpDown*, 3>, 3> upDowns_;
    // A signal played whose flag could not be cleared for a passing reason (out of descriptors,
    // a peer's file in the way): the next poll clears it without playing it again.
    std::array<bool, 3> uncleared_{};
    TFormContext context_;
    platform::ReportOnce refused_{"the profile file"};
    platform::ReportOnce retrying_{"the profile file"};
    // Start-up's write was refused: the file work of start-up is done at the first poll that the
    // file takes it. Until then a file that is not there is no exit request: it never was.
    bool startupPending_ = false;
    // ... for a passing reason (a peer holding the file, a FIFO or directory in its way, a share
    // not mounted yet): an exit entry the polls read meanwhile is the one start-up has still to
    // clear, left from before the start, and is not obeyed.
    bool startupPassing_ = false;
    // The refused start-up write, shown once the main loop runs, so that the polls go on while
    // its box is open.
    std::optional<settings::EIniFileException> startupError_;
    platform::TTimer showStartupError_;
    // The settings are being handed to the up-downs: their edits' changes are not the user's.
    bool loadingSettings_ = false;
    // What the status channel reports; its tones are read from the settings when asked.
    settings::DriverReport report_;
    platform::Hearing lastHearing_;
    bool silenceShown_ = false;   // by the visual cue, once
    std::string defaultsWarning_; // the built-in tones in use, where entries are missing
    PollCause pollCause_ = PollCause::Start;
};

// The one main form; the poll thread reaches it through this reference.
inline TfrmMain* frmMain = nullptr;

// The poll thread: forever, have the GUI thread run frmMain->CheckCommands, then sleep 100 ms, or
// less where a writer finished with the file. (Not the speaker component of the same name,
// Sound::TSound in speaker/sound.h.) It starts as it is created and deletes itself when it ends.
// It watches the profile `directory`: a poll that would do nothing (nothing touched the file
// since one that changed nothing) is passed over, but one runs at least every 2 s. A 32-bit
// point-of-sale program's writes may go to a virtualized copy that no change of the file shows,
// so the thread looks for one on its own clock.
class TSound : public platform::TThread {
public:
    // `shadowCopy`: what to say of a copy of the profile file that the system keeps in this
    // account's place of the shared one (empty where there is none); asked at the start and then
    // every ShadowCheckInterval, and said once each time one appears, and when it has gone.
    TSound(platform::TApplication& application, std::string directory,
           std::function<std::string()> shadowCopy = {});

protected:
    void Execute() override;

private:
    std::string directory_;
    std::function<std::string()> shadowCopy_;
};

} // namespace Main
