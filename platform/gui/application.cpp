#include "application.h"

#include "form.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exception.h"
#include "thread.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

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

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// Once the main loop runs, a signal caught before or since ends it.
void routeSignalsToTerminate() {
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        Application().Terminate(0);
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
        writeErrorLine(std::string("cannot catch termination signals: ") + std::strerror(errno));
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

namespace {

const char* classNameOf(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->className();
    return "Exception";
}

// For standard error: the text as the box shows it, then why on a line of its own, where the
// error says.
std::string logLine(const QString& prefix, const QString& text, const std::exception* e) {
    const std::string head = prefix.toLocal8Bit().toStdString() + ": ";
    std::string line = head + text.toLocal8Bit().toStdString();
    if (auto* ours = dynamic_cast<const Exception*>(e); ours && !ours->detail().empty())
        line += "\n" + head + ours->detail();
    return line;
}

QString withFullStop(QString message) {
    if (!message.isEmpty() && message.back() > QChar('.'))
        message += '.';
    return message;
}

} // namespace

TApplication& Application() {
    static TApplication app;
    return app;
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

void TApplication::Initialize() {
    module_ = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString base = module_.section('.', 0, 0);
    title_ = base.left(1) + base.mid(1).toLower();
    headless_ = QGuiApplication::platformName() == QLatin1String("offscreen");
    QApplication::setQuitOnLastWindowClosed(false);
    CatchTerminationSignals();
    routeSignalsToTerminate();
}

void TApplication::AdoptMainForm(TForm* form) {
    if (!mainForm_)
        mainForm_ = form;
    form->DoCreate();
}

int TApplication::Run() {
    if (mainForm_ && ShowMainForm && !headless_)
        mainForm_->show();
    QTimer::singleShot(0, qApp, [] { enableSynchronizeCalls(); });
    const int status = QCoreApplication::exec();
    TThread::ShutdownAll();
    delete mainForm_;
    mainForm_ = nullptr;
    return status;
}

void TApplication::Terminate(int exitCode) {
    terminating_ = true;
    QMetaObject::invokeMethod(
        qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

QString TApplication::ExceptionText(const std::exception& e) {
    return withFullStop(QString::fromLocal8Bit(e.what()));
}

QString TApplication::ThreadExceptionText(const std::exception& e, const QString& module) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    const auto address = quintptr(ours ? ours->address() : nullptr);
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(QString::fromLatin1(classNameOf(e)), module,
             QStringLiteral("%1").arg(address, 2 * int(sizeof(void*)), 16, QChar('0')).toUpper(),
             withFullStop(QString::fromLocal8Bit(e.what())));
}

namespace {

// The box's text as it stands; why, where the error says, behind its "Show Details..." button.
void showBox(const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}

QString detailOf(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    return ours ? QString::fromLocal8Bit(ours->detail()) : QString();
}

} // namespace

void TApplication::ShowException(const std::exception& e) {
    const QString text = ExceptionText(e);
    writeErrorLine(logLine(title_, text, &e));
    if (headless_)
        return;
    showBox(title_, text, detailOf(e));
}

void TApplication::HandleThreadException(std::exception_ptr error) {
    QString text, detail;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = ThreadExceptionText(e, module_);
        detail = detailOf(e);
        writeErrorLine(logLine(module_, text, &e));
    } catch (...) {
        text = QStringLiteral("Exception in module %1.").arg(module_);
        writeErrorLine(logLine(module_, text, nullptr));
    }
    if (!headless_) {
        // A box without owner on the GUI thread; the failed worker waits, so it polls no more.
        std::exception_ptr ignored;
        runOnGuiThread(
            [text, detail] { showBox(QStringLiteral("Application Error"), text, detail); },
            ignored);
    }
    Terminate(1);
}

} // namespace platform
