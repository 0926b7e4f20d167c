// The fan's duty from the temperature: the curve's step, held by the
// hysteresis on the way down, and the kick that gets a stopped fan turning.
#include "fan.h"

#include <cstddef>
#include <cstdio>

#include "board_io.h"
#include "config.h"

// The step the curve gives t: the last whose temperature t reaches. Tested
// as "t below the next step", so that every comparison is the one the fixed
// curve made.
static size_t step_of(const struct fan_settings *f, float t)
{
    size_t i = 0;
    for (size_t j = 1; j < f->step_count; j++) {
        if (t < f->steps[j].from)
            break;
        i = j;
    }
    return i;
}

// Start-up's standstill: the lowest step, from which the first t rises to
// its own, and the pin at 0 % as start-up left it.
static size_t step_now = 0;
static uint32_t curve_before = 0;
static uint32_t kick_left = 0;

void fan_reset(void)
{
    step_now = 0;
    curve_before = 0;
    kick_left = 0;
}

uint32_t fan_curve_duty(const struct fan_settings *f, float t)
{
    size_t up = step_of(f, t);
    size_t down = step_of(f, t + f->hysteresis);
    if (up > step_now)
        step_now = up;
    else if (down < step_now)
        step_now = down;
    return f->steps[step_now].duty;
}

uint32_t fan_pin_duty(const struct fan_settings *f, uint32_t curve)
{
    if (curve == 0)
        kick_left = 0;
    else if (curve < f->kick_duty && curve > curve_before && curve_before < f->kick_below)
        kick_left = f->kick_seconds;
    curve_before = curve;
    if (kick_left == 0)
        return curve;
    kick_left--;
    return f->kick_duty;
}

void fan_start(const struct fan_settings *f)
{
    Lgpio_use_chip(f->chip);
    Lgpio_export(f->pin);
    Lgpio_set_pinmode(f->pin, 1);
    LG_PWM(f->pin, 1000.0f, 0.0f);
}

// The duty on the pin, which a kick may raise for a while, is the one shown.
void fan_step(const struct fan_settings *f, uint32_t curve)
{
    uint32_t duty = fan_pin_duty(f, curve);
    printf("speed:%u %%\n", static_cast<unsigned>(duty));
    LG_PWM(f->pin, f->frequency, static_cast<float>(duty));
}
