#include "bus_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char BUS_LOCK_PREFIX[] = OFM_BUS_LOCK_PREFIX;
const char BUS_LOCK_PATH[] = OFM_BUS_LOCK_PREFIX "1";

// The configured bus's node, named in the lines that say who holds it.
static char bus_path[48];

// Held for the whole process, and released by the kernel with it.
static int bus_lock = -1;

// Two monitors would interleave their frames on the bus, and the one that
// stops switches the panel off under the other. The lock is on the bus's
// device node, which needs no writable directory, opened for writing as
// lgpio opens it: a node the program could not drive holds no lock against
// one that can. Where it cannot be opened so, lgpio cannot open the bus
// either, so there is no panel to share: the program goes on without the
// lock (the fan's line is claimed only once by the kernel in any case).
static enum BusTake try_lock(bool wait)
{
    if (bus_lock < 0) {
        bus_lock = open(bus_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (bus_lock < 0)
            return errno == ENOENT && wait ? BUS_MISSING : BUS_TAKEN;
    }
    if (flock(bus_lock, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return BUS_TAKEN;
    return BUS_HELD;
}

enum BusTake take_the_bus(int32_t bus, bool wait)
{
    snprintf(bus_path, sizeof bus_path, "%s%d", BUS_LOCK_PREFIX, static_cast<int>(bus));
    enum BusTake took = try_lock(wait);
    if (took == BUS_MISSING) {
        fprintf(stderr,
                "oled-fan-monitor: %s missing: is I2C switched on? The fan runs; the panel starts "
                "once it appears\n",
                bus_path);
    } else if (took == BUS_HELD && !wait) {
        close(bus_lock);
        bus_lock = -1;
        fprintf(stderr, "oled-fan-monitor: another monitor holds %s; this one does not start\n",
                bus_path);
        took = BUS_REFUSED;
    } else if (took == BUS_HELD) {
        long pid = bus_holder();
        if (pid > 0)
            fprintf(stderr,
                    "oled-fan-monitor: %s is held by PID %ld (flock); the fan runs, the panel "
                    "waits for it\n",
                    bus_path, pid);
        else
            fprintf(stderr,
                    "oled-fan-monitor: another program holds %s; the fan runs, the panel waits "
                    "for it\n",
                    bus_path);
    }
    return took;
}

enum BusTake take_the_bus_again(void)
{
    enum BusTake took = try_lock(true);
    if (took == BUS_TAKEN)
        fprintf(stderr, "oled-fan-monitor: %s is free; the panel starts\n", bus_path);
    return took;
}

long bus_holder(void)
{
    struct stat st;
    if (bus_lock < 0 || fstat(bus_lock, &st) != 0)
        return 0;
    char node[64];
    snprintf(node, sizeof node, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long>(st.st_ino));
    static char locks[16384];
    int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, locks, sizeof locks - 1);
    close(fd);
    if (n <= 0)
        return 0;
    locks[n] = '\0';
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:17 0 EOF"; a waiter's line has
    // "->" after its number.
    for (char *line = locks; line != nullptr && *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        char *at = strstr(line, node);
        if (at != nullptr && strstr(line, "->") == nullptr && strstr(line, "FLOCK") != nullptr) {
            *at = '\0';
            char *pid = strrchr(line, ' ');
            if (pid != nullptr)
                return strtol(pid + 1, nullptr, 10);
        }
        line = next;
    }
    return 0;
}
