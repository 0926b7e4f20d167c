/* Samples a gpio-sim line's level from sysfs for a while and prints its
 * frequency and duty: "freq_hz=F duty_pct=D edges=N samples=S".
 * The frequency is from the median time between rising edges, so that a
 * pulse that the software PWM drops when the emulated CPU falls behind does
 * not halve it; the duty is time-weighted, so it holds however unevenly the
 * guest samples. It pauses between samples to leave the CPUs to the program.
 *   pin_sampler VALUE_FILE SECONDS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    static double gaps[65536];
    long ngaps = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: pin_sampler VALUE_FILE SECONDS\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    double span = atof(argv[2]);
    double start = now(), last = start, high = 0, last_rise = -1;
    long samples = 0, rises = 0;
    int prev = -1;
    for (;;) {
        char c = 0;
        if (pread(fd, &c, 1, 0) != 1) {
            perror("pread");
            return 1;
        }
        double t = now();
        int level = c == '1';
        if (prev == 1)
            high += t - last;
        if (prev == 0 && level == 1) {
            if (last_rise >= 0 && ngaps < (long)(sizeof gaps / sizeof gaps[0]))
                gaps[ngaps++] = t - last_rise;
            last_rise = t;
            rises++;
        }
        prev = level;
        last = t;
        samples++;
        if (t - start >= span)
            break;
        struct timespec pause = {0, 50000};
        nanosleep(&pause, NULL);
    }
    qsort(gaps, (size_t)ngaps, sizeof gaps[0], by_value);
    double freq = ngaps > 0 ? 1.0 / gaps[ngaps / 2] : 0;
    printf("freq_hz=%.1f duty_pct=%.1f edges=%ld samples=%ld\n", freq,
           100.0 * high / (last - start), rises, samples);
    return 0;
}
