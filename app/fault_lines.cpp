#include "fault_lines.h"

#include <sys/types.h>

// Room for the lines shown, each at most a configuration line with its
// path and reason; a line that does not fit counts among the rest.
static char held[16384];
static size_t used = 0;
static size_t kept_end = 0;  // the end of the last whole line kept
static size_t kept = 0, seen = 0;
static bool room = true;
static FILE *stream = nullptr;

static ssize_t hold_bytes(void *, const char *buf, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        if (room && kept < FAULT_LINES_SHOWN) {
            if (used < sizeof held)
                held[used++] = buf[i];
            else
                room = false;
        }
        if (buf[i] != '\n')
            continue;
        seen++;
        if (room && kept < FAULT_LINES_SHOWN) {
            kept++;
            kept_end = used;
        }
    }
    return static_cast<ssize_t>(size);
}

static void forget(void)
{
    used = kept_end = kept = seen = 0;
    room = true;
}

FILE *fault_lines_hold(void)
{
    if (stream == nullptr) {
        static const cookie_io_functions_t io = {nullptr, hold_bytes, nullptr, nullptr};
        stream = fopencookie(nullptr, "w", io);
        // Unbuffered: each line is held as it is written, with no buffer of
        // the stream's own to allocate.
        if (stream != nullptr)
            setvbuf(stream, nullptr, _IONBF, 0);
    }
    forget();
    // No stream: the lines go out as they come.
    return stream != nullptr ? stream : stderr;
}

void fault_lines_say(FILE *out, const char *path)
{
    fwrite(held, 1, kept_end, out);
    if (seen > kept)
        fprintf(out,
                "oled-fan-monitor: %s: %zu more fault%s, not shown (oled-fan-monitor "
                "--check-config %s lists them all)\n",
                path, seen - kept, seen - kept == 1 ? "" : "s", path);
    forget();
}
