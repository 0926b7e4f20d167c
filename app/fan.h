// The fan: the duty the curve gives the temperature, held by the hysteresis
// on the way down, and the duty on the pin, which a kick raises for a while
// so that a stopped fan gets turning. The module remembers the cycles
// before; it starts from the fan's standstill at start-up.
#pragma once

#include <cstdint>

struct fan_settings;

// The curve's duty at t: up as soon as t reaches a step, down only once t
// is the hysteresis below the step the fan is on.
uint32_t fan_curve_duty(const struct fan_settings *f, float t);
// The duty on the pin for the curve's duty: the kick's duty for
// kick_seconds cycles when the fan rises from below kick_below to a duty
// under the kick's, else the curve's.
uint32_t fan_pin_duty(const struct fan_settings *f, uint32_t curve);
// Back to the standstill of start-up, as if no cycle had run.
void fan_reset(void);

// Start-up's fan output: the chip chosen, the pin claimed as an output and
// held at 0 % (1000 Hz) until the first cycle.
void fan_start(const struct fan_settings *f);
// The fan step: the duty on the pin for the curve's duty, printed as the
// "speed:" line and applied.
void fan_step(const struct fan_settings *f, uint32_t curve);
