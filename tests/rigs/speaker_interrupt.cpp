// speaker-interrupt PID SIGNAL LOOKING: in the emulated PC (as root), creates the file LOOKING
// once it watches the port, waits until the speaker sounds (the timer's gate and the speaker bit
// of port 0x61 both set), lets it sound 30 ms more, then sends SIGNAL to PID: a signal that lands
// while a tone plays. Gives up after 20 s.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4 || ioperm(0x61, 1, 1) != 0) {
        perror("speaker-interrupt");
        return 2;
    }
    const int looking = open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (looking < 0) {
        perror(argv[3]);
        return 2;
    }
    close(looking);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while ((inb(0x61) & 3) != 3) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 20) {
            fprintf(stderr, "speaker-interrupt: the speaker never sounded\n");
            return 1;
        }
    }
    usleep(30000);
    return kill(atoi(argv[1]), atoi(argv[2])) == 0 ? 0 : 1;
}
