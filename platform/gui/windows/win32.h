#pragma once

// The Win32 headers for the Windows backend, with the macros that would rename our own functions
// (RegisterWindowMessage becomes RegisterWindowMessageA, ...) or clash with our constants taken
// away again: our headers declare the same names in namespace platform, and this backend calls
// the A functions.
#include <cstdint>
#include <string>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#undef RegisterWindowMessage
#undef CallWindowProc
#undef NIM_ADD
#undef NIM_MODIFY
#undef NIM_DELETE
#undef NIF_MESSAGE
#undef NIF_ICON
#undef NIF_TIP
#undef WM_LBUTTONDOWN
#undef WM_LBUTTONDBLCLK
#undef WM_RBUTTONDOWN

namespace platform::win32 {

inline ::HWND hwnd(std::uintptr_t handle) {
    return reinterpret_cast<::HWND>(handle);
}

// Texts cross the Win32 A functions in the system's ANSI code page; ours are UTF-8.
std::string toAnsi(const std::string& utf8);
std::string fromAnsi(const std::string& ansi);

} // namespace platform::win32
