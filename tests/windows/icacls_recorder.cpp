// tillora-icacls-recorder.exe: stands in for icacls.exe in a test's Wine prefix (Wine's own
// changes nothing), so a test can read what an installer asked for: each call's command line,
// one per line, is added to icacls-calls.txt beside the program.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string log = path;
    log.erase(log.find_last_of('\\') + 1);
    log += "icacls-calls.txt";
    if (FILE* f = std::fopen(log.c_str(), "ab")) {
        std::fprintf(f, "%s\n", ::GetCommandLineA());
        std::fclose(f);
    }
    std::printf("processed file: (recorded)\n");
    return 0;
}
