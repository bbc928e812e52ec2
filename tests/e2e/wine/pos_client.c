/* A point-of-sale program as Windows programs talk to the driver: it asks for signals through
 * WritePrivateProfileStringA and waits for each flag to read 0 again with GetPrivateProfileIntA,
 * and meanwhile saves settings of its own to the same file, as a till saves its state.
 *
 *   pos_client.exe PROFILE SIGNALS
 *
 * Prints one line: "requests R served S timeouts T writes W". Exit status 0 when every request
 * was served. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
    static const char* const flags[] = {"DoCall", "DoSale", "DoError"};
    const char* profile;
    int signals, served = 0, timeouts = 0, writes = 0, i;
    char value[32];

    if (argc != 3) {
        fprintf(stderr, "usage: pos_client PROFILE SIGNALS\n");
        return 2;
    }
    profile = argv[1];
    signals = atoi(argv[2]);
    for (i = 0; i < signals; ++i) {
        const char* flag = flags[i % 3];
        DWORD start;
        if (!WritePrivateProfileStringA("Main", flag, "1", profile)) {
            fprintf(stderr, "request %d: WritePrivateProfileStringA failed\n", i);
            return 1;
        }
        ++writes;
        start = GetTickCount();
        for (;;) {
            /* The till's own state, saved while it waits. */
            snprintf(value, sizeof value, "%d", writes);
            if (WritePrivateProfileStringA("Till", "Counter", value, profile))
                ++writes;
            if (GetPrivateProfileIntA("Main", flag, -1, profile) == 0) {
                ++served;
                break;
            }
            if (GetTickCount() - start > 60000) { /* only a fault lasts this long */
                ++timeouts;
                break;
            }
            Sleep(1);
        }
    }
    printf("requests %d served %d timeouts %d writes %d\n", signals, served, timeouts, writes);
    return served == signals ? 0 : 1;
}
