/*
 * Keeps a table from window handle to a message procedure and an activation callback. A WindowSlot
 * adds its entry when made and erases it when destroyed; in between, SendMessage runs the
 * procedure directly and returns its result. An unknown handle is no error: the calls do nothing
 * or return an empty result.
 */
#include "platform/gui/window_messages.h"

#include <map>
#include <utility>

// Everything here runs on the GUI thread.
namespace platform {
namespace {

struct Window {
    WndProc procedure;
    std::function<void()> activate;
};

std::map<HWND, Window>& windows() {
    static std::map<HWND, Window> table;
    return table;
}

} // namespace

UINT RegisterWindowMessage(const std::string& name) {
    static std::map<std::string, UINT> registered;
    // The size is read before the insertion: the first name gets 0xC000, the second 0xC001. A
    // known name keeps its number.
    auto [it, added] = registered.try_emplace(name, UINT(0xC000 + registered.size()));
    return it->second;
}

WindowSlot::WindowSlot(WndProc defaultProcedure, std::function<void()> activate) {
    static HWND next = 0x10000;
    handle_ = next++;
    windows()[handle_] = {std::move(defaultProcedure), std::move(activate)};
}

WindowSlot::~WindowSlot() {
    windows().erase(handle_);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = windows().find(window);
    if (it == windows().end() || !it->second.procedure)
        return 0;
    const WndProc procedure = it->second.procedure; // it may replace itself while running
    return procedure(window, message, wParam, lParam);
}

WndProc SetWindowProc(HWND window, WndProc procedure) {
    auto it = windows().find(window);
    if (it == windows().end())
        return {};
    // The old procedure goes back to the caller, whose replacement can pass messages on to it
    // through CallWindowProc.
    return std::exchange(it->second.procedure, std::move(procedure));
}

LRESULT CallWindowProc(const WndProc& procedure, HWND window, UINT message, WPARAM wParam,
                       LPARAM lParam) {
    // An empty procedure, such as SetWindowProc returns for an unknown handle, answers 0.
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

void SetForegroundWindow(HWND window) {
    auto it = windows().find(window);
    if (it != windows().end() && it->second.activate)
        it->second.activate();
}

} // namespace platform
