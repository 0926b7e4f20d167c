// A fan as the kernel's hwmon class shows it: its speed (fan1_input) and,
// for a kernel fan driver, the duty it sets (pwm1, 0 to 255).
#pragma once

#include <cstddef>
#include <cstdint>

// Finds the hwmon device named `name`, or (name empty) the first of the
// kernel's fan drivers' (pwm-fan's "pwmfan", gpio-fan's "gpio_fan"),
// lowest number first. Its directory name ("hwmon2") into found; false
// when there is none.
bool hwmon_fan_find(const char *name, char *found, size_t size);
// The found fan's fan1_input in RPM, or -errno (-ENODEV: none found,
// -ENOENT: it reads no speed).
int32_t hwmon_fan_rpm(void);
// The found fan's pwm1, or -errno.
int32_t hwmon_fan_pwm(void);
