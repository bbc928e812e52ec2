#pragma once

#include "platform/base/exception.h"
#include "platform/gui/tray_shell.h"
#include "platform/gui/window_messages.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;

namespace tray {

class ENotifyIconError : public platform::Exception {
public:
    using platform::Exception::Exception;
    const char* className() const noexcept override { return "ENotifyIconError"; }
};

using TNotifyEvent = std::function<void(QObject* sender)>;

// An icon with a tooltip in the notification area. It takes over its owner form's window
// procedure to receive the shell's callbacks: a left click fires OnClick one double-click time
// later unless a double click (OnDblClick) came first; a right click opens PopupMenu.
class TNotifyIcon : public QObject {
    Q_OBJECT
public:
    // Raises ENotifyIconError when `owner` is not a form, or its procedure cannot be replaced.
    explicit TNotifyIcon(QObject* owner);
    ~TNotifyIcon() override;

    // Message number of the shell's callbacks, shared by every instance ("ZQR.TNotifyIconMsg").
    static platform::UINT TrayMessageId;
    // Identifier the next instance takes.
    static std::uint32_t NextIconId;

    const QIcon& Icon() const { return *FIcon; }
    void SetIcon(const QIcon& value);
    bool HideTask() const { return FHideTask; }
    void SetHideTask(bool value);
    const QString& Hint() const { return FHint; }
    void SetHint(const QString& value);
    bool IconVisible() const { return FIconVisible; }
    void SetIconVisible(bool value);
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    std::uint32_t IconId() const { return FIconId; }
    platform::HWND OwnerWnd() const { return FOwnerWnd; }

    // After the stored properties have been set: shows the icon if IconVisible was stored.
    virtual void Loaded();

protected:
    virtual void LoadDefaultIcon();
    platform::LRESULT IconWndProc(platform::HWND window, platform::UINT message,
                                  platform::WPARAM wParam, platform::LPARAM lParam);
    void ClickTimerFired();
    void SendTrayMessage(std::uint32_t request, std::uint32_t flags);

private:
    QIcon DefaultIcon;
    std::unique_ptr<QIcon> FIcon;
    bool FHideTask = false;
    QString FHint;
    bool FIconVisible = false;
    std::uint32_t FIconId = 0;
    platform::HWND FOwnerWnd = 0;
    QPointer<QMenu> FPopupMenu;
    platform::WndProc WndProcInstance;
    bool DoubleClickSeen = false;
    platform::WndProc OldWndProc;
    QTimer* ClickTimer = nullptr;
    bool Subclassed = false;
    platform::NotifyIconData NotifyData;
};

} // namespace tray
