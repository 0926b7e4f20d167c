// The panel's settings through the whole program, as a user sets them in
// /etc/oled-fan-monitor.conf (the run's own /etc): one file text a case,
// with the golden pictures and the bus bytes each must give. CMake builds
// them only where the configuration parser (app/config.h) is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "cases.h"
#include "golden.h"
#include "harness.h"
#include "png_io.h"
#include "wire_counts.h"

namespace {

using namespace harness::names;

// Central European Time, and the simulated clock at a local time of
// Monday 4 January 2027.
const char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const long MONDAY = 1799017200;

std::string clock_at(int hour, int minute, int second)
{
    return std::to_string(MONDAY + hour * 3600 + minute * 60 + second);
}

// The control byte and payload of each I2C write in the trace, with the
// simulated second it was made in.
struct Write {
    int reg;
    int byte;
    long second;
};

std::vector<Write> writes(const Result &r)
{
    std::vector<Write> out;
    for (const std::string &line : harness::calls(r, "lgI2cWriteI2CBlockData")) {
        std::istringstream s(line);
        std::string name, handle, reg, count, bytes;
        s >> name >> handle >> reg >> count >> bytes;
        size_t at = line.rfind('@');
        if (bytes.size() < 3 || at == std::string::npos)
            continue;
        out.push_back({std::stoi(reg), std::stoi(bytes.substr(1, 2), nullptr, 16),
                       std::lround(std::stod(line.substr(at + 1)))});
    }
    return out;
}

// The writes of each simulated second.
std::map<long, std::vector<Write>> writes_by_second(const Result &r)
{
    std::map<long, std::vector<Write>> by_second;
    for (const Write &w : writes(r))
        by_second[w.second].push_back(w);
    return by_second;
}

// The picture's bytes among writes (the others are commands).
size_t picture_bytes(const std::vector<Write> &w)
{
    return size_t(std::count_if(w.begin(), w.end(), [](const Write &x) { return x.reg == 0x40; }));
}

const std::string WIRED_ONLY = harness::veth_pair("eth0", "192.168.1.20/24", "peer0", "");

// Each panel setting where it shows in a picture: the file's text, the
// simulated board it runs on, and the golden picture of its first screen.
struct PictureCase {
    const char *name;
    const char *config;
    std::map<std::string, std::string> env;
    const char *golden;
};
void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<PictureCase> picture_cases()
{
    // The shift's third step (one right, one down) starts at a multiple of
    // nine times its minutes, plus two.
    const std::string shift_step_2 = std::to_string((MONDAY / 2700) * 2700 + 600);
    return {
        {"a 0x3D panel upside down in a case",
         "[panel]\naddress = 0x3D\nrotation = 180\n",
         {{"OFM_SIM_PANEL_ADDRESS", "0x3d"}},
         "screen-wired-upside-down"},
        {"a pixel shift every 5 minutes",
         "[panel]\nshift_minutes = 5\n",
         {{"OFM_SIM_CLOCK", shift_step_2}},
         "screen-wired-shifted"},
        {"an empty file", "", {}, "screen-wired"},
        {"the compact link upside down",
         "[panel]\nlink = compact\nrotation = 180\n",
         {},
         "screen-wired-upside-down"},
        {"the compact link shifted",
         "[panel]\nlink = compact\nshift_minutes = 5\n",
         {{"OFM_SIM_CLOCK", shift_step_2}},
         "screen-wired-shifted"},
        {"the compact link to a panel that refuses it",
         "[panel]\nlink = compact\n",
         {{"OFM_SIM_I2C_BLOCK_MAX", "1"}},
         "screen-wired"},
    };
}

class SettingsGolden : public testing::TestWithParam<PictureCase> {};

TEST_P(SettingsGolden, ShowInThePicture)
{
    REQUIRE_NAMESPACES();
    const PictureCase &c = GetParam();
    Scenario sc;
    sc.setup = WIRED_ONLY;
    sc.cycles = {temp("48312\n")};
    sc.env = c.env;
    sc.config = c.config;
    sc.png = true;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 1);
    golden::expect_matches(sim::read_png(r.pngs.at(0)), c.golden);
}

INSTANTIATE_TEST_SUITE_P(PanelProgram, SettingsGolden, testing::ValuesIn(picture_cases()),
                         cases::ByName());

// The compact link through the whole program: a panel that takes block
// writes gets a fraction of the described link's writes; one that refuses
// them gets one console line at the start and the described link's writes
// (after the one block and the one byte that found it out).
struct LinkCase {
    const char *name;
    const char *block_max;
    std::string first_lines;
    size_t writes_max;
};
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}
const LinkCase LINKS[] = {
    {"a panel that takes block writes", "32", "", 100},
    {"a panel that refuses them", "1", "the panel refuses long writes: the link is described\n",
     wire::STARTUP + 2 + 3 * wire::FRAME},
};

class CompactLink : public testing::TestWithParam<LinkCase> {};

TEST_P(CompactLink, OnTheConsoleAndTheWire)
{
    REQUIRE_NAMESPACES();
    const LinkCase &c = GetParam();
    Scenario sc = warm_cycles(3);
    sc.config = "[panel]\nlink = compact\n";
    sc.env = {{"OFM_SIM_I2C_BLOCK_MAX", c.block_max}};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, c.first_lines + START_LINES + repeat(WARM_LINES, 3));
    size_t writes = harness::calls(r, "lgI2cWriteI2CBlockData").size();
    if (c.first_lines.empty())
        EXPECT_LE(writes, c.writes_max);
    else
        EXPECT_EQ(writes, c.writes_max);
}

INSTANTIATE_TEST_SUITE_P(PanelProgram, CompactLink, testing::ValuesIn(LINKS), cases::ByName());

// The bus and address opened, and the contrast the set-up sends.
TEST(PanelProgram, BusAddressAndContrastOnTheWire)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.config = "[panel]\nbus = 3\naddress = 0x3D\ncontrast = 32\n";
    sc.setup = WIRED_ONLY;
    sc.cycles = {temp("48312\n")};
    sc.env = {{"OFM_SIM_PANEL_BUS", "3"}, {"OFM_SIM_PANEL_ADDRESS", "0x3d"}};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    const auto open = harness::calls(r, "lgI2cOpen");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].rfind("lgI2cOpen 3 61 0 = ", 0), 0u) << open[0];
    const std::vector<Write> w = writes(r);
    ASSERT_GT(w.size(), 7u);
    EXPECT_EQ(w[5].byte, 0x81);
    EXPECT_EQ(w[6].byte, 0x20);
    EXPECT_EQ(harness::frames(r).size(), 3u);  // start-up's two clears and the screen
}

// Dark from 23:59 to 00:01 local time, one cycle a second from 23:58:58:
// the panel is switched off in the third cycle, gets no frame while dark,
// and in the cycle at 00:01:00 gets its frame, then is switched on.
TEST(PanelProgram, DarkHoursOnTheSimulatedClock)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.config = "[panel]\noff_from = 23:59\noff_to = 00:01\n";
    sc.setup = WIRED_ONLY;
    sc.cycles = {temp("48312\n")};
    sc.total_cycles = 125;
    sc.env = {{"OFM_SIM_CLOCK", clock_at(23, 58, 58)}, {"TZ", ZONE}};
    sc.trace = true;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    std::map<long, std::vector<Write>> by_second = writes_by_second(r);
    for (long s = 0; s < 125; s++) {
        SCOPED_TRACE("cycle at second " + std::to_string(s));
        const std::vector<Write> &w = by_second[s];
        size_t data = picture_bytes(w);
        bool dark = s >= 2 && s < 122;
        if (s == 0)
            continue;  // start-up's traffic as well
        EXPECT_EQ(data, dark ? 0u : 512u);
        if (s == 2) {
            ASSERT_EQ(w.size(), 3u);
            EXPECT_EQ(w[0].byte, 0x8D);
            EXPECT_EQ(w[1].byte, 0x10);
            EXPECT_EQ(w[2].byte, 0xAE);
        }
        if (s == 122) {
            ASSERT_EQ(w.size(), 524u + 3u);
            EXPECT_EQ(w[524].byte, 0x8D);
            EXPECT_EQ(w[525].byte, 0x14);
            EXPECT_EQ(w[526].byte, 0xAF);
        }
    }
}

// The system's zone changed while it runs (TZ unset, /etc/localtime
// switched from Berlin to New York half a minute in): the dark hours of
// 17:59 to 18:01 follow New York's clock from the next minute on, with no
// restart. Berlin's 23:57 is 17:57 in New York.
TEST(PanelProgram, DarkHoursFollowAChangedZone)
{
    REQUIRE_NAMESPACES();
    const std::string zones = "/usr/share/zoneinfo/";
    for (const char *z : {"Europe/Berlin", "America/New_York"})
        if (access((zones + z).c_str(), R_OK) != 0)
            GTEST_SKIP() << "no " << zones << z << " (tzdata)";
    unsetenv("TZ");
    Scenario sc;
    sc.config = "[panel]\noff_from = 17:59\noff_to = 18:01\n";
    sc.setup = WIRED_ONLY + "\nln -sf " + zones + "Europe/Berlin /etc/localtime";
    sc.cycles.assign(31, temp("48312\n"));
    sc.cycles[30].shell = "ln -sf " + zones + "America/New_York /etc/localtime";
    sc.total_cycles = 245;
    sc.env = {{"OFM_SIM_CLOCK", clock_at(23, 57, 0)}};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 245);
    std::map<long, std::vector<Write>> by_second = writes_by_second(r);
    for (long s = 1; s < 245; s++) {
        SCOPED_TRACE("cycle at second " + std::to_string(s));
        const std::vector<Write> &w = by_second[s];
        EXPECT_EQ(picture_bytes(w), s >= 120 && s < 240 ? 0u : 512u);
        if (s == 120) {
            ASSERT_EQ(w.size(), 3u);
            EXPECT_EQ(w[2].byte, 0xAE);
        }
    }
}

}  // namespace
