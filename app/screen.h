// The status screen, one phase a cycle: the wired address and the
// temperature, then the wireless address and the temperature.
#pragma once

#include <cstdint>

// The screen of this phase (0 wired, 1 wireless) from the three text
// buffers, after the panel's care of this cycle, drawn and sent in one
// frame; then *phase is the other phase.
void screen_step(uint8_t *phase);
