// The process around the cycle: its standard descriptors, the signals that
// stop it, and a console that never holds the cycle up.
#pragma once

#include <csignal>

// Set by a stop signal (catch_stop_signals); the cycle under way is
// finished first.
extern volatile sig_atomic_t stop_requested;

// Descriptors 0 to 2 that are closed are opened on /dev/null, so that no
// file the program opens later takes one of their numbers.
void hold_standard_descriptors(void);
// Set by SIGHUP where it reloads (catch_stop_signals); read at the next
// cycle's start.
extern volatile sig_atomic_t reload_requested;

// Every signal whose default ends the program sets stop_requested instead,
// unless it was ignored at start; SIGXFSZ is ignored. With hup_reloads,
// SIGHUP sets reload_requested instead.
void catch_stop_signals(bool hup_reloads);
// Standard output and error go out as UTF-8 text, whatever bytes a line
// carries (a key of a Latin-1 file, a chip's label).
void console_as_text(void);
// Writes to standard output never block: a line the console cannot take
// now is refused, and the shell's terminal or pipe keeps its own flags.
void console_never_blocks(void);
// After a refused write, nothing of the line stays buffered and the error
// is cleared, so the next line goes out whole.
void drop_refused_lines(void);
