// The application object on Qt: QApplication, the termination signals through a pipe into the
// main loop, QMessageBox for the error boxes.
#include "platform/gui/application.h"

#include "form_window.h"
#include "platform/base/diagnostics.h"
#include "platform/gui/form.h"
#include "platform/gui/thread.h"
#include "qt_handoff.h"
#include "session_bus.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-daemon.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

int signalPipe[2] = {-1, -1};
// Once the main loop takes events a signal is its to obey; before that (start-up, which may wait
// seconds on a sound server or a bus that is slow to answer) it ends the program at once: nothing
// sounds yet, and the program's writes to the profile file are whole at every moment.
std::atomic<bool> loopServes{false};
static_assert(std::atomic<bool>::is_always_lock_free); // so a signal handler may read it

void onSignal(int) {
    if (!loopServes.load()) {
        static const char said[] = "tillora-sound: ended during start-up by a signal\n";
        [[maybe_unused]] auto n = ::write(2, said, sizeof said - 1);
        ::_exit(0);
    }
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// The screen reader bridge's bus (AT_SPI_BUS_ADDRESS, else the one the session bus names): one
// that takes connections and never answers would hold the driver at its start for ever. Where it
// does not answer, the bridge is given an address nobody listens on, which it gives up at once.
void passOverASilentAccessibilityBus(const char* sessionBus) {
    const char* set = std::getenv("AT_SPI_BUS_ADDRESS");
    const std::string address =
        set && *set ? set : accessibilityBusAddress(sessionBus, std::chrono::seconds(2));
    if (address.empty() || sessionBusAnswers(address, std::chrono::seconds(2)))
        return;
    say("the accessibility bus (" + address +
            ") does not answer: running without the screen reader bridge; start the driver "
            "again once it answers",
        Priority::Warning);
    ::setenv("AT_SPI_BUS_ADDRESS", "unix:abstract=tillora-no-accessibility-bus", 1);
}

// Once the main loop runs, a signal caught before or since ends it, an open box included.
void routeSignalsTo(TApplication& application) {
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&application] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        application.EndAtSystemRequest();
    });
}

} // namespace

void TApplication::CatchTerminationSignals() {
    if (signalPipe[0] >= 0)
        return;
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&caught, sig);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe a signal cannot reach the main loop: it ends the driver at once, as
        // it would any program, rather than stay blocked and leave the driver unstoppable.
        writeErrorLine(std::string("cannot catch termination signals: ") + std::strerror(errno),
                       Priority::Error);
        ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    // The launcher starts us with them blocked; one that came meanwhile is delivered now.
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

struct TApplication::Native {
    std::unique_ptr<QApplication> app;
    qt_handoff::CallReceiver calls; // made with the application, on the GUI thread
};

TApplication::TApplication() : native_(std::make_unique<Native>()), dispatcher_(newDispatcher()) {}

TApplication::~TApplication() {
    dispatcher_->endThreads();
}

void TApplication::PrepareDisplay() {
    // Without a session (a kiosk's service, a shell over ssh) Qt falls back to a private runtime
    // directory of its own; its warning about that would be the first line a newcomer reads.
    static const QtMessageHandler qtHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR"))
                return;
            // The tray asks every platform for a signal only X11's has: noise, nothing wrong.
            if (type == QtWarningMsg && message.contains("systemTrayWindowChanged"))
                return;
            qtHandler(type, context, message);
        });
    // A session bus that takes connections and never answers would hold the first of Qt's bus
    // users (the screen reader bridge, the tray, the notifications) for ever: without it the
    // driver serves, with its tray by XEmbed.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus && *bus && !sessionBusAnswers(bus, std::chrono::seconds(2))) {
        say(std::string("the session bus (") + bus +
                ") does not answer: running without it (the tray by XEmbed, no screen reader "
                "bridge, no notifications); looking for it again",
            Priority::Warning);
        lookAgainForSessionBus(bus);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else if (bus && *bus) {
        passOverASilentAccessibilityBus(bus);
    }
    if (std::getenv("QT_QPA_PLATFORM"))
        return;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX = x && *x, hasWayland = wayland && *wayland;
    // Each in turn, where the one before cannot be had (no plugin, an unreachable display):
    // Wayland, then X (XWayland), then none.
    if (hasWayland && hasX)
        ::setenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen", 1);
    else if (hasWayland)
        ::setenv("QT_QPA_PLATFORM", "wayland;offscreen", 1);
    else if (hasX)
        ::setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
    else
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void TApplication::Initialize(int& argc, char** argv) {
    if (!QCoreApplication::instance())
        native_->app = std::make_unique<QApplication>(argc, argv);
    module_ = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    const QString base = QString::fromStdString(module_).section('.', 0, 0);
    title_ = (base.left(1) + base.mid(1).toLower()).toStdString();
    headless_ = QGuiApplication::platformName() == QLatin1String("offscreen");
    QApplication::setQuitOnLastWindowClosed(false);
    CatchTerminationSignals();
    routeSignalsTo(*this);
}

int TApplication::Run() {
    if (mainForm_ && ShowMainForm && !headless_)
        mainForm_->Show();
    // systemd (a Type=notify unit) learns that the program serves once its loop takes events.
    QTimer::singleShot(0, qApp, [this] {
        dispatcher_->enable();
        loopServes = true;
        sd_notify(0, "READY=1");
    });
    const int status = QCoreApplication::exec();
    EndThreads();
    delete mainForm_;
    mainForm_ = nullptr;
    return status;
}

void TApplication::Release() {
    native_->app.reset();
}

void TApplication::Terminate(int exitCode) {
    terminating_ = true;
    if (exitCode != 0)
        failureStatus_ = exitCode;
    native_->calls.post([this, exitCode] { // any thread may ask for the exit
        if (!reporting_)
            QCoreApplication::exit(ExitStatus(exitCode));
    });
}

void TApplication::EndAtSystemRequest() {
    Terminate(0);
    native_->calls.post([] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                box->done(QMessageBox::Ok);
    });
}

// The queued exit looks at the hold when it runs.
void TApplication::WithdrawQuit() {}

// The box's text as it stands; why, where the error says, behind its "Show Details..." button.
void TApplication::ShowErrorBox(const std::string& title, const std::string& text,
                                const std::string& detail) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromLocal8Bit(text), QMessageBox::Ok);
    if (!detail.empty())
        box.setDetailedText(QString::fromLocal8Bit(detail));
    box.exec();
}

} // namespace platform
