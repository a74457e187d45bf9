// bench_app_exec FD PROGRAM [ARG...]: writes the monotonic clock (ns) to the
// inherited descriptor FD, closes it and becomes PROGRAM. The start-up figure
// runs from this moment, the exec of the program itself, not from the
// driver's fork, which costs a Python process several milliseconds.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fputs("usage: bench_app_exec FD PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const int fd = atoi(argv[1]);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[32];
    const int n = snprintf(text, sizeof text, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (write(fd, text, (size_t)n) != n)
        return 127;
    close(fd);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
