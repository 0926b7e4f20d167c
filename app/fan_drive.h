// What drives the fan, as [fan] driver says: started once, then given the
// duty every cycle, with the fan's speed where a hwmon device reads it.
#pragma once

#include <cstdint>

#include "config.h"

void fan_drive_start(const struct fan_settings *f);
// The duty chosen this cycle (before the kick): printed, applied, and the
// speed read and watched.
void fan_drive_step(const struct fan_settings *f, uint32_t chosen);
