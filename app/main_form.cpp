#include "main_form.h"

#include "platform/base/diagnostics.h"
#include "platform/base/os.h"
#include "platform/gui/application.h"
#include "platform/gui/icons.h"
#include "platform/profile/change_watch.h"
#include "platform/profile/profile.h"
#include "platform/speaker/realtime.h"
#include "settings/inifile.h"
#include "settings/names.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace Main {
namespace names = settings::names;
using namespace std::chrono_literals;

namespace {

constexpr auto ToneLength = 66ms;
constexpr const char* AppTitle = "Tillora Sound Driver";
// How long the end of a signal waits for the output to say it took the signal: its lead (40 ms
// at most) and a sound server's answer. One that has not by then was not heard.
constexpr auto ConfirmBound = 500ms;
constexpr auto PollInterval = 100ms;
// How often the poll thread looks for a virtualized copy of the file (one file attribute).
constexpr auto ShadowCheckInterval = 10s;

// TILLORA_POLL_INTERVAL_MS stretches the interval for the tests and benchmarks that tell a poll
// woken by a change from a periodic one.
std::chrono::milliseconds pollInterval() {
    if (const char* ms = std::getenv("TILLORA_POLL_INTERVAL_MS"); ms && std::atoi(ms) > 0)
        return std::chrono::milliseconds(std::atoi(ms));
    return PollInterval;
}

// Each signal's three settings, in the order of names::Signals.
const std::array<std::array<std::int32_t*, 3>, 3> toneSettings = {{
    {&CallOne, &CallTwo, &CallThree},
    {&SaleOne, &SaleTwo, &SaleThree},
    {&ErrorOne, &ErrorTwo, &ErrorThree},
}};

// A signal's three frequencies as they sound: "1000 2000 500".
std::string tonesOf(std::size_t signal) {
    std::string tones;
    for (const std::int32_t* setting : toneSettings[signal]) {
        if (!tones.empty())
            tones += ' ';
        tones += std::to_string(std::uint16_t(*setting & 0xFFFF));
    }
    return tones;
}

// The moment as ISO 8601 UTC with milliseconds, as monitoring tools read it.
std::string isoTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) % 1000;
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds)); // GUI thread
    char millis[8] = "";
    std::snprintf(millis, sizeof millis, ".%03dZ", int(ms.count()));
    return std::string(text) + millis;
}

long long msSinceEpoch(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

} // namespace

// The exit entry read with default true: set to a number other than 0, or missing, empty or no
// number. A writer that rewrites the file in place (Wine writes it a part at a time) may not have
// reached the entry yet, so one that is not there must still be missing a moment later. While
// start-up waits for the file, a file that is not there has never been there since the driver
// started: deleting it is an exit request, never having had it is not. Each look reads the entry
// once: two reads could see two files (one missing, then "0" in a directory swapped in between).
bool TfrmMain::ExitEntryReadsTrue(const settings::TIniFile& ini) {
    for (int look = 0;; ++look) {
        if (const auto number =
                settings::StrToInt(ini.ReadString(names::Main, names::EndProgram, "")))
            return *number != 0;
        // A file that is there but may not be used (the reads see nothing) is no exit request.
        if (const auto usable = context_.profile.usable(ini.FileName()); !usable) {
            refused_.failed(usable.reason + "; not served until this is mended");
            return false;
        }
        refused_.succeeded();
        if (startupPending_ && !context_.profile.exists(ini.FileName()))
            return false;
        if (look == 4)
            return true;
        platform::sleepUntil(std::chrono::steady_clock::now() + 10ms);
    }
}

TfrmMain::TfrmMain(const TFormContext& context)
    : platform::TForm(&forms::frmMainLayout, &context.app), context_(context),
      report_(context.identity),
      lastHearing_(context.hearing(0ms)) { // said at start, with the output
    BindControls(*this);
    SetUpDialog();

    Popmenu = std::make_unique<platform::TPopupMenu>("Popmenu", &context_.app);
    Setup1 = Popmenu->AddItem("&Setup", [this] { Setup1Click(); });
    N1 = Popmenu->AddSeparator();
    Exit1 = Popmenu->AddItem("E&xit", [this] { Exit1Click(); });

    smi = std::make_unique<tray::TNotifyIcon>(this, context_.shell);
    ShowHearing(lastHearing_);
    smi->SetHideTask(true);
    smi->SetPopupMenu(Popmenu.get());
    smi->OnDblClick = [this](tray::TNotifyIcon* sender) { smiDblClick(sender); };
    if (context_.cue) // where the cue is a balloon, it comes from this icon
        context_.cue->attach(context_.shell, smi->OwnerWnd(), smi->IconId());

    snd = std::make_unique<Sound::TSound>(context_.bus);
    snd->SetFrequency(0); // the stored Frequency: the speaker starts silent

    smi->Loaded();
}

TfrmMain::~TfrmMain() {
    if (Main::frmMain == this)
        Main::frmMain = nullptr;
}

// Start-up's file work: clear a leftover exit request, show the icon, load the nine settings.
// Where the file refuses the write (its directory not mounted yet, a FIFO in its place, a peer
// holding it at logon, a file this account may not write) the refusal is shown and start-up goes
// on: the icon is shown, the settings are read where the file can be read (else they stay at the
// default 1), and the polls finish the file work once the file takes it.
void TfrmMain::FormCreate() {
    new TSound(context_.app, context_.profile.directory(),
               [&profile = context_.profile] { return profile.shadowCopyNotice(names::FileName); });
    settings::TIniFile ini(context_.profile, names::FileName);
    context_.profile.removeStaleTemporaries(ini.FileName());
    try {
        ini.WriteBool(names::Main, names::Endprogram, false);
    } catch (const settings::EIniFileException& e) {
        startupPending_ = true;
        startupPassing_ = e.Transient();
        startupError_ = e;
    }
    smi->SetIconVisible(true);
    LoadSettings(ini);
    if (!startupError_)
        return;
    const bool readable = context_.profile.exists(ini.FileName());
    platform::say(ini.FileName() + " cannot be written yet: start-up is finished once it can" +
                      (readable ? "" : "; until then the tones are 1 Hz (the default)"),
                  platform::Priority::Warning);
    showStartupError_.SetInterval(0);
    showStartupError_.OnTimer = [this] {
        showStartupError_.Stop();
        if (startupError_)
            context_.app.ShowException(*std::exchange(startupError_, std::nullopt));
    };
    showStartupError_.Start();
}

// Reads the nine tone settings (default 1) and gives the up-downs their low 16 bits, which they
// keep until the dialog is first shown.
void TfrmMain::LoadSettings(const settings::TIniFile& ini) {
    std::string missing;
    for (std::size_t signal = 0; signal < names::Signals.size(); ++signal)
        for (std::size_t step = 0; step < names::Steps.size(); ++step) {
            const char* section = names::Signals[signal].section;
            *toneSettings[signal][step] = ini.ReadInteger(section, names::Steps[step], 1);
            if (ini.ReadString(section, names::Steps[step], "").empty())
                missing +=
                    std::string(missing.empty() ? "" : ", ") + section + " " + names::Steps[step];
        }
    // A file without frequencies (a new profile directory, one that lost its sections) plays
    // the built-in 1, which the timer's divisor makes a hum: never what a shop wants.
    const std::string warning =
        missing.empty() ? ""
                        : ini.FileName() + " has no frequency for " + missing +
                              ": those tones are the built-in 1 Hz, a low hum; set them in the "
                              "setup dialog or with tillora-ctl set";
    if (warning != defaultsWarning_ && !warning.empty())
        platform::say(warning, platform::Priority::Warning);
    std::erase(report_.warnings, defaultsWarning_);
    defaultsWarning_ = warning;
    if (!warning.empty())
        report_.warnings.push_back(warning);
    loadingSettings_ = true;
    for (std::size_t signal = 0; signal < names::Signals.size(); ++signal)
        for (std::size_t step = 0; step < names::Steps.size(); ++step)
            upDowns_[signal][step]->SetPosition(std::int16_t(*toneSettings[signal][step] & 0xFFFF));
    loadingSettings_ = false;
}

// The file work that start-up could not do, at each poll until the file takes it; then said once.
void TfrmMain::FinishStartup(settings::TIniFile& ini) {
    try {
        ini.WriteBool(names::Main, names::Endprogram, false);
    } catch (const settings::EIniFileException& e) {
        startupPassing_ = e.Transient(); // said at start
        return;
    }
    startupPending_ = false;
    LoadSettings(ini);
    std::string tones;
    for (std::size_t signal = 0; signal < names::Signals.size(); ++signal)
        tones += std::string(signal ? ", " : "") + names::Signals[signal].section + " " +
                 tonesOf(signal);
    platform::say(ini.FileName() + " can be written now: start-up finished; tones " + tones +
                  " Hz");
}

void TfrmMain::FormClose(platform::TCloseAction& action) {
    action = platform::TCloseAction::caNone;
    for (const auto& row : upDowns_) // an edit left by Escape shows what its entry holds too
        for (platform::TUpDown* upDown : row)
            upDown->Settle();
    Hide();
}

void TfrmMain::ShowDialog() {
    Show();
    BringToFront();
}

void TfrmMain::smiDblClick(tray::TNotifyIcon*) {
    ShowDialog();
}

void TfrmMain::Setup1Click() {
    ShowDialog();
}

void TfrmMain::Exit1Click() {
    context_.app.Terminate();
}

std::string TfrmMain::StatusReport() const {
    settings::DriverReport report = report_;
    for (std::size_t signal = 0; signal < names::Signals.size(); ++signal)
        for (std::size_t step = 0; step < names::Steps.size(); ++step) {
            const auto value = std::uint16_t(*toneSettings[signal][step] & 0xFFFF);
            report.tones[signal][step] = value;
            report.sounding[signal][step] = value ? Sound::TSound::SoundingHz(value) : 0;
        }
    const platform::Hearing now = context_.hearing(0ms);
    report.heard = now.heard;
    report.reason = now.reason;
    return settings::toJson(report);
}

void TfrmMain::FollowHearing() {
    const platform::Hearing now = context_.hearing(0ms);
    if (now == lastHearing_)
        return;
    lastHearing_ = now;
    if (now.heard) {
        platform::say("signals are heard again");
    } else {
        platform::say("signals are not heard: " + now.reason, platform::Priority::Warning);
        // Where signals are shown as well, the first silence is shown too: the cashier may not
        // notice that the till went quiet.
        if (context_.cue && !std::exchange(silenceShown_, true))
            context_.cue->show("Signals are not heard: " + now.reason);
    }
    ShowHearing(now);
}

// The tray icon shows whether signals are heard: the cogwheel, or with a red emblem, its
// tooltip saying why.
void TfrmMain::ShowHearing(const platform::Hearing& now) {
    smi->SetIcon(platform::LoadAppIcon(now.heard ? "cogwheel" : "cogwheel-silent"));
    smi->SetHint(now.heard
                     ? std::string(AppTitle)
                     : std::string(AppTitle) + ": signals are not heard (" + now.reason + ")");
}

void TfrmMain::WarnSilent(const std::string& why) {
    smi->ShowBalloon(AppTitle, why, platform::TrayShell::Balloon::Warning);
}

// One line in the log (the journal) per signal, so that "the till didn't beep" can be checked.
void TfrmMain::ReportSignal(std::size_t signal, const platform::Hearing& heard) const {
    const std::string tones = tonesOf(signal) + " ";
    const std::string name = names::Signals[signal].section;
    const char* seen = pollCause_ == PollCause::Change  ? "; seen at the file's change"
                       : pollCause_ == PollCause::Timer ? "; seen at the timed poll"
                                                        : "; seen at the start";
    if (heard.heard)
        platform::writeErrorLine("played " + name + ": " + tones + "Hz (" + report_.output + ")" +
                                 seen);
    else
        platform::writeErrorLine("requested " + name + ": " + tones + "Hz (" + report_.output +
                                     "), not heard: " + heard.reason + seen,
                                 platform::Priority::Warning);
    if (context_.cue) // after the sound, which it never holds up
        context_.cue->show(names::Signals[signal].caption);
}

// A write refused for a passing reason (a peer holding the file, out of descriptors, a file of
// the wrong kind in the way): said once until a write goes through, and tried at the next poll.
void TfrmMain::RetryLater(const settings::EIniFileException& e) {
    retrying_.failed(std::string(e.what()) + " (" + e.detail() + "); trying again at each poll");
}

void TfrmMain::CheckCommands() {
    settings::TIniFile ini(context_.profile, names::FileName);
    if (startupPending_)
        FinishStartup(ini);
    FollowHearing();
    for (std::size_t signal = 0; signal < names::Signals.size(); ++signal) {
        const char* request = names::Signals[signal].requestKey;
        if (!ini.ReadBool(names::Main, request, false)) {
            uncleared_[signal] = false;
            continue;
        }
        if (!std::exchange(uncleared_[signal], false)) {
            settings::SignalReport& record = report_.signals[signal];
            ++record.taken;
            record.began = msSinceEpoch(std::chrono::system_clock::now());
            {
                // Tone k ends at start + 66 k ms, at a real-time priority: a busy terminal must
                // not stretch them.
                platform::RealtimeSection realtime(context_.realtime);
                auto end = std::chrono::steady_clock::now();
                for (std::int32_t* setting : toneSettings[signal]) {
                    snd->SetFrequency(std::uint16_t(*setting & 0xFFFF));
                    platform::sleepUntil(end += ToneLength);
                }
                snd->SetFrequency(0);
            }
            const platform::Hearing heard = context_.hearing(ConfirmBound);
            ++record.played;
            record.last = isoTime(std::chrono::system_clock::now());
            record.heard = heard.heard;
            record.reason = heard.reason;
            ReportSignal(signal, heard);
        }
        try {
            ini.WriteBool(names::Main, request, false);
        } catch (const settings::EIniFileException& e) {
            if (!e.Transient())
                throw;
            uncleared_[signal] = true;
            RetryLater(e);
            continue;
        }
        retrying_.succeeded();
    }
    // One entry read twice, under two spellings with opposite defaults: set to a true value it
    // clears the requests and ends the driver; missing, empty or no number it ends it too.
    if (startupPending_ && startupPassing_)
        return; // the exit entry is start-up's to clear
    if (ini.ReadBool(names::Main, names::Endprogram, false)) {
        context_.app.Terminate();
        try {
            for (const auto& signal : names::Signals)
                ini.WriteBool(names::Main, signal.requestKey, false);
        } catch (const settings::EIniFileException& e) {
            if (!e.Transient())
                throw;
            RetryLater(e); // the driver ends all the same
        }
    }
    if (ExitEntryReadsTrue(ini)) {
        try {
            ini.WriteBool(names::Main, names::EndProgram, false);
            context_.app.Terminate();
        } catch (const settings::EIniFileException& e) {
            // The file turned unusable since it was read: no exit request, only a file to mend.
            if (!e.Transient())
                throw;
            RetryLater(e);
        }
    }
}

TSound::TSound(platform::TApplication& application, std::string directory,
               std::function<std::string()> shadowCopy)
    : platform::TThread(application), directory_(std::move(directory)),
      shadowCopy_(std::move(shadowCopy)) {
    FreeOnTerminate = true;
    Start();
}

// Polls every 100 ms at the latest, and at once when a writer has finished with the file. A poll
// that writes wakes the next one early too; that one finds nothing to do and writes nothing.
// While nothing has touched the file since a poll that changed nothing, the next poll would read
// the same and do nothing: the GUI thread is not woken for it. A file that has refused start-up
// may become writable without a change the watch sees (its rights mended, a peer letting go of
// it): until start-up is finished every poll runs.
void TSound::Execute() {
    platform::ChangeWatch watch(directory_, names::FileName);
    const auto interval = pollInterval();
    bool settled = false;
    auto cause = TfrmMain::PollCause::Start;
    std::string shadowSaid;
    auto shadowChecked = std::chrono::steady_clock::time_point{};
    while (!Terminated()) {
        if (shadowCopy_ &&
            std::chrono::steady_clock::now() - shadowChecked >= ShadowCheckInterval) {
            shadowChecked = std::chrono::steady_clock::now();
            if (std::string notice = shadowCopy_(); notice != shadowSaid) {
                if (!notice.empty())
                    platform::say(notice, platform::Priority::Warning);
                else
                    platform::say("the virtualized copy of the profile file is gone: every "
                                  "program of this account reads the shared file again");
                shadowSaid = std::move(notice);
            }
        }
        if (watch.takeTouched() || !settled) {
            bool pending = false;
            if (!Synchronize([&pending, cause] {
                    frmMain->SetPollCause(cause);
                    frmMain->CheckCommands();
                    pending = frmMain->StartupPending();
                }))
                return;
            settled = !watch.takeTouched() && !pending;
        }
        cause = Sleep(interval, watch.waitable(), [&watch] { return watch.takeEvents(); })
                    ? TfrmMain::PollCause::Change
                    : TfrmMain::PollCause::Timer;
    }
}

} // namespace Main
