// tillora-hold-file.exe PATH: another Windows program that has the file open for reading and lets
// others read it but not write it, as a backup tool or an editor may, until it is ended.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tillora-hold-file PATH\n");
        return 2;
    }
    const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "tillora-hold-file: %s: error %lu\n", argv[1], ::GetLastError());
        return 1;
    }
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    ::Sleep(INFINITE);
}
