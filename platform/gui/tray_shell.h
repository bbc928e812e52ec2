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

class TForm;

// Where requests go. Mouse input on an icon (left button down, left double click, right button
// down) reaches the handler attached for it as uCallbackMessage(uID, mouse message). The program
// makes one and gives it to its tray icons, which it outlives.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    virtual bool notify(std::uint32_t message, const NotifyIconData& data) = 0;
    // Makes `handler` take the mouse input on the owner's icon `id`. On Windows the input is a
    // message to the owner window, and the handler becomes the window's procedure the way the
    // system replaces one: it gets the window's other messages too and hands them on to the
    // procedure it replaced. On Linux the shell calls the icon's handler itself, with that icon's
    // input alone. Returns the procedure replaced (a handler of nothing on Linux), or empty where
    // the owner takes none.
    virtual WndProc attach(TForm& owner, std::uint32_t id, WndProc handler) = 0;
    // Puts back what attach replaced, once the icon goes (nothing where the owner has gone).
    virtual void detach(HWND owner, std::uint32_t id, WndProc replaced) = 0;
    // Brings the owner to the front where it is shown, before the icon opens its menu.
    virtual void foreground(HWND owner) = 0;
    // The menu a tray host that draws menus itself (StatusNotifierItem) shows for the icon.
    virtual void setHostMenu(HWND window, std::uint32_t id, TPopupMenu* menu) = 0;
    // A balloon from the icon (UTF-8; a warning's icon, else an information's), replacing the one
    // it shows; shown once the icon is. Only where the shell has balloons (Windows).
    enum class Balloon { Information, Warning };
    virtual void balloon(HWND, std::uint32_t, const std::string&, const std::string&, Balloon) {}
    // An identifier no other icon of this shell has, and the one it gives next.
    std::uint32_t newIconId() { return nextIconId_++; }
    std::uint32_t nextIconId() const { return nextIconId_; }

private:
    std::uint32_t nextIconId_ = 0;
};

// The desktop's tray: QSystemTrayIcon on Linux, the shell's notification area on Windows. Made
// once the application object is initialised; `headless`: there is no display, so no icon shows.
std::unique_ptr<TrayShell> newDesktopShell(bool headless);

} // namespace platform
