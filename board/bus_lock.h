// One monitor at a time on a bus: the lock on the bus's node, which is the
// real bus's device node, or for a simulated board a path of the simulated
// world, so that a simulated monitor neither holds the real bus nor is kept
// off by it.
#pragma once

#include <csignal>
#include <cstdint>

// The node of bus N is this prefix and N.
extern const char BUS_LOCK_PREFIX[];
// Bus 1's.
extern const char BUS_LOCK_PATH[];

// Takes the lock of bus's node for the rest of the process. True: taken, or
// there is no node the program could drive to lock, or *stop was set while
// it waited. False: another monitor holds it and wait is false; the line
// that says so is on standard error. With wait, a held lock is said on
// standard error once and waited for until it is free or *stop is set.
bool take_the_bus(int32_t bus, bool wait, const volatile sig_atomic_t *stop);
