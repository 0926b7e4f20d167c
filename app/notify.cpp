// systemd's notification protocol, written here rather than linked from
// libsystemd: it is a datagram of "KEY=value" lines to a local socket,
// documented as stable, and this way the program needs nothing but lgpio,
// and nothing is allocated in the cycle.
#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int notify_fd = -1;
static struct sockaddr_un notify_addr;
static socklen_t notify_len = 0;
// Cycles between pings; 0: no watchdog.
static uint64_t ping_every = 0;
static uint64_t cycles_since_ping = 0;
static char last_status[STATUS_SIZE];
static bool status_sent = false;

// A WATCHDOG_PID names the process the pings are for: another one's
// watchdog is none of this program's business.
static uint64_t watchdog_cycles(void)
{
    const char *usec = getenv("WATCHDOG_USEC");
    if (usec == nullptr)
        return 0;
    const char *pid = getenv("WATCHDOG_PID");
    if (pid != nullptr && strtol(pid, nullptr, 10) != static_cast<long>(getpid()))
        return 0;
    char *end = nullptr;
    unsigned long long us = strtoull(usec, &end, 10);
    if (end == usec || *end != '\0' || us == 0)
        return 0;
    // A cycle is a second and its work: four pings within the time leave
    // room for a slow bus.
    uint64_t cycles = us / 4000000ULL;
    return cycles > 0 ? cycles : 1;
}

void notify_open(void)
{
    const char *path = getenv("NOTIFY_SOCKET");
    if (path == nullptr)
        return;
    size_t n = strlen(path);
    // A path socket or, after '@', an abstract one whose name has no
    // terminating byte; anything else is no socket of the protocol's.
    if ((path[0] != '/' && path[0] != '@') || n < 2 || n >= sizeof notify_addr.sun_path)
        return;
    memset(&notify_addr, 0, sizeof notify_addr);
    notify_addr.sun_family = AF_UNIX;
    memcpy(notify_addr.sun_path, path, n);
    if (path[0] == '@') {
        notify_addr.sun_path[0] = '\0';
        notify_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n);
    } else {
        notify_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n + 1);
    }
    notify_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (notify_fd >= 0)
        ping_every = watchdog_cycles();
}

bool notify_listens(void)
{
    return notify_fd >= 0;
}

// A message the manager cannot take now is dropped: the cycle never waits
// for it.
static void send_message(const char *text)
{
    if (notify_fd < 0)
        return;
    sendto(notify_fd, text, strlen(text), MSG_NOSIGNAL,
           reinterpret_cast<struct sockaddr *>(&notify_addr), notify_len);
}

void notify_ready(void)
{
    send_message("READY=1");
}

void notify_reloading(void)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    snprintf(text, sizeof text, "RELOADING=1\nMONOTONIC_USEC=%llu",
             static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                 static_cast<unsigned long long>(now.tv_nsec / 1000));
    send_message(text);
}

void notify_status(const char *text)
{
    if (notify_fd < 0 || (status_sent && strcmp(text, last_status) == 0))
        return;
    snprintf(last_status, sizeof last_status, "%s", text);
    status_sent = true;
    char message[sizeof last_status + 8];
    snprintf(message, sizeof message, "STATUS=%s", last_status);
    send_message(message);
}

void notify_cycle(void)
{
    if (ping_every == 0)
        return;
    if (++cycles_since_ping < ping_every)
        return;
    cycles_since_ping = 0;
    send_message("WATCHDOG=1");
}

// A checked format each time, so that the hardened build's format checks
// see every one.
__attribute__((format(printf, 4, 5))) static void append(char *out, size_t size, size_t *used,
                                                         const char *fmt, ...)
{
    if (*used >= size)
        return;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out + *used, size - *used, fmt, args);
    va_end(args);
    if (n > 0)
        *used += static_cast<size_t>(n);
}

void status_text(char *out, size_t size, const struct StatusFacts *f)
{
    size_t used = 0;
    out[0] = '\0';
    if (f->config_faults > 0)
        append(out, size, &used, "%d fault%s in %s; ", f->config_faults,
               f->config_faults == 1 ? "" : "s", f->config_path);
    if (!f->fan_ok)
        append(out, size, &used, "no fan: no GPIO chip is the header's (see the journal); ");
    else if (!f->fan_driven)
        append(out, size, &used, "fan not driven here (see the journal); ");
    if (!f->temp_known)
        append(out, size, &used, "no temperature: the fan runs full (see the journal); ");
    if (f->panel == PANEL_HELD && f->holder > 0)
        append(out, size, &used, "panel waiting: /dev/i2c-%d is held by PID %ld (flock); ", f->bus,
               f->holder);
    else if (f->panel == PANEL_HELD)
        append(out, size, &used, "panel waiting: /dev/i2c-%d is held by another program (flock); ",
               f->bus);
    else if (f->panel == PANEL_MISSING)
        append(out, size, &used, "panel: /dev/i2c-%d missing: is I2C switched on?; ", f->bus);
    if (f->temp_known)
        append(out, size, &used, "%.1f \u00B0C, ", static_cast<double>(f->temp));
    if (f->fan_ok && f->fan_driven)
        append(out, size, &used, "fan %u %%, ", static_cast<unsigned>(f->duty));
    if (f->panel == PANEL_LIT)
        append(out, size, &used, "panel 0x%02X on /dev/i2c-%d, ", static_cast<unsigned>(f->address),
               f->bus);
    // Every part ends in ", " or "; ", which the last one drops.
    if (used >= 2 && used < size)
        out[used - 2] = '\0';
}
