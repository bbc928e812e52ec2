// tillora-explorer.exe drop CAPTION | taskbar-created | start PROGRAM [ARGUMENT]: what Explorer
// does to programs. `drop` deletes icon 0 of the top-level window named CAPTION, as a restarted
// Explorer has forgotten it; `taskbar-created` broadcasts the message a new taskbar sends;
// `start` starts a program as a shortcut does, without standard streams, waits for it and ends
// with its exit status.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "drop") == 0) {
        const HWND owner = ::FindWindowA(nullptr, argv[2]);
        if (!owner) {
            std::fprintf(stderr, "tillora-explorer: no window named %s\n", argv[2]);
            return 1;
        }
        NOTIFYICONDATAA nid{};
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
        nid.hWnd = owner;
        nid.uID = 0;
        if (!::Shell_NotifyIconA(NIM_DELETE, &nid)) {
            std::fprintf(stderr, "tillora-explorer: the shell kept the icon\n");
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
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "start") == 0) {
        std::string command = std::string("\"") + argv[2] + "\"";
        if (argc == 4)
            command += std::string(" ") + argv[3];
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES; // all three null
        PROCESS_INFORMATION process{};
        if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                              nullptr, nullptr, &startup, &process)) {
            std::fprintf(stderr, "tillora-explorer: cannot start %s: error %lu\n", argv[2],
                         ::GetLastError());
            return 125;
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 125;
        ::GetExitCodeProcess(process.hProcess, &status);
        return int(status);
    }
    std::fprintf(stderr, "usage: tillora-explorer drop CAPTION | taskbar-created | start PROGRAM "
                         "[ARGUMENT]\n");
    return 2;
}
