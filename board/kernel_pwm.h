// The kernel's hardware PWM channel of the fan's pin, through sysfs: the
// chip found by the device behind it and its device-tree node, never by its
// number, which moves between kernels.
#pragma once

#include <cstddef>
#include <cstdint>

// A channel's state as sysfs shows it.
struct PwmState {
    uint64_t period;  // ns
    uint64_t duty;    // ns
    bool enabled;
    bool inversed;
};

// One write of the plan: the channel's file and its value.
struct PwmWrite {
    const char *file;  // "period", "duty_cycle", "enable" or "polarity"
    uint64_t value;    // polarity: 0 "normal"
};
static const size_t PWM_PLAN_MAX = 5;

// The writes that take the channel from now to want (enabled, normal
// polarity) in an order the kernel accepts at every step: while enabled,
// the duty may never exceed the period, and the polarity changes only
// while disabled. Returns their number.
size_t kernel_pwm_plan(const PwmState *now, uint64_t period, uint64_t duty, PwmWrite *out);

// Whether the device tree routes `pin` to a PWM chip's channel: the pin is
// then the PWM's, not a GPIO. The chip, as "pwmchip0 (fe20c000.pwm)", into
// chip.
bool kernel_pwm_routed(int32_t pin, char *chip, size_t size);

// Finds the channel that drives `pin`, exports it and starts it at
// `frequency` with the duty 0; one start line says what was found or, when
// nothing can be driven, what to add to config.txt or set. 0, or -1.
int32_t kernel_pwm_start(int32_t pin, float frequency);
// The duty in percent (0 to 100): 0, or -errno (-ENODEV when no channel
// was started).
int32_t kernel_pwm_set(uint32_t duty);
