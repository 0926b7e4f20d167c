// What the simulated board's parts share: the emulated hardware's state
// and the record every lgpio call makes on its way out.
#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "sim.h"

namespace sim {

enum class Kind { FREE, GPIO, I2C, SPI, SERIAL };
struct Handle {
    Kind kind = Kind::FREE;
    int unit = 0;  // chip, I2C address, SPI device * 8 + channel, serial port
};

// A PWM request as lgpio queues it: microseconds high and low, and the
// cycles still to run (-1: until replaced).
struct Pulse {
    float frequency, duty;
    int on, off, cycles;
};

// One line of a chip, as the kernel and lgpio's PWM thread keep it. Its
// level follows gpio-sim: an input takes the pull its claim asks for, and
// a released line falls back to its pull.
struct LineState {
    int owner = -1;                // chip handle holding the line
    const char *holder = nullptr;  // the consumer that holds it outside the program
    bool output = false;
    int flags = 0;
    int pull = 0;
    int value = 0;
    bool pwm = false;
    int queued = 0;
    std::array<Pulse, PWM_QUEUE> queue{};
};
// A chip's lines; its number of lines is the vector's size.
using Chip = std::vector<LineState>;

struct State {
    Config config;
    bool initialised = false;
    std::array<Handle, HANDLE_SLOTS> handles{};
    std::map<int, ChipModel> models;  // every number that opens, links included
    std::map<int, Chip> chips;        // the chips themselves, by their own number
    std::vector<Event> events;
    Counters counters;
    std::deque<uint8_t> serial_input;
    double time = 0;
    double clock_start = 0;  // the wall clock at time 0
    long sleeps = 0;
    long i2c_writes_left = -1;  // writes before every one fails; -1: no end
    FILE *trace = nullptr;
};

// One instance for the whole process, shared by every part of the board.
[[gnu::always_inline]] inline State &state()
{
    static State s;
    return s;
}

void init_from_env(State &s);

[[gnu::always_inline]] inline State &ready()
{
    State &s = state();
    if (!s.initialised) [[unlikely]]
        init_from_env(s);
    return s;
}

// One call as it happened, on the stack: an Event (and its allocations) is
// made of it only when the call is kept or traced, so a program running on
// the simulated board pays nothing for either.
struct CallArgs {
    Call call;
    double args[6];
    int nargs;
    int result;
    const void *data = nullptr;
    size_t size = 0;
    const char *text = nullptr;
    double value = 0;
};

void keep(State &s, const CallArgs &c);

[[gnu::always_inline]] inline int record(State &s, const CallArgs &c)
{
    s.counters.calls[static_cast<int>(c.call)]++;
    if (s.trace || s.config.record) [[unlikely]]
        keep(s, c);
    return c.result;
}

// The trace file named in the settings, opened for a run and closed at the next.
void open_trace(State &s);
void close_trace(State &s);
void write_summary();
// Ends a stepped or counted run: output and trace flushed, the summary
// written, and no destructors run.
[[noreturn]] void end_process();

}  // namespace sim
