// The fan: the duty the curve gives the temperature, held by the hysteresis
// on the way down, and the duty on the pin, which a kick raises for a while
// so that a stopped fan gets turning. The module remembers the cycles
// before; it starts from the fan's standstill at start-up.
#pragma once

#include <cstdint>

struct FanSettings;

// The curve's duty at t: up as soon as t reaches a step, down only once t
// is the hysteresis below the step the fan is on.
uint32_t fan_curve_duty(const struct FanSettings *f, float t);
// The duty while the temperature is unknown.
static const uint32_t FAN_FULL_DUTY = 100;
// The duty on the pin for the curve's duty: for kick_seconds cycles after
// the fan rises from below kick_below to a duty under the kick's, the
// higher of the kick's and the curve's; else the curve's.
uint32_t fan_pin_duty(const struct FanSettings *f, uint32_t curve);
// A fan that reads 0 RPM this many cycles in a row under a duty that
// turns it has stalled.
static const uint32_t FAN_STALL_SECONDS = 5;
enum class FanStall { SAME, STALLED, TURNS_AGAIN };
// Watches the speed read (rpm; negative: no reading) under the duty on the
// fan, which should turn it from kick_below (the least it starts from) up:
// Stalled once it has stood FAN_STALL_SECONDS cycles, Turns_again at the
// first turn after that.
FanStall fan_stall_watch(const struct FanSettings *f, uint32_t duty, int32_t rpm);
// Back to the standstill of start-up, as if no cycle had run.
void fan_reset(void);
// The curve from its lowest step again, for a curve that may have other
// steps now; the pin's duty and its kick go on as they are.
void fan_restart_curve(void);

// Start-up's fan output, as [fan] driver says (fan_drive.cpp). With lgpio:
// the chip chosen, the pin claimed as an output and held at 0 % (1000 Hz)
// until the first cycle, unless another holds the pin or the device tree
// gives it to the PWM, when one line says so and the fan is left alone.
// With kernel-pwm: the channel found, exported and started at 0 %. With
// kernel: the kernel fan's hwmon device found. With none: nothing.
void fan_start(const struct FanSettings *f);
// After fan_start: false where lgpio found no chip for the pin; and whether
// the program drives the fan at all.
bool fan_chip_found(void);
bool fan_driven(void);
// A pin that another held at the start claimed again (a monitor that held
// the bus may have held it): driven from the next step once it is free.
void fan_take_back(const struct FanSettings *f);
// The fan step: the duty on the pin for the curve's duty, printed as the
// "speed:" line and applied, its "pwm:" line; with a hwmon device that
// reads the fan, its "rpm:" line and a stall's.
void fan_step(const struct FanSettings *f, uint32_t curve);
