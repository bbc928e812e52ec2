#include "notify_icon.h"

#include "platform/gui/form.h"
#include "platform/gui/icons.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTimer>

#include <cstring>

namespace tray {

using namespace platform;

UINT TNotifyIcon::TrayMessageId = 0;
std::uint32_t TNotifyIcon::NextIconId = 0;

TNotifyIcon::TNotifyIcon(QObject* owner) : QObject(owner) {
    auto* form = qobject_cast<TForm*>(owner);
    if (!form)
        throw ENotifyIconError("Owner must be a TForm");
    FOwnerWnd = form->Handle();
    WndProcInstance = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
        return IconWndProc(w, m, wp, lp);
    };
    OldWndProc = SetWindowProc(FOwnerWnd, WndProcInstance);
    if (!OldWndProc) {
        SetWindowProc(FOwnerWnd, nullptr); // leave the owner as it was
        throw ENotifyIconError("Failed to subclass owner's WndProc");
    }
    Subclassed = true;
    FIcon = std::make_unique<QIcon>();
    ClickTimer = new QTimer(this);
    ClickTimer->setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    connect(ClickTimer, &QTimer::timeout, this, &TNotifyIcon::ClickTimerFired);
    LoadDefaultIcon();
    TrayMessageId = RegisterWindowMessage("ZQR.TNotifyIconMsg");
    FIconId = NextIconId++;
}

TNotifyIcon::~TNotifyIcon() {
    if (FIconVisible)
        SetIconVisible(false);
    if (Subclassed && WndProcInstance)
        SetWindowProc(FOwnerWnd, OldWndProc); // names no window once the owner is gone
    delete ClickTimer;
}

void TNotifyIcon::LoadDefaultIcon() {
    DefaultIcon = genericApplicationIcon();
}

void TNotifyIcon::Loaded() {
    if (FIconVisible)
        SendTrayMessage(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TNotifyIcon::SetIcon(const QIcon& value) {
    *FIcon = value;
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

void TNotifyIcon::SetHint(const QString& value) {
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

void TNotifyIcon::SetPopupMenu(QMenu* value) {
    FPopupMenu = value; // a QPointer: the component forgets a menu that is destroyed
    Shell().setHostMenu(FOwnerWnd, FIconId, value);
}

void TNotifyIcon::SendTrayMessage(std::uint32_t request, std::uint32_t flags) {
    NotifyData = NotifyIconData{};
    NotifyData.cbSize = 88;
    NotifyData.hWnd = FOwnerWnd;
    NotifyData.uID = FIconId;
    NotifyData.uFlags = flags;
    NotifyData.uCallbackMessage = TrayMessageId;
    NotifyData.hIcon = FIcon->isNull() ? DefaultIcon : *FIcon;
    // The tip holds 63 bytes; a character cut in half would show as garbage.
    QByteArray tip = FHint.toLocal8Bit();
    if (tip.size() > 63) {
        qsizetype end = 63;
        while (end > 0 && (std::uint8_t(tip[end]) & 0xC0) == 0x80)
            --end; // back to the first byte of the character that does not fit
        tip.truncate(end);
    }
    std::memcpy(NotifyData.szTip, tip.constData(), std::size_t(tip.size()));
    Shell_NotifyIcon(request, NotifyData); // the shell's answer is not examined
}

LRESULT TNotifyIcon::IconWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The identifier is compared as a signed value, so a negative parameter never matches.
    if (message != TrayMessageId ||
        std::int64_t(std::int32_t(std::uint32_t(wParam))) != std::int64_t(FIconId))
        return CallWindowProc(OldWndProc, window, message, wParam, lParam);
    switch (UINT(lParam)) {
    case WM_LBUTTONDOWN:
        if (!ClickTimer->isActive())
            ClickTimer->start();
        break;
    case WM_LBUTTONDBLCLK:
        DoubleClickSeen = true;
        if (OnDblClick)
            OnDblClick(this);
        break;
    case WM_RBUTTONDOWN: {
        SetForegroundWindow(FOwnerWnd);
        const QPoint at = QCursor::pos();
        if (FPopupMenu)
            FPopupMenu->popup(at);
        break;
    }
    default:
        break;
    }
    return 0;
}

void TNotifyIcon::ClickTimerFired() {
    ClickTimer->stop();
    if (!DoubleClickSeen && OnClick)
        OnClick(this);
    DoubleClickSeen = false;
}

} // namespace tray
