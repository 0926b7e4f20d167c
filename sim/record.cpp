// The record of calls: the events tests read, the trace, the summary.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "board_state.h"

namespace sim {

// Turns one call into an Event that owns copies of the arguments, data and text, so the caller's
// buffers may go away afterwards. A null text becomes an empty string.
[[gnu::noinline]] void keep(State &s, const CallArgs &c)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(c.data);
    Event e{c.call,
            std::vector<double>(c.args, c.args + c.nargs),
            std::vector<uint8_t>(bytes, bytes + c.size),
            c.text ? c.text : "",
            c.result,
            s.time,
            c.value};
    // The trace line has to be formatted before the event is moved into the list below.
    if (s.trace) {
        std::string line = format_event(e);
        line += '\n';
        fwrite(line.data(), 1, line.size(), s.trace);
    }
    if (s.config.record)
        s.events.push_back(std::move(e));
}

void open_trace(State &s)
{
    if (s.config.trace_path.empty())
        return;
    s.trace = fopen(s.config.trace_path.c_str(), "we");
    if (!s.trace)
        throw std::runtime_error("cannot write trace " + s.config.trace_path);
    // Must come before the first write to the stream. Lines gather in a 64 KiB buffer and reach
    // the file when it fills or is flushed or closed.
    setvbuf(s.trace, nullptr, _IOFBF, 1 << 16);
}

void close_trace(State &s)
{
    if (s.trace) {
        fclose(s.trace);
        // With the pointer null, keep() stops tracing and a second close does nothing.
        s.trace = nullptr;
    }
}

void end_process()
{
    State &s = state();
    // _exit() runs no destructors or exit handlers and flushes no streams, so buffered output has
    // to be pushed out by hand first.
    fflush(stdout);
    if (s.trace)
        fflush(s.trace);
    write_summary();
    _exit(0);
}

void write_summary()
{
    State &s = state();
    if (s.config.summary_path.empty())
        return;
    FILE *f = fopen(s.config.summary_path.c_str(), "we");
    if (!f)
        return;
    // The number of a Call is the index into both the counters and CALL_NAMES, so their orders
    // must agree.
    for (int i = 0; i < CALL_KINDS; i++)
        fprintf(f, "%s %ld\n", call_name(static_cast<Call>(i)), s.counters.calls[i]);
    fprintf(f, "frames %ld\n", s.counters.frames);
    fclose(f);
}

const char *call_name(Call c)
{
    return CALL_NAMES[static_cast<int>(c)];
}

// Builds one line from the call name, arguments, quoted text, bytes in hex, result and time,
// leaving out empty parts: NAME 1 0.5 "abc" [00 ae] = 0 @1.250. Time shows its value instead of
// the result, and Sleep shows neither.
std::string format_event(const Event &e)
{
    std::string s = call_name(e.call);
    char buf[64];
    for (double a : e.args) {
        snprintf(buf, sizeof buf, " %.9g", a);
        s += buf;
    }
    if (!e.text.empty())
        s += " \"" + e.text + "\"";
    if (!e.data.empty()) {
        s += " [";
        for (size_t i = 0; i < e.data.size(); i++) {
            snprintf(buf, sizeof buf, i ? " %02x" : "%02x", e.data[i]);
            s += buf;
        }
        s += "]";
    }
    if (e.call == Call::Time) {
        snprintf(buf, sizeof buf, " = %.3f", e.value);
        s += buf;
    } else if (e.call != Call::Sleep) {
        snprintf(buf, sizeof buf, " = %d", e.result);
        s += buf;
    }
    snprintf(buf, sizeof buf, " @%.3f", e.t);
    s += buf;
    return s;
}

const std::vector<Event> &events()
{
    return ready().events;
}
void clear_events()
{
    ready().events.clear();
}
const Counters &counters()
{
    return ready().counters;
}

// Returns copies in recorded order, which outlast clear_events(), unlike the live list behind
// events().
std::vector<Event> events_of(Call c)
{
    std::vector<Event> out;
    for (const Event &e : events())
        if (e.call == c)
            out.push_back(e);
    return out;
}

}  // namespace sim
