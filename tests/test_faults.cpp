// Faults around the program: it keeps cycling and says exactly what it
// says in the good case, plus its own failure lines and nothing else.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"
#include "wire_counts.h"

namespace {

using harness::repeat;
using harness::Result;
using harness::Scenario;
using harness::temp;
using harness::World;

const char kPi5[] = "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n";
const std::string kCycle = "temp:45.00\nspeed:50 %\npwm:1\r\n";

std::string long_names()
{
    // Fifteen characters: the longest name an interface can have.
    return "ip link add wlan-fifteen-ch type veth peer name eth-fifteen-chr && "
           "ip addr add 10.9.8.7/8 dev wlan-fifteen-ch && "
           "ip addr add 192.168.100.200/24 dev eth-fifteen-chr";
}

std::string many_addresses(int n)
{
    std::string s = "ip link add eth0 type veth peer name peer0";
    for (int i = 1; i <= n; i++)
        s += " && ip addr add 10.0." + std::to_string(i) + ".1/24 dev eth0";
    return s;
}

TEST(Faults, TheProgramKeepsCycling)
{
    REQUIRE_NAMESPACES();
    struct Case {
        const char *name;
        std::function<void(Scenario &)> setup;
        std::string out;  // the whole console of three cycles
    } cases[] = {
        {"thermal file missing", [](Scenario &s) { s.cycles.assign(3, World{}); },
         "open pi gpiochip\npwm:1\r\n" +
             repeat("Failed to open temp path!\nFailed to read temp\ntemp:100.00\nspeed:100 %\n"
                    "pwm:1\r\n",
                    3)},
        {"thermal file unreadable",
         [](Scenario &s) {
             World w;
             w.thermal_is_directory = true;
             s.cycles.assign(3, w);
         },
         "open pi gpiochip\npwm:1\r\n" +
             repeat("Failed to read temp\ntemp:100.00\nspeed:100 %\npwm:1\r\n", 3)},
        {"thermal file empty", [](Scenario &s) { s.cycles.assign(3, temp("")); },
         "open pi gpiochip\npwm:1\r\n" + repeat("temp:100.00\nspeed:100 %\npwm:1\r\n", 3)},
        {"thermal file garbage", [](Scenario &s) { s.cycles.assign(3, temp("\x01\xff zz\n")); },
         "open pi gpiochip\npwm:1\r\n" + repeat("temp:0.00\nspeed:40 %\npwm:1\r\n", 3)},
        {"thermal number beyond 32 bits",
         [](Scenario &s) { s.cycles.assign(3, temp("123456789012345678\n")); },
         "open pi gpiochip\npwm:1\r\n" + repeat("temp:2147483.75\nspeed:100 %\npwm:1\r\n", 3)},
        {"thermal file over 20 bytes",
         [](Scenario &s) { s.cycles.assign(3, temp("45000" + std::string(4000, '7'))); },
         "open pi gpiochip\npwm:1\r\n" + repeat("temp:2147483.75\nspeed:100 %\npwm:1\r\n", 3)},
        {"cpuinfo unreadable",
         [](Scenario &s) {
             s.cpuinfo.reset();
             s.cycles.assign(3, temp("45000\n"));
         },
         "The Raspberry PI model is not determine!\npwm:-5\r\n" +
             repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3)},
        {"Pi 5 without chip 4",
         [](Scenario &s) {
             s.cpuinfo = kPi5;
             s.cycles.assign(3, temp("45000\n"));
         },
         "gpiochip4 open failed\npwm:-5\r\n" + repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3)},
        {"chip 0 absent",
         [](Scenario &s) {
             s.env["OFM_SIM_CHIPS"] = "";
             s.cycles.assign(3, temp("45000\n"));
         },
         "gpiochip0 open failed\npwm:-5\r\n" + repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3)},
        {"I2C bus 1 absent",
         [](Scenario &s) {
             s.env["OFM_SIM_I2C_BUS"] = "0";
             s.cycles.assign(3, temp("45000\n"));
         },
         "open pi gpiochip\npwm:1\r\n" + repeat(kCycle, 3)},
        {"I2C writes failing",
         [](Scenario &s) {
             s.env["OFM_SIM_I2C_WRITE_FAIL"] = "1";
             s.cycles.assign(3, temp("45000\n"));
         },
         "open pi gpiochip\npwm:1\r\n" + repeat(kCycle, 3)},
        {"no panel on the bus",
         [](Scenario &s) {
             s.env["OFM_SIM_PANEL"] = "0";
             s.cycles.assign(3, temp("45000\n"));
         },
         "open pi gpiochip\npwm:1\r\n" + repeat(kCycle, 3)},
        {"interface query failing",
         [](Scenario &s) {
             s.setup = "ip link add eth0 type veth peer name peer0 && "
                       "ip addr add 192.168.1.20/24 dev eth0";
             World w = temp("45000\n");
             s.cycles = {w, w, w};
             s.cycles[1].no_free_descriptors = true;
             s.cycles[2].restore_descriptors = true;
         },
         "open pi gpiochip\npwm:1\r\ntemp:45.00\neth0\nspeed:50 %\npwm:1\r\n"
         "Failed to open temp path!\nFailed to read temp\ntemp:100.00\nspeed:100 %\npwm:1\r\n"
         "temp:45.00\neth0\nspeed:50 %\npwm:1\r\n"},
        {"interfaces appearing and disappearing",
         [](Scenario &s) {
             s.cycles = {temp("45000\n", "ip link add wlan0 type veth peer name eth0 && "
                                         "ip addr add 10.0.0.7/8 dev wlan0"),
                         temp("45000\n", "ip addr add 192.168.1.20/24 dev eth0"),
                         temp("45000\n", "ip link del wlan0")};
         },
         "open pi gpiochip\npwm:1\r\ntemp:45.00\nwlan0\nspeed:50 %\npwm:1\r\n"
         "temp:45.00\neth0\nwlan0\nspeed:50 %\npwm:1\r\n" +
             kCycle},
        {"long interface names",
         [](Scenario &s) {
             s.setup = long_names();
             s.cycles.assign(3, temp("45000\n"));
         },
         "open pi gpiochip\npwm:1\r\n" +
             repeat("temp:45.00\neth0\nwlan0\nspeed:50 %\npwm:1\r\n", 3)},
        {"many addresses",
         [](Scenario &s) {
             s.setup = many_addresses(60);
             s.cycles.assign(3, temp("45000\n"));
         },
         "open pi gpiochip\npwm:1\r\n" +
             repeat("temp:45.00\n" + repeat("eth0\n", 60) + "speed:50 %\npwm:1\r\n", 3)},
    };
    for (const Case &c : cases) {
        Scenario sc;
        c.setup(sc);
        Result r = harness::run(sc);
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.cycles_done, 3) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        // The fan and the panel are driven in every cycle all the same.
        EXPECT_EQ(harness::calls(r, "lgTxPwm").size(), 4u) << c.name;
        EXPECT_EQ(harness::calls(r, "lgI2cWriteI2CBlockData").size(),
                  wire::kStartup + 3 * wire::kFrame)
            << c.name;
    }
}

// The reader of the program's output goes away: writes fail, the program
// goes on driving the fan and the panel.
TEST(Faults, ConsoleThatGoesAway)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.cycles.assign(5, temp("45000\n"));
    sc.close_stdout_after = 1;
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 5);
    EXPECT_EQ(r.out, "open pi gpiochip\npwm:1\r\n" + kCycle);
    EXPECT_EQ(harness::calls(r, "lgTxPwm").size(), 6u);
    EXPECT_EQ(harness::calls(r, "lguSleep").size(), 5u);
    EXPECT_EQ(harness::frames(r).size(), 2u + 5);
}

// A long run holds its memory and descriptors: after 100,000 cycles they
// are what they were after the first 100.
TEST(Faults, Soak)
{
    REQUIRE_NAMESPACES();
    const long cycles = 100000;
    Scenario sc;
    sc.setup = "ip link add wlan0 type veth peer name eth0 && "
               "ip addr add 10.0.0.7/8 dev wlan0 && ip addr add 192.168.1.20/24 dev eth0";
    sc.cycles = {temp("45000\n")};
    sc.total_cycles = cycles;
    sc.trace = false;
    sc.probes = {100, cycles};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, cycles);
    ASSERT_EQ(r.probes.size(), 2u);
    EXPECT_EQ(r.probes[1].rss_kb, r.probes[0].rss_kb);
    EXPECT_EQ(r.probes[1].fds, r.probes[0].fds);
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 2 + 5 * size_t(cycles));
    EXPECT_EQ(r.summary["frames"], 2 + cycles);
    EXPECT_EQ(r.summary["lgTxPwm"], 1 + cycles);
    EXPECT_EQ(r.summary["lgI2cWriteI2CBlockData"], long(wire::kStartup + wire::kFrame * cycles));
}

}  // namespace
