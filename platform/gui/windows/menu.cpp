// Pop-up menus and timers on Windows: TrackPopupMenu from a hidden owner window, SetTimer with a
// timer procedure, and the system's cursor position and double-click time.
#include "win32.h"

#include "platform/gui/application.h"
#include "platform/gui/menu.h"
#include "platform/gui/timer.h"

#include <map>
#include <vector>

namespace platform {

struct TPopupMenu::Native {
    HMENU menu = ::CreatePopupMenu();
    ::HWND owner = nullptr; // a menu needs a window of the thread to report to
    std::vector<std::function<void()>> handlers;
    ~Native() {
        ::DestroyMenu(menu);
        if (owner)
            ::DestroyWindow(owner);
    }
};

TPopupMenu::TPopupMenu(const std::string&, TApplication* owner)
    : owner_(owner), native_(std::make_unique<Native>()) {}

TPopupMenu::~TPopupMenu() = default;

int TPopupMenu::AddItem(const std::string& caption, std::function<void()> onClick) {
    const int item = int(native_->handlers.size());
    native_->handlers.push_back(handled(std::move(onClick)));
    ::AppendMenuA(native_->menu, MF_STRING, UINT_PTR(item + 1), win32::toAnsi(caption).c_str());
    return item;
}

int TPopupMenu::AddSeparator() {
    const int item = int(native_->handlers.size());
    native_->handlers.emplace_back();
    ::AppendMenuA(native_->menu, MF_SEPARATOR, 0, nullptr);
    return item;
}

// The menu is modal here: it has closed when TrackPopupMenu returns the chosen item.
void TPopupMenu::Popup(int x, int y) {
    if (!native_->owner)
        native_->owner = ::CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP, 0, 0, 0, 0,
                                           nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    ::SetForegroundWindow(native_->owner);
    const int chosen = int(::TrackPopupMenu(native_->menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0,
                                            native_->owner, nullptr));
    ::PostMessageA(native_->owner, WM_NULL, 0, 0);
    const std::size_t item = std::size_t(chosen - 1);
    if (chosen > 0 && item < native_->handlers.size() && native_->handlers[item])
        native_->handlers[item]();
}

namespace {

std::map<UINT_PTR, TTimer*>& timers() {
    static std::map<UINT_PTR, TTimer*> all;
    return all;
}

} // namespace

struct TTimer::Native {
    unsigned interval = 1000;
    UINT_PTR id = 0; // 0 while stopped
    static void CALLBACK fired(::HWND, ::UINT, UINT_PTR id, DWORD) {
        const auto it = timers().find(id);
        if (it != timers().end() && it->second->OnTimer)
            it->second->OnTimer();
    }
};

TTimer::TTimer() : native_(std::make_unique<Native>()) {}

TTimer::~TTimer() {
    Stop();
}

void TTimer::SetInterval(unsigned milliseconds) {
    native_->interval = milliseconds;
    if (Active())
        Start();
}

void TTimer::Start() {
    Stop();
    native_->id = ::SetTimer(nullptr, 0, native_->interval, &Native::fired);
    if (native_->id)
        timers()[native_->id] = this;
}

void TTimer::Stop() {
    if (!native_->id)
        return;
    ::KillTimer(nullptr, native_->id);
    timers().erase(native_->id);
    native_->id = 0;
}

bool TTimer::Active() const {
    return native_->id != 0;
}

TPoint GetCursorPos() {
    POINT at{};
    ::GetCursorPos(&at);
    return {at.x, at.y};
}

unsigned GetDoubleClickTime() {
    return ::GetDoubleClickTime();
}

} // namespace platform
