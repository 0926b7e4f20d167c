/* QEMU's human monitor over a unix socket, for the emulated Pis' host
 * tools (tests/pi/pin_monitor.c, tests/pi4/pin_sample.c): connect, wait
 * for the prompt, send a command and keep its reply. Any failure ends the
 * tool with status 1 and a line saying what went. */
#ifndef OFM_QEMU_MONITOR_H
#define OFM_QEMU_MONITOR_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Reads until the monitor's prompt; the reply is left in buf. */
static int monitor_reply(int fd, char *buf, size_t size)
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

/* The monitor at PATH, past its banner and first prompt. */
static int monitor_open(const char *path)
{
    static char banner[65536];
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {.sun_family = AF_UNIX};
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        perror(path);
        exit(1);
    }
    if (monitor_reply(fd, banner, sizeof banner) != 0) {
        fprintf(stderr, "no monitor prompt\n");
        exit(1);
    }
    return fd;
}

/* Sends CMD (a whole line) and waits for its reply, left in buf. */
static void monitor_command(int fd, const char *cmd, char *buf, size_t size)
{
    size_t len = strlen(cmd);
    if (write(fd, cmd, len) != (ssize_t)len || monitor_reply(fd, buf, size) != 0) {
        fprintf(stderr, "the monitor went away\n");
        exit(1);
    }
}

#endif
