// One monitor at a time on a bus: the lock on the bus's node, which is the
// real bus's device node, or for a simulated board a path of the simulated
// world, so that a simulated monitor neither holds the real bus nor is kept
// off by it.
#pragma once

#include <cstdint>

// The node of bus N is this prefix and N.
extern const char BUS_LOCK_PREFIX[];
// The default bus's (1), the one the tests hold.
extern const char BUS_LOCK_PATH[];

enum BusTake {
    BUS_TAKEN,    // locked, or no node the program could drive to lock
    BUS_HELD,     // another process holds the lock
    BUS_MISSING,  // no node (only where the caller waits for one)
    BUS_REFUSED,  // held, and the caller does not wait: it must end
};

// Takes the lock of bus's node for the rest of the process. Without wait, a
// missing node counts as taken and a held lock is refused, with a line on
// standard error. With wait (the service), a held lock or a missing node is
// said on standard error once, and take_the_bus_again tries later.
enum BusTake take_the_bus(int32_t bus, bool wait);
// Tries again after BUS_HELD or BUS_MISSING: BUS_TAKEN says so on standard
// error.
enum BusTake take_the_bus_again(void);
// The process that holds the lock, from the kernel's list of locks; 0 when
// it cannot be told.
long bus_holder(void);
