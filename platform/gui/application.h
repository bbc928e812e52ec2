#pragma once

#include <QString>

#include <atomic>
#include <exception>
#include <memory>

class QWidget;

namespace platform {

class TForm;

// The application object: creates the main form, runs the GUI loop until terminated, and shows
// the standard error box and the unhandled-error report. Without a display it runs on Qt's
// offscreen platform and both boxes go to standard error.
class TApplication {
public:
    // Picks the Qt platform before the QApplication exists: offscreen without a display, and
    // offscreen as a fallback where the X display cannot be reached. Drops Qt's warning that a
    // session has no runtime directory.
    static void PrepareDisplay();

    // SIGTERM, SIGINT and SIGHUP end the program the way its Exit command does, with status 0.
    // Called before anything else (and before the libraries' initialisers), so that a signal at
    // any moment of start-up is caught; the main loop obeys it once it runs. The signals are
    // unblocked here: the launcher blocks them until now.
    static void CatchTerminationSignals();

    // After the QApplication exists: signals, the program name, the display check.
    void Initialize();

    // Creates the main form from `args` and sets `reference` to it, before its FormCreate runs
    // (which happens before this returns). The form clears the reference when it goes.
    template <class Form, class... Args> void CreateForm(Form** reference, Args&&... args) {
        auto* form = new Form(std::forward<Args>(args)...);
        *reference = form;
        AdoptMainForm(form);
    }

    bool ShowMainForm = true;
    TForm* MainForm() const { return mainForm_; }

    // The main loop; returns the exit status once it has ended and the main form is gone.
    int Run();

    // Asks the main loop to end once the current handler returns. Any thread may call it.
    void Terminate(int exitCode = 0);
    // Whether a termination request has been accepted; the loop is ending or about to.
    bool Terminating() const { return terminating_; }

    bool Headless() const { return headless_; }

    // The standard error box: the message, with a full stop added where it ends without one.
    void ShowException(const std::exception& e);
    // An error escaped a worker thread: the "Application Error" report, then exit status 1.
    void HandleThreadException(std::exception_ptr error);

    static QString ExceptionText(const std::exception& e);
    static QString ThreadExceptionText(const std::exception& e, const QString& module);

private:
    void AdoptMainForm(TForm* form);

    TForm* mainForm_ = nullptr;
    bool headless_ = false;
    std::atomic<bool> terminating_{false};
    QString title_;
    QString module_;
};

TApplication& Application();

// Runs an event handler the way the GUI library does: an error it raises is shown in the standard
// error box and the program goes on.
template <class Handler> void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Application().ShowException(e);
    }
}

} // namespace platform
