/* The guests' fan pin checks: the values set on one GPIO line over a
 * window, in the order they were set, worked into a frequency and a duty.
 * C, for the small static tools built for each guest; the unit tests include
 * it too.
 *
 * Each whole period, from one rising edge to the next, gives a length and a
 * duty, and their medians stand. lgpio keeps its PWM on an absolute
 * schedule: after the host stalls the emulated CPU, the pulses it owes come
 * back to back until it is on time again. The window's mean period (its
 * span over its periods) holds through that while single periods stretch
 * (the stall) or shrink to almost nothing (the catch-up), and on a loaded
 * host those can be half of a window's periods. So the medians are taken
 * over the steady periods, those within half the mean period of it; where
 * fewer than a quarter are steady there is no steady signal to speak of, and
 * the medians of all periods stand (and fail the check). */
#ifndef OFM_PIN_PERIODS_H
#define OFM_PIN_PERIODS_H

#include <stdio.h>
#include <stdlib.h>

enum { PIN_MAX_PERIODS = 100000 };

struct PinFigures {
    double freq_hz, duty_pct;
    long edges, periods, steady;
};

static double pin_period[PIN_MAX_PERIODS], pin_duty[PIN_MAX_PERIODS];
static double pin_rise, pin_fall, pin_first_rise;
static long pin_edges, pin_n;
static int pin_level;

/* LEVEL: the line's level before the window, -1 where the first value set
 * only tells it. */
static inline void pin_start(int level)
{
    pin_rise = pin_fall = pin_first_rise = -1;
    pin_edges = pin_n = 0;
    pin_level = level;
}

/* A value set on the line at T seconds. */
static inline void pin_set(double t, int level)
{
    level = level != 0;
    if (pin_level >= 0 && level != pin_level) {
        pin_edges++;
        if (!level) {
            pin_fall = t;
        } else {
            if (pin_rise >= 0 && pin_fall > pin_rise && pin_n < PIN_MAX_PERIODS) {
                pin_period[pin_n] = t - pin_rise;
                pin_duty[pin_n] = (pin_fall - pin_rise) / (t - pin_rise);
                pin_n++;
            }
            if (pin_first_rise < 0)
                pin_first_rise = t;
            pin_rise = t;
        }
    }
    pin_level = level;
}

static inline int pin_by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static inline struct PinFigures pin_result(void)
{
    static double period[PIN_MAX_PERIODS], duty[PIN_MAX_PERIODS];
    struct PinFigures f = {0, 0, pin_edges, pin_n, 0};
    if (pin_n == 0) {
        /* No whole period: the line stayed where it was. */
        f.duty_pct = pin_level > 0 ? 100.0 : 0.0;
        return f;
    }
    double mean = (pin_rise - pin_first_rise) / (double)pin_n;
    long k = 0;
    for (long i = 0; i < pin_n; i++) {
        if (pin_period[i] >= mean / 2 && pin_period[i] <= mean * 3 / 2) {
            period[k] = pin_period[i];
            duty[k] = pin_duty[i];
            k++;
        }
    }
    f.steady = k;
    if (k * 4 < pin_n) {
        for (k = 0; k < pin_n; k++) {
            period[k] = pin_period[k];
            duty[k] = pin_duty[k];
        }
    }
    qsort(period, (size_t)k, sizeof period[0], pin_by_value);
    qsort(duty, (size_t)k, sizeof duty[0], pin_by_value);
    f.freq_hz = 1 / period[k / 2];
    f.duty_pct = 100 * duty[k / 2];
    return f;
}

static inline void pin_print(struct PinFigures f)
{
    printf("freq_hz=%.1f duty_pct=%.1f edges=%ld periods=%ld steady=%ld\n", f.freq_hz, f.duty_pct,
           f.edges, f.periods, f.steady);
}

#endif
