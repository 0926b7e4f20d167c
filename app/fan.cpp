// The fan's duty from the temperature: the curve's step, held by the
// hysteresis on the way down, and the kick that gets a stopped fan turning.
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

static bool started = false;
static size_t step_now = 0;

// Up as soon as t reaches a step; down only once t is the hysteresis below
// the step it is on. With no hysteresis both are the curve itself.
uint32_t fan_curve_duty(const struct fan_settings *f, float t)
{
    size_t up = step_of(f, t);
    size_t down = step_of(f, t + f->hysteresis);
    if (!started || up > step_now)
        step_now = up;
    else if (down < step_now)
        step_now = down;
    started = true;
    return f->steps[step_now].duty;
}

void fan_curve_forget(void)
{
    started = false;
    step_now = 0;
}

// Start-up leaves the fan at 0 %.
static uint32_t chosen_before = 0;
static uint32_t kick_left = 0;

// A fan rising from below kick_below to a duty under the kick's runs at the
// kick's duty for kick_seconds cycles first.
uint32_t fan_output_duty(const struct fan_settings *f, uint32_t chosen)
{
    if (chosen == 0)
        kick_left = 0;
    else if (chosen < f->kick_duty && chosen > chosen_before && chosen_before < f->kick_below)
        kick_left = f->kick_seconds;
    chosen_before = chosen;
    if (kick_left == 0)
        return chosen;
    kick_left--;
    return f->kick_duty;
}
