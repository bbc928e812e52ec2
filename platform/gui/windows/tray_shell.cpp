// The tray shell on Windows: the shell's notification area itself (Shell_NotifyIconA). Its
// callbacks reach the owner window's procedure as the icon's message.
#include "icon_data.h"

#include "platform/gui/tray_shell.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

class WindowsShell : public TrayShell {
public:
    bool notify(std::uint32_t message, const NotifyIconData& data) override {
        NOTIFYICONDATAA nid{};
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE; // the size every Windows since 95 takes
        nid.hWnd = win32::hwnd(data.hWnd);
        nid.uID = data.uID;
        nid.uFlags = data.uFlags;
        nid.uCallbackMessage = data.uCallbackMessage;
        nid.hIcon = data.hIcon.Empty() ? nullptr : data.hIcon.data()->icon;
        const std::string tip = win32::toAnsi(data.szTip);
        std::memcpy(nid.szTip, tip.data(), std::min(tip.size(), sizeof nid.szTip - 1));
        return ::Shell_NotifyIconA(message, &nid) != 0;
    }
    // The owner opens its menu itself on the right button.
    void setHostMenu(HWND, std::uint32_t, TPopupMenu*) override {}
};

} // namespace

std::unique_ptr<TrayShell> newDesktopShell(bool) {
    return std::make_unique<WindowsShell>();
}

} // namespace platform
