#include "panel_care.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "board_io.h"
#include "lgpio_api.h"
#include "oled_087.h"

static const int MINUTES_PER_DAY = 24 * 60;

// The shift's positions, one step apart, around the place the screen is
// drawn at: each edge of the text spends as long on either side of its
// home as on it.
static const int8_t SHIFT_STEPS[][2] = {
    {0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1},
};
static const int64_t SHIFT_POSITIONS = sizeof SHIFT_STEPS / sizeof SHIFT_STEPS[0];

// Inside the dark (or dim) hours at present.
static bool resting = false;

// The local minute of the day, taken once in each minute of the clock:
// converting to local time every cycle would cost more than the rest of
// the panel's care. Zones are whole minutes off UTC, so one clock minute
// is one local minute.
static int64_t local_minute_at = INT64_MIN;  // the clock's minute it was taken in
static int local_minute = 0;

static bool has_rest(const struct PanelSettings *p)
{
    return p->off_from >= 0 && p->off_from < MINUTES_PER_DAY && p->off_to >= 0 &&
           p->off_to < MINUTES_PER_DAY && p->off_from != p->off_to;
}

// From off_from up to, not including, off_to; past midnight when off_to is
// the earlier minute.
static bool in_rest(const struct PanelSettings *p, int minute)
{
    if (p->off_from < p->off_to)
        return minute >= p->off_from && minute < p->off_to;
    return minute >= p->off_from || minute < p->off_to;
}

static void rest(const struct PanelSettings *p, bool on)
{
    resting = on;
    if (p->off_contrast < 0)
        oled_power(!on);
    else
        oled_set_contrast(on ? p->off_contrast : -1);
}

// The system's time zone as last read: /etc/localtime's identity, looked
// at once a minute, so that a zone changed while the program runs (by
// timedatectl, say) moves the hours within a minute. The C library reads
// the zone only once unless told; telling it only on a change keeps it
// from allocating again each time.
static int64_t zone_looked_at = -1;
static struct stat zone_file = {};
static bool zone_file_seen = false;

static void follow_the_zone(int64_t minute)
{
    if (minute == zone_looked_at)
        return;
    zone_looked_at = minute;
    // TZ, where set, is the zone, whatever the file says.
    if (getenv("TZ") != nullptr)
        return;
    struct stat st = {};
    bool seen = stat("/etc/localtime", &st) == 0;
    if (seen == zone_file_seen && st.st_dev == zone_file.st_dev && st.st_ino == zone_file.st_ino &&
        st.st_mtim.tv_sec == zone_file.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == zone_file.st_mtim.tv_nsec)
        return;
    zone_file = st;
    zone_file_seen = seen;
    tzset();
}

// The wall clock through lgpio, so that the simulated board's clock, which
// its sleeps advance, drives it in the tests; local time by the process's
// time zone.
static void follow_the_clock(const struct PanelSettings *p)
{
    double now = lguTime();
    time_t t = static_cast<time_t>(now);
    if (p->shift_minutes != 0) {
        int64_t step = static_cast<int64_t>(t) / 60 / p->shift_minutes;
        int64_t i = ((step % SHIFT_POSITIONS) + SHIFT_POSITIONS) % SHIFT_POSITIONS;
        oled_set_shift(SHIFT_STEPS[i][0], SHIFT_STEPS[i][1]);
    }
    if (has_rest(p)) {
        int64_t clock_minute = static_cast<int64_t>(t) / 60;
        follow_the_zone(clock_minute);
        if (clock_minute != local_minute_at) {
            struct tm local;
            if (localtime_r(&t, &local) == nullptr)
                return;
            local_minute_at = clock_minute;
            local_minute = local.tm_hour * 60 + local.tm_min;
        }
        bool due = in_rest(p, local_minute);
        if (due != resting)
            rest(p, due);
    }
}

// Neither care asked for: no clock is read, and the cycle makes no call
// for the panel's care.
static bool cares(const struct PanelSettings *p)
{
    return p->shift_minutes != 0 || has_rest(p);
}

void panel_start(const struct PanelSettings *p)
{
    lg_i2c_use_bus(p->bus);
    oled_fit(p->address, p->contrast, p->rotation == 180);
    oled_set_shift(0, 0);
    oled_set_link(static_cast<OledLink>(p->link));
    resting = false;
    Oled_Init();
    Oled_clear();
    // Started in the dark hours, it goes dark before the first frame.
    if (cares(p))
        follow_the_clock(p);
}

void panel_cycle(const struct PanelSettings *p)
{
    if (cares(p))
        follow_the_clock(p);
}

void panel_refit(const struct PanelSettings *was, const struct PanelSettings *p)
{
    // The rest ends as the old hours began it, so that the new ones start
    // from a lit panel at its own contrast.
    if (resting)
        rest(was, false);
    oled_fit(p->address, p->contrast, p->rotation == 180);
    oled_set_shift(0, 0);
    oled_set_link(static_cast<OledLink>(p->link));
    if (cares(p))
        follow_the_clock(p);
}
