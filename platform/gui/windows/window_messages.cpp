// Window messages on Windows: the system's own, and window procedures replaced the way the
// system does it (the window's procedure becomes ours, which calls the chain's current one).
#include "subclass.h"
#include "win32.h"

#include <map>
#include <utility>

// Everything here runs on the GUI thread.
namespace platform {
namespace {

struct Subclass {
    WndProc current; // empty: messages go nowhere
};

std::map<::HWND, Subclass>& subclassed() {
    static std::map<::HWND, Subclass> table;
    return table;
}

LRESULT CALLBACK chainProcedure(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    auto it = subclassed().find(window);
    if (it == subclassed().end())
        return ::DefWindowProcA(window, message, wParam, lParam);
    const WndProc procedure = it->second.current; // it may replace itself while running
    const LRESULT result =
        procedure ? procedure(HWND(window), message, wParam, lParam) : LRESULT(0);
    if (message == WM_NCDESTROY)
        subclassed().erase(window);
    return result;
}

} // namespace

UINT RegisterWindowMessage(const std::string& name) {
    return ::RegisterWindowMessageA(name.c_str());
}

WndProc win32::subclassWindow(HWND window, WndProc procedure) {
    const ::HWND w = win32::hwnd(window);
    if (!::IsWindow(w))
        return {};
    auto it = subclassed().find(w);
    if (it != subclassed().end())
        return std::exchange(it->second.current, std::move(procedure));
    // The first replacement: the window's own procedure becomes the first link of the chain.
    const auto original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(w, GWLP_WNDPROC));
    WndProc own = [original](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        return ::CallWindowProcA(original, win32::hwnd(h), m, wp, lp);
    };
    subclassed()[w] = {std::move(procedure)};
    ::SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&chainProcedure));
    return own;
}

} // namespace platform
