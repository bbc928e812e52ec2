#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Window handles, message handlers chained like window procedures, and registered message numbers:
// what a component needs to take over a form's messages.
namespace platform {

using HWND = std::uintptr_t; // 0 names no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Mouse messages a tray icon reports.
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;

// The number for a message name, the same for every caller in the process; from 0xC000 up.
UINT RegisterWindowMessage(const std::string& name);

// Sends a message to the window's current procedure; 0 when the window no longer exists.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Installs `procedure` as the window's procedure and returns the one it replaces (empty when the
// window had none). On a window that no longer exists it does nothing and returns empty.
WndProc SetWindowProc(HWND window, WndProc procedure);

LRESULT CallWindowProc(const WndProc& procedure, HWND window, UINT message, WPARAM wParam,
                       LPARAM lParam);

// Brings the window to the front where it is shown.
void SetForegroundWindow(HWND window);

// A window's slot in the process-wide table, held by the object that owns the window.
class WindowSlot {
public:
    // `activate` brings the window to the front.
    explicit WindowSlot(WndProc defaultProcedure, std::function<void()> activate);
    ~WindowSlot();
    WindowSlot(const WindowSlot&) = delete;
    WindowSlot& operator=(const WindowSlot&) = delete;

    HWND handle() const { return handle_; }

private:
    HWND handle_;
};

} // namespace platform
