// The single instance on Windows: a named mutex per session and profile directory, held by the
// GUI thread of the driver that serves it, and a message-only window of the same name that a
// later start asks to show the dialog. The system releases the mutex of a process that ends, so
// a crashed driver never blocks the next. There is no status channel here yet.
#include "win32.h"

#include "platform/base/diagnostics.h"
#include "platform/gui/single_instance.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

constexpr DWORD TakeOverBoundMs = 5000;
constexpr DWORD RetryStepMs = 50;
constexpr UINT ShowAnswerBoundMs = 1500;
constexpr const char* WindowClass = "TilloraSoundInstance";

enum Answer : LRESULT { Shown = 1, NoDisplay = 2, Ending = 3 };

// The directory's full path, in capitals (Windows names are caseless), hashed (FNV-1a).
std::string directoryKey(const std::string& directory) {
    std::string path = directory;
    if (path.empty()) {
        char windows[MAX_PATH] = "";
        ::GetWindowsDirectoryA(windows, MAX_PATH);
        path = windows;
    }
    char full[MAX_PATH] = "";
    if (::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) > 0)
        path = full;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : path) {
        hash ^= std::uint8_t(::toupper(static_cast<unsigned char>(c == '/' ? '\\' : c)));
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

UINT showMessage() {
    static const UINT message = ::RegisterWindowMessageA("TilloraSound.ShowDialog");
    return message;
}

} // namespace

struct SingleInstance::Native {
    std::string name;
    ::HANDLE mutex = nullptr;
    bool owned = false;
    ::HWND window = nullptr;

    static LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                      ::LPARAM lParam) {
        auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == showMessage()) {
            switch (self->onActivate ? self->onActivate() : Activation::Shown) {
            case Activation::Shown:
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
    native_->owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return native_->owned;
}

SingleInstance::Outcome SingleInstance::claim(const std::function<bool()>& exitPending) {
    native_->name = "TilloraSound-" + directoryKey(directory_);
    native_->mutex = ::CreateMutexA(nullptr, FALSE, ("Local\\" + native_->name).c_str());
    if (!native_->mutex) {
        say("the instance mutex: error " + std::to_string(::GetLastError()) +
            "; running without the guard against a second driver");
        return {Claim::Run, {}};
    }
    const DWORD start = ::GetTickCount();
    bool noDisplay = false;
    while (!takeLock()) {
        // A driver with an exit request still to obey is ending: wait for it rather than ask.
        if (!exitPending || !exitPending()) {
            const ::HWND first =
                ::FindWindowExA(HWND_MESSAGE, nullptr, WindowClass, native_->name.c_str());
            DWORD_PTR answer = 0;
            if (first &&
                ::SendMessageTimeoutA(first, showMessage(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                      ShowAnswerBoundMs, &answer)) {
                if (answer == Shown)
                    return {Claim::Shown, {}};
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
            return {Claim::Refused, who + " has no display: it cannot show its setup dialog"};
        return {Claim::Refused, who + " did not answer or end within " +
                                    std::to_string(TakeOverBoundMs / 1000) + " s"};
    }
    serve();
    return {Claim::Run, {}};
}

void SingleInstance::serve() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Native::procedure;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = WindowClass;
    ::RegisterClassA(&wc);
    native_->window = ::CreateWindowExA(0, WindowClass, native_->name.c_str(), 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!native_->window) {
        say("the instance window: error " + std::to_string(::GetLastError()) +
            "; a second start cannot ask this driver for its dialog");
        return;
    }
    ::SetWindowLongPtrA(native_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void SingleInstance::release() {
    if (native_->window)
        ::DestroyWindow(std::exchange(native_->window, nullptr));
    if (native_->owned) {
        ::ReleaseMutex(native_->mutex);
        native_->owned = false;
    }
    if (native_->mutex)
        ::CloseHandle(std::exchange(native_->mutex, nullptr));
}

} // namespace platform
