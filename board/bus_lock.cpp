#include "bus_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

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
bool take_the_bus(int32_t bus, bool wait, const volatile sig_atomic_t *stop)
{
    snprintf(bus_path, sizeof bus_path, "%s%d", BUS_LOCK_PREFIX, static_cast<int>(bus));
    bus_lock = open(bus_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (bus_lock < 0)
        return true;
    if (flock(bus_lock, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true;
    if (!wait) {
        close(bus_lock);
        bus_lock = -1;
        fprintf(stderr, "oled-fan-monitor: another monitor holds %s; this one does not start\n",
                bus_path);
        return false;
    }
    fprintf(stderr, "oled-fan-monitor: another monitor holds %s; waiting for it to end\n",
            bus_path);
    // Tried again five times a second rather than waited for in flock: a
    // stop that came just before a blocking flock would not end it.
    const struct timespec pause = {0, 200000000L};
    while (!*stop) {
        nanosleep(&pause, nullptr);
        if (flock(bus_lock, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
            return true;
    }
    return true;
}
