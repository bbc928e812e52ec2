#pragma once

#include "platform/gui/form.h"
#include "platform/gui/thread.h"
#include "platform/speaker/portbus.h"
#include "speaker/sound.h"
#include "tray/notify_icon.h"
#include "ui_main_form.h"

#include <QAction>
#include <QMenu>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Main {

// The nine tone settings, loaded once at start-up (default 1) and never changed afterwards.
inline std::int32_t CallOne = 0, CallTwo = 0, CallThree = 0;
inline std::int32_t SaleOne = 0, SaleTwo = 0, SaleThree = 0;
inline std::int32_t ErrorOne = 0, ErrorTwo = 0, ErrorThree = 0;

// The main form: hidden at start, it carries the speaker and the tray icon and serves the polls.
// Shown, it is the setup dialog (its controls come from main_form.ui).
class TfrmMain : public platform::TForm, public Ui::frmMain {
    Q_OBJECT
public:
    // The speaker component `snd` writes to `bus`, which outlives the form.
    explicit TfrmMain(platform::PortBus& bus, QWidget* parent = nullptr);
    ~TfrmMain() override;

    std::unique_ptr<Sound::TSound> snd;
    tray::TNotifyIcon* smi;
    QMenu* Popmenu;
    QAction* Setup1;
    QAction* N1;
    QAction* Exit1;

    // One poll of the command and settings file: play what is requested, clear its flags, and
    // obey an exit request. Runs on the GUI thread.
    void CheckCommands();

    // Shows the form as the setup dialog and brings it to the front.
    void ShowDialog();

    // The speaker output's name for the log line of each played signal, and whether it is heard.
    void SetSpeakerOutput(std::string name, bool audible);

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;
    void showEvent(QShowEvent* event) override;

    // The tray: a double click or Setup shows this form as the setup dialog; Exit ends the program.
    void smiDblClick(QObject* sender);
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
    void ReportSignal(std::size_t signal) const;
    void RequestSignal(std::size_t signal);
    void WriteFrequency(std::size_t signal, std::size_t step);

    // By signal (Call, Sale, Error), then step (One, Two, Three).
    std::array<std::array<QLineEdit*, 3>, 3> edits_;
    std::array<std::array<platform::TUpDown*, 3>, 3> upDowns_;
    // A signal played whose flag could not be cleared for a passing reason (out of descriptors,
    // a peer's file in the way): the next poll clears it without playing it again.
    std::array<bool, 3> uncleared_{};
    std::string speakerName_ = "none";
    bool audible_ = false;
    bool shownBefore_ = false;
};

// The one main form; the poll thread reaches it through this reference.
inline TfrmMain* frmMain = nullptr;

// The poll thread: forever, have the GUI thread run frmMain->CheckCommands, then sleep 100 ms.
// (Not the speaker component of the same name, Sound::TSound in speaker/sound.h.)
// It starts as it is created and deletes itself when it ends.
class TSound : public platform::TThread {
    Q_OBJECT
public:
    TSound();

protected:
    void Execute() override;
};

} // namespace Main
