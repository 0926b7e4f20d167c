// The node whose lock says which monitor drives the panel: the real bus's
// device node, or for a simulated board a path of the simulated world, so
// that a simulated monitor neither holds the real bus nor is kept off by it.
#pragma once

// The node of bus N is this prefix and N.
extern const char BUS_LOCK_PREFIX[];
// Bus 1's.
extern const char BUS_LOCK_PATH[];
