// The service manager's notification socket ($NOTIFY_SOCKET): readiness, a
// reload's start and end, one status line and the watchdog's pings. Without
// the variable nothing is sent, and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the environment and opens the socket; called once, before the cycle.
void notify_open(void);
// Whether a service manager listens: it also makes SIGHUP a reload.
bool notify_listens(void);

// READY=1: the monitor runs (after the start, and after each reload).
void notify_ready(void);
// RELOADING=1 with the monotonic clock, as newer managers want it.
void notify_reloading(void);
// STATUS=text, sent only when it differs from the last one sent.
void notify_status(const char *text);
// Called once a cycle: WATCHDOG=1 every few cycles, often enough for the
// manager's WATCHDOG_USEC, when it asked for pings.
void notify_cycle(void);

// What the status line says, each part as the program knows it.
enum PanelState { PANEL_LIT, PANEL_HELD, PANEL_MISSING };
struct StatusFacts {
    int config_faults;
    const char *config_path;
    bool fan_ok;      // false: no chip for the pin
    bool fan_driven;  // false: left to another, or to no one
    bool temp_known;  // false: no reading, and the fan runs full
    float temp;
    uint32_t duty;
    enum PanelState panel;
    int bus;
    uint8_t address;
    long holder;  // the lock holder's PID; 0 when not known
};
// Room for every part at once.
static const size_t STATUS_SIZE = 256;

// One short line: what is wrong first, then what is known.
void status_text(char *out, size_t size, const struct StatusFacts *f);
