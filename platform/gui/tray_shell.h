#pragma once

#include "icons.h"
#include "menu.h"
#include "window_messages.h"

#include <cstdint>

// The notification-area shell: icons added, changed and deleted by owner window and identifier.
namespace platform {

inline constexpr std::uint32_t NIM_ADD = 0;
inline constexpr std::uint32_t NIM_MODIFY = 1;
inline constexpr std::uint32_t NIM_DELETE = 2;
inline constexpr std::uint32_t NIF_MESSAGE = 1;
inline constexpr std::uint32_t NIF_ICON = 2;
inline constexpr std::uint32_t NIF_TIP = 4;

struct NotifyIconData {
    std::uint32_t cbSize = 88;
    HWND hWnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    UINT uCallbackMessage = 0;
    TIcon hIcon;
    char szTip[64] = {};
};

// Where requests go. Mouse input on an icon (left button down, left double click, right button
// down) reaches the owner window's procedure as uCallbackMessage(uID, mouse message).
class TrayShell {
public:
    virtual ~TrayShell() = default;
    virtual bool notify(std::uint32_t message, const NotifyIconData& data) = 0;
    // The menu a tray host that draws menus itself (StatusNotifierItem) shows for the icon.
    virtual void setHostMenu(HWND window, std::uint32_t id, TPopupMenu* menu) = 0;
};

// The shell of this process: the desktop's tray (QSystemTrayIcon on Linux, the shell's
// notification area on Windows) unless one is installed.
TrayShell& Shell();
void SetShell(TrayShell* shell);
// The desktop's own (the backend's).
TrayShell& desktopShell();

inline bool Shell_NotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    return Shell().notify(message, data);
}

} // namespace platform
