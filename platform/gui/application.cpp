// What every backend's application object shares: the texts of its error boxes, their lines on
// standard error, and the adoption of the main form.
#include "application.h"

#include "form.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exception.h"
#include "thread.h"

#include <cstdio>

namespace platform {
namespace {

const char* classNameOf(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->className();
    return "Exception";
}

std::string detailOf(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    return ours ? ours->detail() : std::string();
}

// For standard error: the text as the box shows it, then why on a line of its own, where the
// error says.
std::string logLine(const std::string& prefix, const std::string& text, const std::string& why) {
    std::string line = prefix + ": " + text;
    if (!why.empty())
        line += "\n" + prefix + ": " + why;
    return line;
}

std::string withFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace

void TApplication::AdoptMainForm(TForm* form) {
    if (!mainForm_)
        mainForm_ = form;
    form->owner_ = this;
    form->DoCreate();
}

void TApplication::EndThreads() {
    dispatcher_->endThreads();
}

std::string TApplication::ExceptionText(const std::exception& e) {
    return withFullStop(e.what());
}

std::string TApplication::ThreadExceptionText(const std::exception& e, const std::string& module) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    char address[2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%0*llX", int(2 * sizeof(void*)),
                  static_cast<unsigned long long>(
                      reinterpret_cast<std::uintptr_t>(ours ? ours->address() : nullptr)));
    return std::string("Exception ") + classNameOf(e) + " in module " + module + " at " + address +
           ".\n" + withFullStop(e.what());
}

void TApplication::ShowException(const std::exception& e) {
    const std::string text = ExceptionText(e);
    writeErrorLine(logLine(title_, text, detailOf(e)), Priority::Error);
    if (!headless_)
        ShowErrorBox(title_, text, detailOf(e));
}

void TApplication::HoldExitForReport() {
    reporting_ = true;
    WithdrawQuit();
}

void TApplication::HandleThreadException(std::exception_ptr error) {
    reporting_ = true;
    std::string text, detail;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = ThreadExceptionText(e, module_);
        detail = detailOf(e);
        writeErrorLine(logLine(module_, text, detail), Priority::Error);
    } catch (...) {
        text = "Exception in module " + module_ + ".";
        writeErrorLine(logLine(module_, text, ""), Priority::Error);
    }
    if (!headless_) {
        // A box without owner on the GUI thread; the failed worker waits, so it polls no more.
        std::exception_ptr ignored;
        dispatcher_->call([&] { ShowErrorBox("Application Error", text, detail); }, ignored);
    }
    failureStatus_ = 1; // before the hold goes: an exit to 0 queued meanwhile must end with 1
    reporting_ = false;
    Terminate(1);
}

} // namespace platform
