// The status channel on Windows: each driver keeps a message-only window whose text is its
// instance name and its status line; a question is a WM_GETTEXT with a bound. Only programs of
// the same session see these windows.
#include "platform/instance/status.h"
#include "names.h"

#include <windows.h>

namespace platform::instance {

std::vector<Running> query(const std::string& directory, std::vector<std::string>*) {
    const std::string prefix = windows::instanceName(directory) + "\t";
    std::vector<Running> running;
    HWND window = nullptr;
    while ((window = ::FindWindowExA(HWND_MESSAGE, window, windows::StatusWindowClass, nullptr))) {
        char text[4096] = ""; // a report is a few hundred bytes
        DWORD_PTR length = 0;
        if (!::SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, LPARAM(text),
                                   SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &length))
            continue;
        const std::string answer(text, std::min<std::size_t>(length, sizeof text - 1));
        if (answer.compare(0, prefix.size(), prefix) != 0)
            continue;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        running.push_back({pid, -1, answer.substr(prefix.size())});
    }
    return running;
}

} // namespace platform::instance
