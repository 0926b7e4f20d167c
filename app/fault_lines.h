// The configuration's fault lines as the running monitor says them: held
// until the fan is driven, so that a console that takes nothing (a stalled
// journal) cannot keep the fan waiting, and only the first few, so that a
// file of thousands of faults does not flood the journal past its rate
// limit and cost the cycle lines.
#pragma once

#include <cstddef>
#include <cstdio>

// Lines said before the one that counts the rest.
static const size_t FAULT_LINES_SHOWN = 10;

// The stream the faults are written to, holding nothing yet.
FILE *fault_lines_hold(void);
// What it holds, said on out: its first FAULT_LINES_SHOWN lines, then how
// many more there were in path; the stream holds nothing after.
void fault_lines_say(FILE *out, const char *path);
