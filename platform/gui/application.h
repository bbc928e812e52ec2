#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TForm;
class Dispatcher;

// The application object, made by the program on its GUI thread: creates the main form, runs
// the GUI loop until terminated, carries its workers' synchronous calls, and shows the standard
// error box and the unhandled-error report. Without a display it runs without windows and both
// boxes go to standard error only.
class TApplication {
public:
    TApplication();
    ~TApplication();

    // Picks the GUI platform before Initialize: on Linux offscreen without a display, and
    // offscreen as a fallback where the display cannot be reached.
    static void PrepareDisplay();

    // Termination requests from the system (SIGTERM, SIGINT and SIGHUP; on Windows the console's
    // Ctrl+C, Ctrl+Break and close) end the program the way its Exit command does, with status 0.
    // Called before anything else, so that a request at any moment of start-up is caught; the
    // main loop obeys it once it runs.
    static void CatchTerminationSignals();

    // Makes the GUI library's application object from the command line, then: the program name,
    // the display check, the termination requests.
    void Initialize(int& argc, char** argv);

    // Creates the main form from `args` and sets `reference` to it, before its FormCreate runs
    // (which happens before this returns). The form clears the reference when it goes. The form
    // is one this application owns (TForm's `owner`).
    template <class Form, class... Args> void CreateForm(Form** reference, Args&&... args) {
        auto* form = new Form(std::forward<Args>(args)...);
        *reference = form;
        AdoptMainForm(form);
    }

    bool ShowMainForm = true;
    TForm* MainForm() const { return mainForm_; }

    // The main loop; returns the exit status once it has ended and the main form is gone. Once it
    // takes events the service manager learns that the program serves (systemd's READY=1).
    int Run();
    // Frees the GUI library's application object, once everything that used it is gone.
    void Release();

    // The synchronous calls of this application's workers (TThread).
    Dispatcher& Calls() const { return *dispatcher_; }
    // Ends this application's workers and waits for them; Run does it when its loop has ended.
    void EndThreads();

    // Asks the main loop to end once the current handler returns. Any thread may call it. A
    // failure's status is never undone by a later request to end with 0, and while a worker's
    // error is being reported no request ends the loop: the report ends it, with 1, once read.
    void Terminate(int exitCode = 0);
    // The system asks the program to end (a termination signal; on Windows a console's control
    // event or the session ending): as Terminate(0), and an error box that is open is closed as
    // OK would close it, so that a stop, a logout or a shutdown never waits for someone at the
    // till; what the box reported goes on to its end (a worker's error: status 1). Any thread.
    void EndAtSystemRequest();
    // Whether a termination request has been accepted; the loop is ending or about to.
    bool Terminating() const { return terminating_; }

    bool Headless() const { return headless_; }

    // The standard error box: the message, with a full stop added where it ends without one.
    void ShowException(const std::exception& e);
    // An error escaped a worker thread: the "Application Error" report, then exit status 1.
    void HandleThreadException(std::exception_ptr error);
    // On the GUI thread, as an error leaves a worker's synchronous call: an exit the call asked
    // for waits for the report of that error.
    void HoldExitForReport();

    // Runs an event handler the way the GUI library does: an error it raises is shown in the
    // standard error box and the program goes on.
    template <class Handler> void RunHandler(Handler&& handler) {
        try {
            handler();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }

    static std::string ExceptionText(const std::exception& e);
    static std::string ThreadExceptionText(const std::exception& e, const std::string& module);

private:
    struct Native; // the GUI library's application object
    void AdoptMainForm(TForm* form);
    void ShowErrorBox(const std::string& title, const std::string& text, const std::string& detail);
    // The status to end with for a request to end with `requested`: a failure's, once there was
    // one.
    int ExitStatus(int requested) const { return failureStatus_ ? int(failureStatus_) : requested; }
    // The backend's part of HoldExitForReport: a quit already on its way is taken back.
    void WithdrawQuit();

    std::unique_ptr<Native> native_;
    std::unique_ptr<Dispatcher> dispatcher_;
    TForm* mainForm_ = nullptr;
    bool headless_ = false;
    std::atomic<bool> terminating_{false};
    std::atomic<bool> reporting_{false}; // a worker's error is being reported
    std::atomic<int> failureStatus_{0};
    std::string title_;
    std::string module_;
};

} // namespace platform
