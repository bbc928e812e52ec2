#include "notify_icon.h"

#include <cstring>

namespace tray {

using namespace platform;

TNotifyIcon::TNotifyIcon(TForm* owner, TrayShell& shell)
    : TrayMessageId(RegisterWindowMessage("ZQR.TNotifyIconMsg")), FShell(shell) {
    if (!owner)
        throw ENotifyIconError("Owner must be a TForm");
    FOwnerWnd = owner->Handle();
    // The identifier the handler answers to is taken only once the handler is in place.
    FIconId = FShell.nextIconId();
    WndProcInstance = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
        return IconWndProc(w, m, wp, lp);
    };
    OldWndProc = FShell.attach(*owner, FIconId, WndProcInstance);
    if (!OldWndProc)
        throw ENotifyIconError("Failed to subclass owner's WndProc");
    Subclassed = true;
    ClickTimer = std::make_unique<TTimer>();
    ClickTimer->SetInterval(GetDoubleClickTime());
    ClickTimer->OnTimer = [this] { ClickTimerFired(); };
    LoadDefaultIcon();
    FShell.newIconId();
}

TNotifyIcon::~TNotifyIcon() {
    if (FIconVisible)
        SetIconVisible(false);
    if (Subclassed && WndProcInstance)
        FShell.detach(FOwnerWnd, FIconId, OldWndProc);
}

void TNotifyIcon::LoadDefaultIcon() {
    DefaultIcon = genericApplicationIcon();
}

void TNotifyIcon::Loaded() {
    if (FIconVisible)
        SendTrayMessage(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TNotifyIcon::SetIcon(const TIcon& value) {
    FIcon = value;
    if (FIconVisible)
        SendTrayMessage(NIM_MODIFY, NIF_ICON);
}

void TNotifyIcon::SetHideTask(bool value) {
    if (value == FHideTask)
        return;
    // Here the application has no window of its own: the setup dialog has a taskbar entry while it
    // is shown and none while hidden, which is what hiding the application's button achieves.
    FHideTask = value;
}

void TNotifyIcon::SetHint(const std::string& value) {
    if (value == FHint)
        return;
    FHint = value;
    if (FIconVisible)
        SendTrayMessage(NIM_MODIFY, NIF_TIP);
}

void TNotifyIcon::SetIconVisible(bool value) {
    if (value == FIconVisible)
        return;
    FIconVisible = value;
    SendTrayMessage(value ? NIM_ADD : NIM_DELETE, NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TNotifyIcon::ShowBalloon(const std::string& title, const std::string& text,
                              platform::TrayShell::Balloon kind) {
    FShell.balloon(FOwnerWnd, FIconId, title, text, kind);
}

TPopupMenu* TNotifyIcon::PopupMenu() const {
    const auto menu = FPopupMenu.lock();
    return menu ? *menu : nullptr;
}

void TNotifyIcon::SetPopupMenu(TPopupMenu* value) {
    FPopupMenu = value ? value->Watch() : std::weak_ptr<TPopupMenu* const>();
    FShell.setHostMenu(FOwnerWnd, FIconId, value);
}

void TNotifyIcon::SendTrayMessage(std::uint32_t request, std::uint32_t flags) {
    NotifyData = NotifyIconData{};
    NotifyData.cbSize = 88;
    NotifyData.hWnd = FOwnerWnd;
    NotifyData.uID = FIconId;
    NotifyData.uFlags = flags;
    NotifyData.uCallbackMessage = TrayMessageId;
    NotifyData.hIcon = FIcon.Empty() ? DefaultIcon : FIcon;
    // The tip holds 63 bytes; a character cut in half would show as garbage.
    std::string tip = FHint;
    if (tip.size() > 63) {
        std::size_t end = 63;
        while (end > 0 && (std::uint8_t(tip[end]) & 0xC0) == 0x80)
            --end; // back to the first byte of the character that does not fit
        tip.resize(end);
    }
    std::memcpy(NotifyData.szTip, tip.data(), tip.size());
    FShell.notify(request, NotifyData); // the shell's answer is not examined
}

LRESULT TNotifyIcon::IconWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The identifier is compared as a signed value, so a negative parameter never matches.
    if (message != TrayMessageId ||
        std::int64_t(std::int32_t(std::uint32_t(wParam))) != std::int64_t(FIconId))
        return CallWindowProc(OldWndProc, window, message, wParam, lParam);
    switch (UINT(lParam)) {
    case WM_LBUTTONDOWN:
        if (!ClickTimer->Active())
            ClickTimer->Start();
        break;
    case WM_LBUTTONDBLCLK:
        DoubleClickSeen = true;
        if (OnDblClick)
            OnDblClick(this);
        break;
    case WM_RBUTTONDOWN: {
        FShell.foreground(FOwnerWnd);
        const TPoint at = GetCursorPos();
        if (TPopupMenu* menu = PopupMenu())
            menu->Popup(at.x, at.y);
        break;
    }
    default:
        break;
    }
    return 0;
}

void TNotifyIcon::ClickTimerFired() {
    ClickTimer->Stop();
    if (!DoubleClickSeen && OnClick)
        OnClick(this);
    DoubleClickSeen = false;
}

} // namespace tray
