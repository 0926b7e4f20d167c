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
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* BCM2711's GPIO block as the ARM sees it, and GPLEV0 within it. */
static const unsigned long gplev0 = 0xfe200000ul + 0x34;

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
            n = 0;
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: pin_sample MONITOR_SOCKET COUNT [BIT]\n");
        return 2;
    }
    int count = atoi(argv[2]);
    int bit = argc > 3 ? atoi(argv[3]) : 18;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", argv[1]);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        perror(argv[1]);
        return 1;
    }
    static char buf[65536];
    if (read_reply(fd, buf, sizeof buf) != 0)
        return 1;
    char cmd[64];
    snprintf(cmd, sizeof cmd, "xp /1wx 0x%lx\n", gplev0);
    int samples = 0, high = 0;
    for (int i = 0; i < count; i++) {
        if (write(fd, cmd, strlen(cmd)) != (ssize_t)strlen(cmd) ||
            read_reply(fd, buf, sizeof buf) != 0) {
            fprintf(stderr, "the monitor went away\n");
            return 1;
        }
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
