#pragma once

#include "icons.h"
#include "menu.h"
#include "window_messages.h"

#include <cstdint>
#include <memory>
#include <string>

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
// down) reaches the owner window's procedure as uCallbackMessage(uID, mouse message). The program
// makes one and gives it to its tray icons, which it outlives.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    virtual bool notify(std::uint32_t message, const NotifyIconData& data) = 0;
    // The menu a tray host that draws menus itself (StatusNotifierItem) shows for the icon.
    virtual void setHostMenu(HWND window, std::uint32_t id, TPopupMenu* menu) = 0;
    // A balloon from the icon (UTF-8; a warning's icon, else an information's), replacing the one
    // it shows; shown once the icon is. Only where the shell has balloons (Windows).
    enum class Balloon { Information, Warning };
    virtual void balloon(HWND, std::uint32_t, const std::string&, const std::string&, Balloon) {}
    // An identifier no other icon of this shell has.
    std::uint32_t newIconId() { return nextIconId_++; }

private:
    std::uint32_t nextIconId_ = 0;
};

// The desktop's tray: QSystemTrayIcon on Linux, the shell's notification area on Windows. Made
// once the application object is initialised; `headless`: there is no display, so no icon shows.
std::unique_ptr<TrayShell> newDesktopShell(bool headless);

} // namespace platform
