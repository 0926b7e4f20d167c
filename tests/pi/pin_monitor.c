/* Times one GPIO's edges from outside the emulated Pi: turns QEMU's
 * memory_region_ops_write trace on through the monitor for a window, then
 * reads from QEMU's log the guest's writes to the GPIO controller's set and
 * clear registers (GPSET0, GPCLR0), each stamped by QEMU as the write lands.
 * Every edge is seen at its own time, and nothing polls QEMU while the
 * guest's PWM thread runs; a poller takes QEMU's big lock thousands of times
 * a second and holds the guest's short phases up on a loaded host.
 *   pin_monitor MONITOR_SOCKET QEMU_LOG SECONDS [BIT]
 * QEMU runs with -D QEMU_LOG -msg timestamp=on.
 * prints: freq_hz=F duty_pct=D edges=E periods=P steady=S
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../pin_periods.h"
#include "../qemu_monitor.h"

enum { gpset0 = 0x1c, gpclr0 = 0x28 };

/* The level a traced line sets on the pin: 1, 0, or -1 for a line that is
 * not a write to GPSET0 or GPCLR0 naming the pin. */
static int level_of(const char *line, int bit, double *t)
{
    const char *ev = strstr(line, ":memory_region_ops_write ");
    const char *at = strchr(line, '@');
    if (!ev || !at || at > ev || !strstr(ev, " name 'bcm2835_gpio'"))
        return -1;
    const char *a = strstr(ev, " addr 0x"), *v = strstr(ev, " value 0x");
    if (!a || !v)
        return -1;
    unsigned long addr = strtoul(a + 8, NULL, 16) & 0xfff;
    unsigned long value = strtoul(v + 9, NULL, 16);
    if (!(value >> bit & 1) || (addr != gpset0 && addr != gpclr0))
        return -1;
    *t = atof(at + 1);
    return addr == gpset0;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: pin_monitor MONITOR_SOCKET QEMU_LOG SECONDS [BIT]\n");
        return 2;
    }
    const char *log_path = argv[2];
    double secs = atof(argv[3]);
    int bit = argc > 4 ? atoi(argv[4]) : 18;

    int fd = monitor_open(argv[1]);
    static char reply[65536];
    struct stat st;
    off_t from = stat(log_path, &st) == 0 ? st.st_size : 0;
    monitor_command(fd, "trace-event memory_region_ops_write on\n", reply, sizeof reply);
    struct timespec w = {(time_t)secs, (long)((secs - (time_t)secs) * 1e9)};
    nanosleep(&w, NULL);
    monitor_command(fd, "trace-event memory_region_ops_write off\n", reply, sizeof reply);
    close(fd);

    FILE *log = fopen(log_path, "r");
    if (!log || fseeko(log, from, SEEK_SET) != 0) {
        perror(log_path);
        return 1;
    }
    static char line[4096];
    double t;
    pin_start(-1);
    while (fgets(line, sizeof line, log)) {
        int level = level_of(line, bit, &t);
        if (level >= 0)
            pin_set(t, level);
    }
    fclose(log);
    pin_print(pin_result());
    return 0;
}
