/* Samples one GPIO's level from outside the emulated Pi: reads the GPIO
 * controller's level register through the QEMU monitor's `xp` as fast as the
 * monitor answers, and prints the pin's frequency and duty. Reading from the
 * host keeps the guest's own scheduling out of the figures.
 *   pin_monitor MONITOR_SOCKET SECONDS [ADDRESS [BIT]]
 * prints: freq_hz=F duty_pct=D edges=E samples=S
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Reads until the monitor's prompt; the reply is left in buf. */
static int read_reply(int fd, char *buf, size_t size)
{
    size_t n = 0;
    for (;;) {
        ssize_t r = read(fd, buf + n, size - 1 - n);
        if (r <= 0)
            return -1;
        n += (size_t)r;
        buf[n] = 0;
        if (strstr(buf, "(qemu) "))
            return 0;
        if (n >= size - 1)
            n = 0; /* an overlong banner: keep looking for the prompt */
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: pin_monitor MONITOR_SOCKET SECONDS [ADDRESS [BIT]]\n");
        return 2;
    }
    double secs = atof(argv[2]);
    const char *addr = argc > 3 ? argv[3] : "0x3f200034"; /* GPLEV0 */
    int bit = argc > 4 ? atoi(argv[4]) : 18;
    unsigned long want = strtoul(addr, NULL, 16);

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", argv[1]);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        perror(argv[1]);
        return 1;
    }
    static char buf[65536];
    if (read_reply(fd, buf, sizeof buf) != 0) {
        fprintf(stderr, "no monitor prompt\n");
        return 1;
    }
    char cmd[64], key[32];
    int len = snprintf(cmd, sizeof cmd, "xp /1wx %s\n", addr);
    snprintf(key, sizeof key, "%016lx: 0x", want);

    /* Each whole period, from one rising edge to the next, gives a length
     * and a duty; their medians stand, so that the periods the emulation
     * stretched (or shortened, catching up) do not move them. */
    static double period[100000], duty[100000];
    double end = now() + secs, rise = -1, fall = -1;
    int prev = -1;
    long samples = 0, edges = 0, n = 0;
    /* A reading every 250 us, 40 a period: back to back, the monitor would
     * hold QEMU's lock so often that the guest's PWM thread falls behind. */
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 250000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        if (write(fd, cmd, (size_t)len) != len || read_reply(fd, buf, sizeof buf) != 0) {
            fprintf(stderr, "the monitor went away\n");
            return 1;
        }
        double t = now();
        const char *v = strstr(buf, key);
        if (!v) {
            fprintf(stderr, "unexpected reply: %s\n", buf);
            return 1;
        }
        int level = (int)((strtoul(v + strlen(key), NULL, 16) >> bit) & 1);
        if (prev >= 0 && level != prev) {
            edges++;
            if (!level) {
                fall = t;
            } else {
                if (rise >= 0 && fall > rise && n < 100000) {
                    period[n] = t - rise;
                    duty[n] = (fall - rise) / (t - rise);
                    n++;
                }
                rise = t;
            }
        }
        prev = level;
        samples++;
        if (t >= end)
            break;
    }
    if (n == 0) {
        /* No whole period: the pin stayed where it was. */
        printf("freq_hz=0.0 duty_pct=%.1f edges=%ld samples=%ld\n", prev > 0 ? 100.0 : 0.0, edges,
               samples);
        return 0;
    }
    qsort(period, (size_t)n, sizeof period[0], by_value);
    qsort(duty, (size_t)n, sizeof duty[0], by_value);
    printf("freq_hz=%.1f duty_pct=%.1f edges=%ld samples=%ld\n", 1 / period[n / 2],
           100 * duty[n / 2], edges, samples);
    return 0;
}
