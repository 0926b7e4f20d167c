/* Samples one GPIO's level from outside the emulated Pi 4: reads GPLEV0
 * through QEMU's monitor (xp), which QEMU's bcm2838 GPIO answers from the
 * level it holds. Each read takes QEMU's big lock, so it is used only where
 * timing does not matter: a pin at 100 % stays high, and one that is
 * switching shows both levels. The reads are spread unevenly, so that they
 * do not lock to the PWM's period.
 *   pin_sample MONITOR_SOCKET COUNT [BIT]
 * prints: samples=N high=H
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../qemu_monitor.h"

/* BCM2711's GPIO block as the ARM sees it, and GPLEV0 within it. */
static const unsigned long gplev0 = 0xfe200000ul + 0x34;

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: pin_sample MONITOR_SOCKET COUNT [BIT]\n");
        return 2;
    }
    int count = atoi(argv[2]);
    int bit = argc > 3 ? atoi(argv[3]) : 18;
    int fd = monitor_open(argv[1]);
    static char buf[65536];
    char cmd[64];
    snprintf(cmd, sizeof cmd, "xp /1wx 0x%lx\n", gplev0);
    int samples = 0, high = 0;
    for (int i = 0; i < count; i++) {
        monitor_command(fd, cmd, buf, sizeof buf);
        /* "00000000fe200034: 0x00040000" */
        char *colon = strstr(buf, ": 0x");
        if (!colon)
            continue;
        unsigned long v = strtoul(colon + 2, NULL, 16);
        samples++;
        high += (int)((v >> bit) & 1);
        struct timespec ts = {0, (13 + i * 7 % 11) * 1000 * 1000L};
        nanosleep(&ts, NULL);
    }
    printf("samples=%d high=%d\n", samples, high);
    return 0;
}
