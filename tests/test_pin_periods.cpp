// The guests' fan pin figures: a loaded host's stalls of the emulated CPU
// and lgpio's catch-up after them must not move them, and a signal that is
// off must still read as off.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cases.h"
#include "pin_periods.h"

namespace {

struct Stall {
    double at, length;
};

// lgpio's PWM as the guest sets it: the edges on an absolute schedule over
// SECONDS; an edge due during a stall is set when the stall ends, and the
// edges owed follow 0.1 ms apart until the schedule is met again.
PinFigures run(double hz, double duty, double seconds, const std::vector<Stall> &stalls)
{
    pin_start(0);
    double last = -1;
    for (long k = 0; k / hz < seconds; k++) {
        for (auto [due, level] : {std::pair{k / hz, 1}, std::pair{(k + duty) / hz, 0}}) {
            double t = due;
            for (const Stall &s : stalls)
                if (t >= s.at && t < s.at + s.length)
                    t = s.at + s.length;
            t = std::max(t, last + 1e-4);
            pin_set(t, level);
            last = t;
        }
    }
    return pin_result();
}

struct Case {
    const char *name;
    double hz, duty;
    std::vector<Stall> stalls;
    double want_hz, want_duty;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Three stalls of 0.3 to 0.36 s owe about 100 of the 200 periods: the
// catch-up alone is half the window, as seen on a loaded 2-core host.
const std::vector<Stall> LOADED{{0.2, 0.36}, {0.7, 0.36}, {1.2, 0.3}};

const Case SIGNALS[] = {
    {"steady", 100, 0.40, {}, 100, 40},
    {"stalled", 100, 0.40, LOADED, 100, 40},
    {"stalled at 90 %", 100, 0.90, LOADED, 100, 90},
    {"one short stall", 100, 0.75, {{1.0, 0.05}}, 100, 75},
    {"half the frequency", 50, 0.50, {}, 50, 50},
    {"half the frequency, stalled", 50, 0.50, LOADED, 50, 50},
    {"twice the frequency", 200, 0.90, {}, 200, 90},
};

class SteadyPeriods : public testing::TestWithParam<Case> {};

TEST_P(SteadyPeriods, GiveTheFigures)
{
    const Case &c = GetParam();
    PinFigures f = run(c.hz, c.duty, 2, c.stalls);
    EXPECT_NEAR(f.freq_hz, c.want_hz, c.want_hz / 100);
    EXPECT_NEAR(f.duty_pct, c.want_duty, 1);
    EXPECT_EQ(f.periods, static_cast<long>(2 * c.hz) - 1);
    EXPECT_GE(f.steady * 4, f.periods);
}

INSTANTIATE_TEST_SUITE_P(PinPeriods, SteadyPeriods, testing::ValuesIn(SIGNALS), cases::ByName());

TEST(PinPeriods, NoSteadySignalReadsAsOff)
{
    // Stalled for most of the window: the catch-up is nearly every period,
    // the steady ones under a quarter, and the figures are far from 100 Hz.
    PinFigures f = run(100, 0.40, 2, {{0.1, 0.8}, {1.0, 0.8}});
    EXPECT_LT(f.steady * 4, f.periods);
    EXPECT_GT(f.freq_hz, 200);
}

TEST(PinPeriods, LineThatStaysPut)
{
    pin_start(1);
    pin_set(0.5, 1);  // setting the level it has is no edge
    PinFigures high = pin_result();
    EXPECT_EQ(high.edges, 0);
    EXPECT_EQ(high.periods, 0);
    EXPECT_EQ(high.duty_pct, 100);
    EXPECT_EQ(high.freq_hz, 0);

    pin_start(-1);
    pin_set(0.1, 0);  // the first value only tells the level
    EXPECT_EQ(pin_result().edges, 0);
    EXPECT_EQ(pin_result().duty_pct, 0);
}

}  // namespace
