#pragma once

// A window's procedure replaced the way the system does it: the window's procedure becomes ours,
// which calls the chain's current handler; a handler passes on what is not its own to the one it
// replaced (CallWindowProc). Runs on the GUI thread.
#include "platform/gui/window_messages.h"

namespace platform::win32 {

// Installs `procedure` as the window's and returns the one it replaces (the window's own the first
// time). On a window that no longer exists it does nothing and returns empty.
WndProc subclassWindow(HWND window, WndProc procedure);

} // namespace platform::win32
