// tillora-sound: starts the driver with SIGTERM, SIGINT and SIGHUP blocked. Loading the driver's
// libraries (Qt) takes tens of milliseconds before any of its code runs; a signal in that time
// would kill it with the default action. A blocked signal stays pending across exec, and the
// driver unblocks it as soon as its handlers are in place, so a signal at any moment of start-up
// ends the driver the way every later one does: with status 0 and the speaker off.
//
// Only the C library: this program itself loads in well under a millisecond.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

int main(int, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    char dir[PATH_MAX] = "";
    const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    // Never a driver found relative to the current directory, which anyone may have chosen.
    if (n <= 0 || dir[0] != '/') {
        std::fprintf(stderr, "tillora-sound: cannot find where this program lives: %s\n",
                     n < 0 ? std::strerror(errno) : "no absolute path");
        return 127;
    }
    dir[n] = '\0';
    std::strrchr(dir, '/')[1] = '\0';
    // The driver next to an installed launcher, then the one of a build tree.
    for (const char* relative : {TILLORA_DRIVER_INSTALLED, TILLORA_DRIVER_BUILT}) {
        char driver[PATH_MAX];
        std::snprintf(driver, sizeof driver, "%s%s", dir, relative);
        if (access(driver, X_OK) == 0) {
            execv(driver, argv);
            std::fprintf(stderr, "tillora-sound: cannot start %s: %s\n", driver,
                         std::strerror(errno));
            return 127;
        }
    }
    std::fprintf(stderr, "tillora-sound: the driver is not installed next to %s\n", dir);
    return 127;
}
