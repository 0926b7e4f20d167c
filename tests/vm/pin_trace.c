/* Times one GPIO line's edges in the guest from the kernel's gpio_value
 * tracepoint: each value the program sets on the line is stamped by the
 * kernel as it is set, in a trace instance of its own, so every edge is seen
 * at its own time and nothing polls the line while the program's PWM thread
 * runs. A poller costs the emulated CPUs enough to hold the PWM's short
 * phases up on a loaded host.
 *   pin_trace INSTANCE GPIO VALUE_FILE SECONDS
 * INSTANCE: a directory under /sys/kernel/tracing/instances; GPIO: the
 * line's global number; VALUE_FILE: its gpio-sim level file, read once for
 * the level before the window (a line held high sets nothing).
 * prints: freq_hz=F duty_pct=D edges=E periods=P steady=S
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../pin_periods.h"

static const char *instance;

static void put(const char *file, const char *text, int flags)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", instance, file);
    int fd = open(path, O_WRONLY | flags);
    size_t len = strlen(text);
    if (fd < 0 || write(fd, text, len) != (ssize_t)len) {
        perror(path);
        exit(1);
    }
    close(fd);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: pin_trace INSTANCE GPIO VALUE_FILE SECONDS\n");
        return 2;
    }
    instance = argv[1];
    long gpio = atol(argv[2]);
    double secs = atof(argv[4]);
    if (mkdir(instance, 0755) != 0 && errno != EEXIST) {
        perror(instance);
        return 1;
    }
    char filter[64];
    snprintf(filter, sizeof filter, "gpio == %ld && get == 0\n", gpio);
    put("tracing_on", "0\n", 0);
    /* One clock for every CPU: the PWM thread may move between them. */
    put("trace_clock", "mono\n", 0);
    put("events/gpio/gpio_value/filter", filter, 0);
    put("events/gpio/gpio_value/enable", "1\n", 0);
    put("trace", "", O_TRUNC);

    char c = 0;
    int vfd = open(argv[3], O_RDONLY);
    if (vfd < 0 || read(vfd, &c, 1) != 1) {
        perror(argv[3]);
        return 1;
    }
    close(vfd);
    int prev = c == '1';

    put("tracing_on", "1\n", 0);
    struct timespec w = {(time_t)secs, (long)((secs - (time_t)secs) * 1e9)};
    nanosleep(&w, NULL);
    put("tracing_on", "0\n", 0);

    char path[512];
    snprintf(path, sizeof path, "%s/trace", instance);
    FILE *trace = fopen(path, "r");
    if (!trace) {
        perror(path);
        return 1;
    }
    static char line[1024];
    pin_start(prev);
    while (fgets(line, sizeof line, trace)) {
        /* "  task-pid  [cpu] flags  SECONDS: gpio_value: GPIO set VALUE" */
        char *ev = strstr(line, ": gpio_value: ");
        if (line[0] == '#' || !ev)
            continue;
        long g;
        int level;
        if (sscanf(ev, ": gpio_value: %ld set %d", &g, &level) != 2 || g != gpio)
            continue;
        *ev = 0;
        char *stamp = strrchr(line, ' ');
        if (stamp)
            pin_set(atof(stamp + 1), level);
    }
    fclose(trace);
    pin_print(pin_result());
    return 0;
}
