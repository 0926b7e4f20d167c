// The status screen as the running program puts it on the emulated panel,
// cycle by cycle, against golden pictures (see golden.h to regenerate).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cases.h"
#include "golden.h"
#include "harness.h"
#include "png_io.h"

namespace {

using namespace harness::names;

// A picture to check after one cycle of a case. Shots need not cover every cycle: the last case
// runs three and looks only at the third.
struct Shot {
    int cycle;  // 1 = the first
    const char *golden;
    const char *doc = nullptr;  // the same picture in docs/
};

struct Case {
    const char *name;
    std::string setup;
    // One World per cycle, in order; the length is also the number of cycles the run must report
    // as done.
    std::vector<World> cycles;
    std::vector<Shot> shots;
};

const std::string WIRED_ONLY = harness::veth_pair("eth0", "192.168.1.20/24", "peer0", "");

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case SCREENS[] = {
    {"wired screen, then the wireless one without an address",
     WIRED_ONLY,
     {temp("48312\n"), temp("48312\n")},
     {{1, "screen-wired", "panel.png"}, {2, "screen-wireless-none"}}},
    {"a 15-character address, then a shorter one",
     harness::veth_pair("eth0", "192.168.100.200/24", "peer0", ""),
     {temp("48312\n"), temp("48312\n"),
      temp("48312\n", "ip addr flush dev eth0 && ip addr add 10.0.0.1/8 dev eth0")},
     {{1, "screen-long-address"},
      {2, "screen-wireless-after-long"},
      {3, "screen-short-after-long"}}},
    {"the temperature falls from 100.00 to 99.99",
     WIRED_ONLY,
     {temp("100000\n"), temp("99990\n")},
     {{1, "screen-temp-100"}, {2, "screen-temp-99-after-100"}}},
    // The longest reading there is, then a short one over it.
    {"the temperature from its longest text to a short one",
     WIRED_ONLY,
     {temp("-99999999999\n"), warm()},
     {{1, "screen-temp-longest"}, {2, "screen-temp-short-after-longest"}}},
    {"the thermal file is missing", WIRED_ONLY, {World{}}, {{1, "screen-thermal-missing"}}},
    {"the wired address disappears",
     WIRED_ONLY,
     {temp("48312\n"), temp("48312\n"), temp("48312\n", "ip addr flush dev eth0")},
     {{3, "screen-address-gone"}}},
};

class Golden : public testing::TestWithParam<Case> {};

// The case's pictures, through the link this file sets (none: the default).
void shows_its_shots(const Case &c, const std::optional<std::string> &config)
{
    Scenario sc;
    sc.setup = c.setup;
    sc.cycles = c.cycles;
    sc.png = true;
    sc.config = config;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(c.cycles.size()));
    for (const Shot &s : c.shots) {
        SCOPED_TRACE(s.golden);
        const sim::Image picture = sim::read_png(r.pngs.at(size_t(s.cycle - 1)));
        golden::expect_matches(picture, s.golden);
        if (s.doc)
            golden::expect_doc_matches(picture, s.doc);
    }
}

TEST_P(Golden, CycleByCycle)
{
    REQUIRE_NAMESPACES();
    shows_its_shots(GetParam(), std::nullopt);
}

// The same pictures where each frame sends only what changed.
TEST_P(Golden, CycleByCycleThroughTheCompactLink)
{
    REQUIRE_NAMESPACES();
    shows_its_shots(GetParam(), "[panel]\nlink = compact\n");
}

INSTANTIATE_TEST_SUITE_P(Screen, Golden, testing::ValuesIn(SCREENS), cases::ByName());

}  // namespace
