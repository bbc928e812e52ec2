// The tray shell on Windows: the shell's notification area itself (Shell_NotifyIconA). Its
// callbacks reach the owner window's procedure as the icon's message, which the icon's handler
// takes over by replacing the window's procedure. The shell remembers the
// icons it shows, because Explorer forgets them: when Explorer starts again (after a crash or an
// update) it broadcasts "TaskbarCreated" to the top-level windows, and a hidden window of ours
// adds every icon again; an icon the shell refused to add (at logon, before the taskbar is
// there) is tried again every RetryMs until it is taken.
#include "icon_data.h"
#include "subclass.h"

#include "platform/gui/form.h"
#include "platform/gui/tray_shell.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace platform {
namespace {

constexpr UINT RetryMs = 2000;

UINT taskbarCreated() {
    static const UINT message = ::RegisterWindowMessageA("TaskbarCreated");
    return message;
}

// An elevated driver would not hear the broadcast of a shell that runs unelevated unless it lets
// the message in (Windows 7 and later; looked up, as older systems have no such function).
void letInFromLowerRights(::HWND window, UINT message) {
    using Filter = BOOL(WINAPI*)(::HWND, UINT, DWORD, void*);
    const auto filter = reinterpret_cast<Filter>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("user32.dll"), "ChangeWindowMessageFilterEx")));
    if (filter)
        filter(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
}

class WindowsShell : public TrayShell {
public:
    WindowsShell() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &WindowsShell::procedure;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "TilloraTrayShell";
        ::RegisterClassA(&wc);
        // Top-level and never shown: a message-only window would not get the broadcast.
        window_ = ::CreateWindowExA(WS_EX_TOOLWINDOW, wc.lpszClassName, "", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, wc.hInstance, nullptr);
        if (window_) {
            ::SetWindowLongPtrA(window_, GWLP_USERDATA, LONG_PTR(this));
            letInFromLowerRights(window_, taskbarCreated());
        }
    }
    ~WindowsShell() override {
        if (window_)
            ::DestroyWindow(window_); // its retry timer goes with it
    }

    bool notify(std::uint32_t message, const NotifyIconData& data) override {
        const Key key{data.hWnd, data.uID};
        auto it = icons_.find(key);
        if (message == NIM_DELETE) {
            if (it == icons_.end())
                return send(NIM_DELETE, data);
            const bool shown = it->second.shown;
            icons_.erase(it);
            return !shown || send(NIM_DELETE, data);
        }
        if (message == NIM_ADD) {
            if (it != icons_.end())
                return false; // already there, as the shell answers
            it = icons_.emplace(key, Icon{data, false, {}, {}, false}).first;
            it->second.shown = send(NIM_ADD, data);
            if (!it->second.shown)
                retrySoon();
            return it->second.shown;
        }
        if (it == icons_.end())
            return send(message, data);
        remember(it->second.data, data);
        // Not added yet: the retry adds it as it is now.
        return !it->second.shown || send(message, data);
    }
    WndProc attach(TForm& owner, std::uint32_t, WndProc handler) override {
        return win32::subclassWindow(owner.Handle(), std::move(handler));
    }
    void detach(HWND owner, std::uint32_t, WndProc replaced) override {
        win32::subclassWindow(owner, std::move(replaced));
    }
    // A menu opened from a window that is not in the foreground would stay open when the user
    // clicks elsewhere.
    void foreground(HWND owner) override { ::SetForegroundWindow(win32::hwnd(owner)); }
    // The owner opens its menu itself on the right button.
    void setHostMenu(HWND, std::uint32_t, TPopupMenu*) override {}

    void balloon(HWND window, std::uint32_t id, const std::string& title, const std::string& text,
                 Balloon kind) override {
        auto it = icons_.find(Key{window, id});
        if (it == icons_.end())
            return;
        it->second.balloonTitle = title;
        it->second.balloonText = text;
        it->second.balloonWarns = kind == Balloon::Warning;
        if (it->second.shown)
            showBalloon(it->second);
    }

private:
    using Key = std::pair<HWND, std::uint32_t>;
    struct Icon {
        NotifyIconData data;                   // what the shell shows: every part set so far
        bool shown = false;                    // the shell took its NIM_ADD
        std::string balloonTitle, balloonText; // a balloon to show once it is shown
        bool balloonWarns = false;
    };

    // Balloons came with the shell of Windows 2000 (the structure's second size).
    static void showBalloon(Icon& icon) {
        if (icon.balloonText.empty())
            return;
        NOTIFYICONDATAA nid{};
        nid.cbSize = NOTIFYICONDATAA_V2_SIZE;
        nid.hWnd = win32::hwnd(icon.data.hWnd);
        nid.uID = icon.data.uID;
        nid.uFlags = NIF_INFO;
        // No sound of the shell's own: the cashier hears the driver's tones, not a chime after
        // them.
        constexpr DWORD NoSound = 0x10; // NIIF_NOSOUND, which older headers lack
        nid.dwInfoFlags = (icon.balloonWarns ? NIIF_WARNING : NIIF_INFO) | NoSound;
        const std::string title = win32::toAnsi(icon.balloonTitle);
        const std::string text = win32::toAnsi(icon.balloonText);
        std::memcpy(nid.szInfoTitle, title.data(),
                    std::min(title.size(), sizeof nid.szInfoTitle - 1));
        std::memcpy(nid.szInfo, text.data(), std::min(text.size(), sizeof nid.szInfo - 1));
        if (::Shell_NotifyIconA(NIM_MODIFY, &nid))
            icon.balloonText.clear(); // said; a new taskbar does not say it again
    }

    static bool send(std::uint32_t message, const NotifyIconData& data) {
        NOTIFYICONDATAA nid{};
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE; // the size every Windows since 95 takes
        nid.hWnd = win32::hwnd(data.hWnd);
        nid.uID = data.uID;
        nid.uFlags = data.uFlags;
        nid.uCallbackMessage = data.uCallbackMessage;
        nid.hIcon = data.hIcon.Empty() ? nullptr : data.hIcon.data()->small;
        const std::string tip = win32::toAnsi(data.szTip);
        std::memcpy(nid.szTip, tip.data(), std::min(tip.size(), sizeof nid.szTip - 1));
        return ::Shell_NotifyIconA(message, &nid) != 0;
    }

    static void remember(NotifyIconData& kept, const NotifyIconData& change) {
        if (change.uFlags & NIF_MESSAGE)
            kept.uCallbackMessage = change.uCallbackMessage;
        if (change.uFlags & NIF_ICON)
            kept.hIcon = change.hIcon;
        if (change.uFlags & NIF_TIP)
            std::memcpy(kept.szTip, change.szTip, sizeof kept.szTip);
        kept.uFlags |= change.uFlags;
    }

    // Adds the icons the shell does not show; with `all`, every icon (a new taskbar has none).
    void addAgain(bool all) {
        bool missing = false;
        for (auto& [key, icon] : icons_) {
            if (all || !icon.shown) {
                // A "TaskbarCreated" from a shell that kept its icons refuses the add as a
                // duplicate: the icon is there, and changing it says so.
                icon.shown = send(NIM_ADD, icon.data) || (all && send(NIM_MODIFY, icon.data));
                if (icon.shown)
                    showBalloon(icon);
            }
            missing = missing || !icon.shown;
        }
        if (missing)
            retrySoon();
        else if (window_)
            ::KillTimer(window_, RetryTimer);
    }

    void retrySoon() {
        if (window_)
            ::SetTimer(window_, RetryTimer, RetryMs, nullptr);
    }

    static ::LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                        ::LPARAM lParam) {
        auto* self = reinterpret_cast<WindowsShell*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == taskbarCreated()) {
            self->addAgain(true);
            return 0;
        }
        if (self && message == WM_TIMER && wParam == RetryTimer) {
            self->addAgain(false);
            return 0;
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    static constexpr UINT_PTR RetryTimer = 1;
    ::HWND window_ = nullptr;
    std::map<Key, Icon> icons_;
};

} // namespace

std::unique_ptr<TrayShell> newDesktopShell(bool) {
    return std::make_unique<WindowsShell>();
}

} // namespace platform
