// tillora-tray-client.exe drop CAPTION | taskbar-created: what Explorer does to a program's tray
// icons. `drop` deletes icon 0 of the top-level window named CAPTION, as a restarted Explorer
// has forgotten it; `taskbar-created` broadcasts the message a new taskbar sends.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "drop") == 0) {
        const HWND owner = ::FindWindowA(nullptr, argv[2]);
        if (!owner) {
            std::fprintf(stderr, "tillora-tray-client: no window named %s\n", argv[2]);
            return 1;
        }
        NOTIFYICONDATAA nid{};
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
        nid.hWnd = owner;
        nid.uID = 0;
        if (!::Shell_NotifyIconA(NIM_DELETE, &nid)) {
            std::fprintf(stderr, "tillora-tray-client: the shell kept the icon\n");
            return 1;
        }
        std::printf("dropped\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "taskbar-created") == 0) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutA(HWND_BROADCAST, ::RegisterWindowMessageA("TaskbarCreated"), 0, 0,
                              SMTO_ABORTIFHUNG, 5000, &ignored);
        std::printf("broadcast\n");
        return 0;
    }
    std::fprintf(stderr, "usage: tillora-tray-client drop CAPTION | taskbar-created\n");
    return 2;
}
