#pragma once

#include "platform/base/exception.h"
#include "platform/gui/form.h"
#include "platform/gui/icons.h"
#include "platform/gui/menu.h"
#include "platform/gui/timer.h"
#include "platform/gui/tray_shell.h"
#include "platform/gui/window_messages.h"

#include <functional>
#include <memory>
#include <string>

namespace tray {

class ENotifyIconError : public platform::Exception {
public:
    using platform::Exception::Exception;
    const char* className() const noexcept override { return "ENotifyIconError"; }
};

class TNotifyIcon;
using TNotifyEvent = std::function<void(TNotifyIcon* sender)>;

// An icon with a tooltip in the notification area. It takes the shell's callbacks for it through
// a handler attached for its owner form (the form's window procedure where the system has one): a
// left click fires OnClick one double-click time
// later unless a double click (OnDblClick) came first; a right click opens PopupMenu. The owner
// outlives the icon; a menu that goes first is forgotten.
class TNotifyIcon {
public:
    // Shows itself through `shell`, which outlives it. Raises ENotifyIconError when there is no
    // owner form, or the form takes no handler.
    TNotifyIcon(platform::TForm* owner, platform::TrayShell& shell);
    virtual ~TNotifyIcon();
    TNotifyIcon(const TNotifyIcon&) = delete;
    TNotifyIcon& operator=(const TNotifyIcon&) = delete;

    // Message number of the shell's callbacks, the same for every instance ("ZQR.TNotifyIconMsg").
    const platform::UINT TrayMessageId;

    const platform::TIcon& Icon() const { return FIcon; }
    void SetIcon(const platform::TIcon& value);
    bool HideTask() const { return FHideTask; }
    void SetHideTask(bool value);
    const std::string& Hint() const { return FHint; } // UTF-8
    void SetHint(const std::string& value);
    bool IconVisible() const { return FIconVisible; }
    void SetIconVisible(bool value);
    // The menu, or null once it is gone.
    platform::TPopupMenu* PopupMenu() const;
    void SetPopupMenu(platform::TPopupMenu* value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // A balloon from the icon where the shell has them (Windows).
    void ShowBalloon(const std::string& title, const std::string& text,
                     platform::TrayShell::Balloon kind);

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
    platform::TrayShell& FShell;
    platform::TIcon DefaultIcon;
    platform::TIcon FIcon;
    bool FHideTask = false;
    std::string FHint;
    bool FIconVisible = false;
    std::uint32_t FIconId = 0;
    platform::HWND FOwnerWnd = 0;
    std::weak_ptr<platform::TPopupMenu* const> FPopupMenu;
    platform::WndProc WndProcInstance;
    bool DoubleClickSeen = false;
    platform::WndProc OldWndProc;
    std::unique_ptr<platform::TTimer> ClickTimer;
    bool Subclassed = false;
    platform::NotifyIconData NotifyData;
};

} // namespace tray
