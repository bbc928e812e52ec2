// Loaded with LD_PRELOAD by the crash-safety tests: a process that cuts a file's length is killed
// (SIGKILL) right there, as a writer killed between rewriting a file in place and cutting it.
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

extern "C" int ftruncate(int, off_t) {
    ::kill(::getpid(), SIGKILL);
    return -1;
}

extern "C" int ftruncate64(int, off64_t) {
    ::kill(::getpid(), SIGKILL);
    return -1;
}
