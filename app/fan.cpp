// The fan's duty from the temperature: the curve's step, held by the
// hysteresis on the way down, and the kick that gets a stopped fan turning;
// and the watch on its speed. What drives it is fan_drive.cpp's.
#include "fan.h"

#include <cstddef>

#include "config.h"

// The step the curve gives t: the last whose temperature t reaches. Tested
// as "t below the next step", so that every comparison is the one the fixed
// curve made.
static size_t step_of(const struct FanSettings *f, float t)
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
// Cycles the fan has read 0 RPM under a duty that turns it, and whether
// the stall has been said.
static uint32_t still_for = 0;
static bool stalled = false;

void fan_restart_curve(void)
{
    step_now = 0;
}

void fan_reset(void)
{
    step_now = 0;
    curve_before = 0;
    kick_left = 0;
    still_for = 0;
    stalled = false;
}

uint32_t fan_curve_duty(const struct FanSettings *f, float t)
{
    size_t up = step_of(f, t);
    size_t down = step_of(f, t + f->hysteresis);
    if (up > step_now)
        step_now = up;
    else if (down < step_now)
        step_now = down;
    return f->steps[step_now].duty;
}

uint32_t fan_pin_duty(const struct FanSettings *f, uint32_t curve)
{
    if (curve == 0)
        kick_left = 0;
    else if (curve < f->kick_duty && curve > curve_before && curve_before < f->kick_below)
        kick_left = f->kick_seconds;
    curve_before = curve;
    if (kick_left == 0)
        return curve;
    kick_left--;
    // A kick only adds: it never holds the fan below what the curve asks.
    return curve > f->kick_duty ? curve : f->kick_duty;
}

FanStall fan_stall_watch(const struct FanSettings *f, uint32_t duty, int32_t rpm)
{
    if (rpm < 0)
        return FanStall::SAME;
    if (rpm > 0) {
        still_for = 0;
        if (!stalled)
            return FanStall::SAME;
        stalled = false;
        return FanStall::TURNS_AGAIN;
    }
    // Standing still under a duty too low to start it (kick_below is 1 at
    // least: 0 % among them) is no stall.
    if (duty < f->kick_below) {
        still_for = 0;
        return FanStall::SAME;
    }
    if (stalled || ++still_for < FAN_STALL_SECONDS)
        return FanStall::SAME;
    stalled = true;
    return FanStall::STALLED;
}
