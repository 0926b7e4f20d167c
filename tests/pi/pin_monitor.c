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

    double end = now() + secs, t_first = 0, prev_t = 0, high = 0, first_rise = 0, last_rise = 0;
    int prev = -1;
    long samples = 0, rises = 0, edges = 0;
    for (;;) {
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
        if (prev >= 0) {
            if (prev)
                high += t - prev_t;
            if (level != prev)
                edges++;
            if (level && !prev) {
                if (!rises)
                    first_rise = t;
                last_rise = t;
                rises++;
            }
        } else
            t_first = t;
        prev = level;
        prev_t = t;
        samples++;
        if (t >= end)
            break;
    }
    double total = prev_t - t_first;
    double freq = rises > 1 ? (double)(rises - 1) / (last_rise - first_rise) : 0;
    printf("freq_hz=%.1f duty_pct=%.1f edges=%ld samples=%ld\n", freq,
           total > 0 ? 100 * high / total : 0, edges, samples);
    return 0;
}
