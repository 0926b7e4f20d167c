// The configuration as the program meets it: /etc/oled-fan-monitor.conf at
// its real path in the run's own /etc, the options, and each setting's
// effect on the lgpio calls and the console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

using namespace harness::names;

std::string packaged()
{
    std::ifstream f(OFM_PACKAGED_CONF);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> all_calls(const Result &r)
{
    std::vector<std::string> out;
    for (const std::string &line : r.trace)
        out.push_back(line.substr(0, line.rfind(" @")));
    return out;
}

Scenario wired_and_wireless()
{
    Scenario sc;
    sc.setup = harness::veth_pair("eth0", "192.168.1.20/24", "wlan0", "10.0.0.7/8");
    sc.cycles = {temp("48312\n"), temp("48312\n"), temp("61000\n")};
    sc.keep_stderr = true;
    return sc;
}

// No file, an empty one, the packaged one and a file of comments: the same
// console, the same lgpio calls and I2C bytes, nothing on standard error.
TEST(ConfigProgram, NoSettingsMeansTheDefaultsByteForByte)
{
    REQUIRE_NAMESPACES();
    Result none = harness::run(wired_and_wireless());
    ASSERT_EQ(none.error, "");
    ASSERT_EQ(none.cycles_done, 3);
    EXPECT_EQ(none.err, "");
    std::optional<std::string> files[] = {std::string(), packaged(),
                                          std::string("# nothing\n\n[fan]\n; still nothing\n")};
    for (const auto &file : files) {
        Scenario sc = wired_and_wireless();
        sc.config = file;
        Result r = harness::run(sc);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.out, none.out);
        EXPECT_EQ(all_calls(r), all_calls(none));
        EXPECT_EQ(r.err, "");
    }
}

TEST(ConfigProgram, FanPinFrequencyCurveAndChip)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.env["OFM_SIM_CHIPS"] = "0,4";
    sc.config = "[fan]\npin = 23\nfrequency = 25.5\ncurve = 0 45:60 70:100\nchip = 4\n";
    sc.cycles = {temp("44990\n"), temp("45000\n"), temp("69990\n"), temp("70000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 4);
    std::vector<std::string> expected = {
        "lgI2cOpen 1 60 0 = 0",
        "lgGpiochipOpen 4 = 1",
        "lgGpioClaimOutput 1 0 23 0 = 0",
        "lgTxPwm 1 23 1000 0 0 0 = 9",
    };
    for (const char *duty : {"0", "60", "60", "100"}) {
        expected.push_back(std::string("lgTxPwm 1 23 25.5 ") + duty + " 0 0 = 8");
        expected.push_back("lguSleep 1");
    }
    EXPECT_EQ(hardware_calls(r), expected);
    EXPECT_EQ(r.out, "open gpiochip4\npwm:9\r\n"
                     "temp:44.99\nspeed:0 %\npwm:8\r\n"
                     "temp:45.00\nspeed:60 %\npwm:8\r\n"
                     "temp:69.99\nspeed:60 %\npwm:8\r\n"
                     "temp:70.00\nspeed:100 %\npwm:8\r\n");
}

// One temperature a cycle, and the duty each must drive: the lgTxPwm call
// after start-up's and the speed line of the same cycle.
struct Duty_cycle {
    const char *millidegrees;
    int duty;
};

void expect_duties(const char *config, const std::vector<Duty_cycle> &cycles)
{
    Scenario sc;
    sc.config = config;
    for (const Duty_cycle &c : cycles)
        sc.cycles.push_back(temp(std::string(c.millidegrees) + "\n"));
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(cycles.size()));
    auto pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), cycles.size() + 1);
    for (size_t i = 0; i < cycles.size(); i++) {
        EXPECT_EQ(pwm[i + 1].substr(0, pwm[i + 1].rfind(" @")),
                  "lgTxPwm 1 18 100 " + std::to_string(cycles[i].duty) + " 0 0 = 8")
            << "cycle " << i + 1 << " at " << cycles[i].millidegrees;
        EXPECT_NE(r.cycle_out[i].find("speed:" + std::to_string(cycles[i].duty) + " %\n"),
                  std::string::npos)
            << "cycle " << i + 1 << " at " << cycles[i].millidegrees;
    }
}

// Up at a step as soon as it is reached, down only the hysteresis below it,
// across the same boundary both ways.
TEST(ConfigProgram, HysteresisRisingAndFalling)
{
    REQUIRE_NAMESPACES();
    expect_duties("[fan]\nhysteresis = 2\n", {{"49990", 50},
                                              {"50000", 75},
                                              {"49000", 75},
                                              {"48000", 75},
                                              {"47990", 50},
                                              {"49990", 50},
                                              {"50000", 75},
                                              {"39000", 50},
                                              {"37990", 40}});
}

// A kick from standstill at the first cycle and from below kick_below;
// none for a rise from above it.
TEST(ConfigProgram, KickFromStandstillAndFromBelow)
{
    REQUIRE_NAMESPACES();
    expect_duties(
        "[fan]\ncurve = 0 40:20 50:50 60:70\nkick_duty = 90\nkick_seconds = 2\nkick_below = 30\n",
        {{"45000", 90},
         {"45000", 90},
         {"45000", 20},
         {"55000", 90},
         {"55000", 90},
         {"55000", 50},
         {"61000", 70},
         {"35000", 0},
         {"41000", 90},
         {"35000", 0},
         {"35000", 0}});
}

// end0 and enx... count as wired once named; eth0 then no longer does. The
// console and the frames are those of eth0 under the default names at the
// same address.
TEST(ConfigProgram, InterfaceNames)
{
    REQUIRE_NAMESPACES();
    Scenario by_default;
    by_default.setup = harness::veth_pair("eth0", "192.168.1.20/24", "wlan0", "10.0.0.7/8");
    by_default.cycles = {temp("45000\n"), temp("45000\n")};
    Result expected = harness::run(by_default);
    ASSERT_EQ(expected.error, "");
    Scenario sc;
    sc.config = "[interfaces]\nwired = end0 enx*\nwireless = wlp1s0\n";
    sc.setup = harness::veth_pair("end0", "192.168.1.20/24", "wlp1s0", "10.0.0.7/8") + " && " +
               harness::veth_pair("eth0", "172.16.0.1/16", "wlan0", "10.9.9.9/8");
    sc.cycles = by_default.cycles;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(harness::frames(r), harness::frames(expected));
}

// Faults in the file: one line each on standard error, the rest of the file
// applies, and the monitor runs. A FIFO in the file's place holds nothing
// up, and the monitor runs on the defaults.
TEST(ConfigProgram, BadSettingsStillRunTheFan)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.keep_stderr = true;
    sc.config = "[fan]\npin = 54\nfrequency = 50\ncurve = 40 50:75 40:50\nfan = on\n";
    sc.cycles = {temp("52000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 1);
    EXPECT_EQ(r.err,
              "oled-fan-monitor: /etc/oled-fan-monitor.conf:2: [fan] pin: not a GPIO pin (0 to "
              "53); the default is used: pin = 18\n"
              "oled-fan-monitor: /etc/oled-fan-monitor.conf:4: [fan] curve: the steps' "
              "temperatures must rise; the default is used: curve = 40 40:50 50:75 55:90 "
              "60:100\n"
              "oled-fan-monitor: /etc/oled-fan-monitor.conf:5: unknown key \"fan\" in [fan]; "
              "ignored\n");
    auto pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), 2u);
    EXPECT_EQ(pwm[1].substr(0, pwm[1].rfind(" @")), "lgTxPwm 1 18 50 75 0 0 = 8");

    Result none = harness::run(wired_and_wireless());
    for (const char *kind : {"mkfifo", "mkdir"}) {
        Scenario odd = wired_and_wireless();
        odd.setup += std::string(" && ") + kind + " /etc/oled-fan-monitor.conf";
        Result o = harness::run(odd);
        ASSERT_EQ(o.error, "") << kind;
        EXPECT_EQ(o.out, none.out) << kind;
        EXPECT_EQ(all_calls(o), all_calls(none)) << kind;
        EXPECT_NE(o.err.find("oled-fan-monitor: /etc/oled-fan-monitor.conf: "), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("; running on the defaults\n"), std::string::npos) << o.err;
    }
}

// --config reads another file; the bus lock follows the configured bus.
TEST(ConfigProgram, ConfigOptionAndTheBusLock)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.config = "[fan]\npin = 5\n";
    // /etc and /dev are the run's own.
    sc.setup = "printf '[fan]\\npin = 6\\n[panel]\\nbus = 3\\n' >/etc/ofm-other.conf && "
               ": >/dev/ofm-sim-i2c-3";
    sc.args = {"--config", "/etc/ofm-other.conf"};
    // The simulated panel on bus 3, where the file puts it.
    sc.env["OFM_SIM_PANEL_BUS"] = "3";
    World w = temp("45000\n");
    w.second_instance = true;
    sc.cycles = {temp("45000\n"), w};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    auto claim = harness::calls(r, "lgGpioClaimOutput");
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].substr(0, claim[0].rfind(" @")), "lgGpioClaimOutput 1 0 6 0 = 0");
    // The second monitor, with the same file, finds the simulated bus 3's lock node held.
    ASSERT_TRUE(r.second.ran);
    EXPECT_EQ(r.second.exit_status, 1);
    EXPECT_EQ(
        r.second.err,
        "oled-fan-monitor: another monitor holds /dev/ofm-sim-i2c-3; this one does not start\n");
    EXPECT_TRUE(r.second.trace.empty());
}

// The options that only print work beside a running monitor: they take
// neither the bus lock nor anything else.
TEST(ConfigProgram, OptionsBesideARunningMonitor)
{
    REQUIRE_NAMESPACES();
    for (const char *option : {"--version", "--check-config"}) {
        Scenario sc;
        World w = temp("45000\n");
        w.second_instance = true;
        sc.cycles = {temp("45000\n"), w};
        sc.second_args = std::vector<std::string>{option};
        Result r = harness::run(sc);
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.second.ran);
        EXPECT_EQ(r.second.exit_status, 0) << option << ": " << r.second.err;
        EXPECT_EQ(r.second.err, "") << option;
        EXPECT_NE(r.second.out, "") << option;
        EXPECT_TRUE(r.second.trace.empty()) << option;
    }
}

// --check-config without a FILE checks the file at the real path: none
// there is no fault.
TEST(ConfigProgram, CheckConfigOfTheDefaultPath)
{
    REQUIRE_NAMESPACES();
    struct Case {
        std::optional<std::string> file;
        int status;
        std::string out;
    } cases[] = {
        {std::nullopt, 0, "/etc/oled-fan-monitor.conf: no such file; the defaults are used\n"},
        {packaged(), 0, "/etc/oled-fan-monitor.conf: no faults\n"},
        {"[fan]\npin = 99\n", 1, ""},
    };
    for (const Case &c : cases) {
        Scenario sc;
        sc.config = c.file;
        sc.args = {"--check-config"};
        sc.keep_stderr = true;
        Result r = harness::run(sc);
        EXPECT_EQ(r.exit_status, c.status) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.trace.empty());
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("oled-fan-monitor: /etc/oled-fan-monitor.conf:2: [fan] pin:", 0),
                      0u)
                << r.err;
        }
    }
}

// The options that only print: their exit status and lines, and not one
// lgpio call. --check-config gives each fault with its line.
TEST(ConfigProgram, OptionsThatOnlyPrint)
{
    char tmpl[] = "/tmp/ofm-options-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string bad = dir + "/bad.conf", good = dir + "/good.conf";
    std::ofstream(bad) << "[fan]\npin = 18\npin = 19\n[panel]\naddress = 0x80\n";
    std::ofstream(good) << packaged();
    const std::string usage = "Usage: oled-fan-monitor [--config FILE]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts, err_starts;
    } cases[] = {
        {{"--version"}, 0, "oled-fan-monitor ", ""},
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "oled-fan-monitor: --bogus: unknown option\n" + usage},
        {{"start"}, 2, "", "oled-fan-monitor: start: unexpected argument\n" + usage},
        {{"--config"}, 2, "", "oled-fan-monitor: --config: needs a FILE\n" + usage},
        {{"--check-config", good}, 0, good + ": no faults\n", ""},
        {{"--config", good, "--check-config"}, 0, good + ": no faults\n", ""},
        {{"--check-config", bad},
         1,
         "",
         "oled-fan-monitor: " + bad +
             ":3: [fan] pin: given again (first on line 2); the default is "
             "used: pin = 18\n"
             "oled-fan-monitor: " +
             bad +
             ":5: [panel] address: not an I2C address (0x08 to 0x77); the default is used: "
             "address = 0x3C\n"
             "oled-fan-monitor: " +
             bad + ": 2 faults\n"},
        {{"--check-config", dir + "/missing"},
         1,
         "",
         "oled-fan-monitor: " + dir + "/missing: cannot open it (No such file or directory)"},
    };
    for (const Case &c : cases) {
        harness::Plain p = harness::run_plain(c.args, dir);
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(p.exit_status, c.status) << what;
        EXPECT_EQ(p.out.rfind(c.out_starts, 0), 0u) << what << "\n" << p.out;
        if (c.out_starts.empty()) {
            EXPECT_EQ(p.out, "") << what;
        }
        EXPECT_EQ(p.err.rfind(c.err_starts, 0), 0u) << what << "\n" << p.err;
        if (c.err_starts.empty()) {
            EXPECT_EQ(p.err, "") << what;
        }
        EXPECT_TRUE(p.trace.empty()) << what << ": " << p.trace.size() << " lgpio calls";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
