// The single instance on Windows: a named mutex per session and profile directory, held by the
// GUI thread of the driver that serves it, and a message-only window of the same name that a
// later start asks to show the dialog. The system releases the mutex of a process that ends, so
// a crashed driver never blocks the next. A second message-only window answers status questions
// (platform/instance/windows/status.cpp).
#include "win32.h"

#include "platform/base/diagnostics.h"
#include "platform/gui/single_instance.h"
#include "platform/instance/windows/names.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Three bounds for claim(): how long it keeps trying in all, how long it sleeps between tries, and
// how long one question to the running driver may take.
constexpr DWORD TakeOverBoundMs = 5000;
constexpr DWORD RetryStepMs = 50;
constexpr UINT ShowAnswerBoundMs = 1500;
using platform::instance::windows::ShowWindowClass;
using platform::instance::windows::StatusWindowClass;

enum Answer : LRESULT { Shown = 1, NoDisplay = 2, Ending = 3 };
constexpr UINT ShowNowMessage = WM_APP + 1; // to the show window, from itself

// Windows gives every process that registers this string the same message number, so the asking
// and the answering driver agree on it. The number is known only at run time, which is why
// procedure() compares it with an if and not as a switch case.
UINT showMessage() {
    static const UINT message = ::RegisterWindowMessageA("TilloraSound.ShowDialog");
    return message;
}

} // namespace

struct SingleInstance::Native {
    std::string name;
    ::HANDLE mutex = nullptr;
    // True only while the mutex is held. It stays false when the driver runs without a guard, so
    // release() knows not to release a mutex it never took.
    bool owned = false;
    ::HWND window = nullptr;
    ::HWND statusWindow = nullptr;

    // The status window's text: the instance name, a tab, and the status line, made when asked.
    static LRESULT CALLBACK statusProcedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                            ::LPARAM lParam) {
        // Null for the messages sent during CreateWindowExA, because messageWindow() stores the
        // pointer afterwards. Those go to DefWindowProcA.
        auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && (message == WM_GETTEXT || message == WM_GETTEXTLENGTH)) {
            const std::string text = self->native_->name + "\t" +
                                     (self->onStatus ? self->onStatus() : std::string("running"));
            if (message == WM_GETTEXTLENGTH)
                return LRESULT(text.size());
            // A buffer of no bytes must be caught here, or wParam - 1 below would wrap to a huge
            // count.
            if (wParam == 0)
                return 0;
            // wParam counts the terminator too: with room for 5 and a text of 9 bytes, 4 are
            // copied, the fifth is the zero and 4 is returned. The text may have grown since
            // WM_GETTEXTLENGTH was asked; it is then cut to fit.
            const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
            std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
            reinterpret_cast<char*>(lParam)[n] = '\0';
            return LRESULT(n);
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    static LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                      ::LPARAM lParam) {
        auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == ShowNowMessage) {
            if (self->onShow)
                self->onShow();
            return 0;
        }
        if (self && message == showMessage()) {
            switch (self->onActivate ? self->onActivate() : Activation::Shown) {
            case Activation::Shown:
                // Shown from a message of our own, after the asking start has its answer: a
                // window brought to the front while another process's sent message is being
                // handled does not get the keyboard until some later message arrives (seen
                // under Wine).
                ::PostMessageA(window, ShowNowMessage, 0, 0);
                return Shown;
            case Activation::NoDisplay:
                return NoDisplay;
            case Activation::Ending:
                return Ending;
            }
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
};

SingleInstance::SingleInstance(std::string directory)
    : directory_(std::move(directory)), native_(std::make_unique<Native>()) {}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::takeLock() {
    const DWORD waited = ::WaitForSingleObject(native_->mutex, 0);
    // WAIT_ABANDONED also gives ownership: the previous holder ended without releasing the mutex.
    native_->owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return native_->owned;
}

Opened<SingleInstance::Claim> SingleInstance::claim(const std::function<bool()>& exitPending) {
    native_->name = platform::instance::windows::instanceName(directory_);
    native_->mutex = ::CreateMutexA(nullptr, FALSE, ("Local\\" + native_->name).c_str());
    if (!native_->mutex) {
        say("the instance mutex: error " + std::to_string(::GetLastError()) +
            "; running without the guard against a second driver");
        serve();
        return std::make_unique<Claim>(Claim::Run);
    }
    const DWORD start = ::GetTickCount();
    bool noDisplay = false;
    while (!takeLock()) {
        // A driver with an exit request still to obey is ending: wait for it rather than ask.
        if (!exitPending || !exitPending()) {
            const ::HWND first =
                ::FindWindowExA(HWND_MESSAGE, nullptr, ShowWindowClass, native_->name.c_str());
            DWORD_PTR answer = 0;
            // This start has the foreground right (the user just started it): it lends it to
            // the first driver, whose dialog would otherwise open behind the other windows.
            DWORD firstProcess = 0;
            if (first && ::GetWindowThreadProcessId(first, &firstProcess))
                ::AllowSetForegroundWindow(firstProcess);
            if (first &&
                ::SendMessageTimeoutA(first, showMessage(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                      ShowAnswerBoundMs, &answer)) {
                if (answer == Shown)
                    return std::make_unique<Claim>(Claim::Shown);
                noDisplay = answer == NoDisplay;
                if (noDisplay)
                    break;
            }
        }
        if (::GetTickCount() - start >= TakeOverBoundMs)
            break;
        ::Sleep(RetryStepMs);
    }
    if (!native_->owned) {
        const std::string who = "the driver already running for " + directory_;
        if (noDisplay)
            return Result::failure(who + " has no display: it cannot show its setup dialog");
        return Result::failure(who + " did not answer or end within " +
                               std::to_string(TakeOverBoundMs / 1000) + " s");
    }
    serve();
    return std::make_unique<Claim>(Claim::Run);
}

namespace {

::HWND messageWindow(const char* windowClass, WNDPROC procedure, const std::string& name,
                     SingleInstance* owner) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = windowClass;
    ::RegisterClassA(&wc);
    const ::HWND window = ::CreateWindowExA(0, windowClass, name.c_str(), 0, 0, 0, 0, 0,
                                            HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window)
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

} // namespace

void SingleInstance::serve() {
    native_->window = messageWindow(ShowWindowClass, &Native::procedure, native_->name, this);
    if (!native_->window)
        say("the instance window: error " + std::to_string(::GetLastError()) +
            "; a second start cannot ask this driver for its dialog");
    native_->statusWindow =
        messageWindow(StatusWindowClass, &Native::statusProcedure, native_->name, this);
    if (!native_->statusWindow)
        say("the status window: error " + std::to_string(::GetLastError()) +
            "; tillora-ctl status will not see this driver");
}

// The windows go before the mutex, so the next owner never coexists with a window that still
// answers for this driver. Windows and mutex belong to the thread that took them, so this must run
// on that thread. Cleared handles make a second call, such as the destructor's, do nothing.
void SingleInstance::release() {
    if (native_->window)
        ::DestroyWindow(std::exchange(native_->window, nullptr));
    if (native_->statusWindow)
        ::DestroyWindow(std::exchange(native_->statusWindow, nullptr));
    if (native_->owned) {
        ::ReleaseMutex(native_->mutex);
        native_->owned = false;
    }
    if (native_->mutex)
        ::CloseHandle(std::exchange(native_->mutex, nullptr));
}

} // namespace platform
