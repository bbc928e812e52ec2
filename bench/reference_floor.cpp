// The floor of the job, for comparison: a plain loop that wakes ten times a second and opens,
// reads and closes the profile file five times, as one poll's five reads do.
//   reference_floor FILE
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_floor FILE\n");
        return 2;
    }
    char buffer[4096];
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (true) {
        for (int read = 0; read < 5; ++read) {
            const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                close(fd);
            }
        }
        next.tv_nsec += 100'000'000;
        if (next.tv_nsec >= 1'000'000'000)
            next.tv_sec += 1, next.tv_nsec -= 1'000'000'000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
