#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Window handles, message handlers chained like window procedures, and registered message numbers:
// what a component needs to take the messages the tray shell sends its owner form (tray_shell.h).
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

// Hands a message on to the procedure a handler replaced; 0 where it replaced none.
inline LRESULT CallWindowProc(const WndProc& procedure, HWND window, UINT message, WPARAM wParam,
                              LPARAM lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

} // namespace platform
