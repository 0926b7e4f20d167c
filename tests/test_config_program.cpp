// The configuration as the program meets it: /etc/oled-fan-monitor.conf at
// its real path in the run's own /etc, the options, and each setting's
// effect on the lgpio calls and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bus_lock.h"
#include "cases.h"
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

// One temperature a cycle (nullptr: the thermal file missing), and the
// duty each must drive: the lgTxPwm call after start-up's and the speed
// line of the same cycle.
struct DutyCycle {
    const char *millidegrees;
    int duty;
};

void expect_duties(const char *config, const std::vector<DutyCycle> &cycles)
{
    Scenario sc;
    sc.config = config;
    for (const DutyCycle &c : cycles)
        sc.cycles.push_back(c.millidegrees ? temp(std::string(c.millidegrees) + "\n")
                                           : harness::World());
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(cycles.size()));
    auto pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), cycles.size() + 1);
    for (size_t i = 0; i < cycles.size(); i++) {
        const char *where = cycles[i].millidegrees ? cycles[i].millidegrees : "no thermal file";
        EXPECT_EQ(pwm[i + 1].substr(0, pwm[i + 1].rfind(" @")),
                  "lgTxPwm 1 18 100 " + std::to_string(cycles[i].duty) + " 0 0 = 8")
            << "cycle " << i + 1 << " at " << where;
        EXPECT_NE(r.cycle_out[i].find("speed:" + std::to_string(cycles[i].duty) + " %\n"),
                  std::string::npos)
            << "cycle " << i + 1 << " at " << where;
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

// The duty a run of temperatures drives, cycle by cycle: the kick never
// below the curve, the edges of when a kick starts, and full speed while
// the temperature cannot be read.
struct DutyRun {
    const char *name;
    const char *conf;
    std::vector<DutyCycle> cycles;
};

void PrintTo(const DutyRun &c, std::ostream *os)
{
    *os << c.name;
}

const char KICK_OF_A_MINUTE[] =
    "[fan]\ncurve = 0 40:30 45:100\nkick_duty = 60\nkick_seconds = 60\n";
const char SLOW_TOP[] = "[fan]\ncurve = 0 40:30 45:60\n";

const DutyRun DUTY_RUNS[] = {
    // The curve passes the kick's duty while the kick lasts: the curve's.
    {"CurveRisesAboveTheKick",
     KICK_OF_A_MINUTE,
     {{"30000", 0}, {"42000", 60}, {"80000", 100}, {"80000", 100}, {"42000", 60}}},
    {"ThermalFileMissingDuringTheKick",
     KICK_OF_A_MINUTE,
     {{"42000", 60}, {nullptr, 100}, {nullptr, 100}, {"42000", 60}}},
    // The default kick of one second: its one cycle, then the curve.
    {"OneSecondKick",
     "[fan]\nkick_duty = 60\n",
     {{"30000", 60}, {"65000", 100}, {"30000", 40}, {"65000", 100}}},
    // A rise to a duty above the kick's starts no kick: the fall within
    // what would have been its time is the curve's.
    {"RiseAboveTheKickDutyStartsNone",
     "[fan]\ncurve = 0 40:30 45:80\nkick_duty = 60\nkick_seconds = 3\n",
     {{"50000", 80}, {"42000", 30}, {"30000", 0}}},
    // From 29 % (below kick_below) a rise is kicked; from exactly 30 % not.
    {"RiseFromExactlyKickBelow",
     "[fan]\ncurve = 0 40:29 45:30 50:50\nkick_duty = 90\nkick_seconds = 2\nkick_below = 30\n",
     {{"41000", 90},
      {"41000", 90},
      {"41000", 29},
      {"46000", 90},
      {"46000", 90},
      {"46000", 30},
      {"51000", 50}}},
    // Unknown is full speed, not the top step of the curve.
    {"MissingThermalFileRunsFull", SLOW_TOP, {{"46000", 60}, {nullptr, 100}, {"46000", 60}}},
    {"UnreadableTemperatureRunsFull", SLOW_TOP, {{"n/a", 100}, {"30000", 0}}},
    {"CurveToAStepAboveTheUnknown",
     "[fan]\ncurve = 0 40:30 120:100\n",
     {{nullptr, 100}, {"100000", 30}}},
};

class DutyRunCase : public ::testing::TestWithParam<DutyRun> {};

TEST_P(DutyRunCase, DrivesEachCyclesDuty)
{
    REQUIRE_NAMESPACES();
    expect_duties(GetParam().conf, GetParam().cycles);
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, DutyRunCase, testing::ValuesIn(DUTY_RUNS), cases::ByName());

// A file of a thousand faults, its last line a setting that applies, under
// a journal that takes nothing at first: the fan has its first duty before
// any fault line is out; then the first lines, and one that counts the
// rest. --check-config still lists every one, and a second monitor that
// does not start says the same few.
TEST(ConfigProgram, FloodOfFaultsCappedAndSaidAfterTheFan)
{
    REQUIRE_NAMESPACES();
    const int junk = 1000;
    std::string conf = "[fan]\n";
    for (int i = 0; i < junk; i++)
        conf += "bogus = " + std::to_string(i) + "\n";
    conf += "pin = 17\n";
    const std::string path = "/etc/oled-fan-monitor.conf";
    std::string shown;
    for (int line = 2; line < 12; line++)
        shown += "oled-fan-monitor: " + path + ":" + std::to_string(line) +
                 ": unknown key \"bogus\" in [fan]; ignored\n";
    shown += "oled-fan-monitor: " + path +
             ": 990 more faults, not shown (oled-fan-monitor --check-config " + path +
             " lists them all)\n";

    Scenario sc = warm_cycles(2);
    sc.config = conf;
    sc.stderr_stalled_until = "lgTxPwm 1 17 100 50 ";
    sc.cycles[1].second_instance = true;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 2);
    EXPECT_EQ(r.err, shown);
    EXPECT_EQ(r.second.exit_status, 1);
    EXPECT_NE(r.second.err.find(shown), std::string::npos) << r.second.err;

    // A directory of its own: another user's run may have left one.
    std::string dir = ::testing::TempDir() + "flood-check-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::ofstream(dir + "/flood.conf") << conf;
    harness::Plain p = harness::run_plain({"--check-config", dir + "/flood.conf"}, dir);
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), junk + 1);
    std::filesystem::remove_all(dir);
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
    // A symlink to nothing is no missing file: the service says so.
    for (const char *kind : {"mkfifo", "mkdir", "ln -s /etc/ofm-nowhere"}) {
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

// A section line with an end-of-line comment, or after a byte-order mark,
// is that section: its pin is the one driven, without a word. The
// one-word --config=FILE reads the file as the two-word form does.
struct SectionCase {
    const char *name;
    std::string file;
    std::vector<std::string> args;
};
void PrintTo(const SectionCase &c, std::ostream *os)
{
    *os << c.name;
}

const SectionCase SECTIONS[] = {
    {"a comment after the section", "[fan]  # the fan\npin = 17\n", {}},
    {"a tab and a comment", "[panel]\t# the panel\n[fan]\t# the fan\npin = 17\n", {}},
    {"a byte-order mark", "\xEF\xBB\xBF[fan]\r\npin = 17\r\n", {}},
    {"a byte-order mark and config=FILE",
     "\xEF\xBB\xBF[fan] # the fan\npin = 17\n",
     {"--config=/etc/oled-fan-monitor.conf"}},
};

class SectionLine : public testing::TestWithParam<SectionCase> {};

TEST_P(SectionLine, DrivesItsPin)
{
    REQUIRE_NAMESPACES();
    const SectionCase &c = GetParam();
    Scenario sc;
    sc.config = c.file;
    sc.args = c.args;
    sc.keep_stderr = true;
    sc.cycles = {temp("45000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.err, "");
    auto claim = harness::calls(r, "lgGpioClaimOutput");
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].substr(0, claim[0].rfind(" @")), "lgGpioClaimOutput 1 0 17 0 = 0");
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, SectionLine, testing::ValuesIn(SECTIONS), cases::ByName());

// The bus's holder keeps off a monitor started by hand unless
// OFM_WAIT_FOR_BUS is exactly 1, as the service sets it: then it runs, the
// panel dark.
struct WaitCase {
    const char *name;
    std::optional<std::string> value;
    bool waits;
};
void PrintTo(const WaitCase &c, std::ostream *os)
{
    *os << c.name;
}

const WaitCase WAITS[] = {
    {"unset", std::nullopt, false},
    {"0", "0", false},
    {"empty", "", false},
    {"1", "1", true},
};

class WaitForBus : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitForBus, OnlyWhenOne)
{
    REQUIRE_NAMESPACES();
    const WaitCase &c = GetParam();
    Scenario sc;
    // The first holds the bus; the second, beside it, has the value.
    if (c.value)
        sc.env["OFM_WAIT_FOR_BUS"] = *c.value;
    World w = temp("45000\n");
    w.second_instance = true;
    sc.cycles = {temp("45000\n"), w};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.second.ran);
    if (c.waits) {
        EXPECT_EQ(r.second.exit_status, 0) << r.second.err;
        EXPECT_NE(r.second.err.find(" is held by PID "), std::string::npos) << r.second.err;
        EXPECT_TRUE(std::any_of(r.second.trace.begin(), r.second.trace.end(),
                                [](const std::string &l) { return l.rfind("lgTxPwm ", 0) == 0; }));
    } else {
        EXPECT_EQ(r.second.exit_status, 1);
        EXPECT_EQ(r.second.err, std::string("oled-fan-monitor: another monitor holds ") +
                                    BUS_LOCK_PATH + "; this one does not start\n");
        EXPECT_TRUE(r.second.trace.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, WaitForBus, testing::ValuesIn(WAITS), cases::ByName());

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
// The service reads it as a user of its own, which owns no file, has only
// the unit's groups and sees no home or /tmp: the check says what that user
// could not read. setup lays out the file; err_has is in its fault line.
// Where the unit hides nothing, nobody (as the kernel decides) reads the
// file exactly when the check is clean.
struct DefaultPathCase {
    const char *name;
    std::optional<std::string> file;
    int status;
    std::string out;
    std::string setup;
    std::string err_has;
    bool hidden;
};
void PrintTo(const DefaultPathCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string CONF = "/etc/oled-fan-monitor.conf";
// The run's /etc/group with an i2c group of its own, as the package makes.
const std::string WITH_I2C_GROUP =
    // A group the run has (also in an unprivileged user's namespace, where
    // no other is mapped) named i2c.
    "{ grep -v '^i2c:' /etc/group; echo \"i2c:x:$(id -g):\"; } >/dev/ofm-group && "
    "mount --bind /dev/ofm-group /etc/group";

std::vector<DefaultPathCase> default_path_cases()
{
    return {
        {"no file", std::nullopt, 0,
         "/etc/oled-fan-monitor.conf: no such file; the defaults are used\n", "", "", false},
        {"the packaged file", packaged(), 0, "/etc/oled-fan-monitor.conf: no faults\n", "", "",
         false},
        {"a fault", "[fan]\npin = 99\n", 1, "", "", "", false},
        {"a symlink to nothing", std::nullopt, 1, "", "ln -s /etc/ofm-nowhere " + CONF,
         "/etc/oled-fan-monitor.conf: cannot open it (No such file or directory); running on "
         "the defaults\n",
         false},
        {"mode 0600", packaged(), 1, "", "chmod 0600 " + CONF,
         "/etc/oled-fan-monitor.conf: the service's user cannot read "
         "/etc/oled-fan-monitor.conf (mode 0600); it would run on the defaults\n",
         false},
        {"mode 0604 in the i2c group", packaged(), 1, "",
         WITH_I2C_GROUP + " && chgrp i2c " + CONF + " && chmod 0604 " + CONF,
         "cannot read /etc/oled-fan-monitor.conf (mode 0604)", false},
        {"mode 0640 in the i2c group", packaged(), 0, "/etc/oled-fan-monitor.conf: no faults\n",
         WITH_I2C_GROUP + " && chgrp i2c " + CONF + " && chmod 0640 " + CONF, "", false},
        {"a symlink into a closed directory", std::nullopt, 1, "",
         "mkdir -m 0700 /etc/ofm-own && cp " + std::string(OFM_PACKAGED_CONF) +
             " /etc/ofm-own/a.conf && chmod 0644 /etc/ofm-own/a.conf && ln -s ofm-own/a.conf " +
             CONF,
         "/etc/oled-fan-monitor.conf: the service's user cannot search /etc/ofm-own (mode "
         "0700)",
         false},
        {"a symlink into an open directory", std::nullopt, 0,
         "/etc/oled-fan-monitor.conf: no faults\n",
         "mkdir -m 0755 /etc/ofm-own && cp " + std::string(OFM_PACKAGED_CONF) +
             " /etc/ofm-own/a.conf && chmod 0644 /etc/ofm-own/a.conf && ln -s ofm-own/a.conf " +
             CONF,
         "", false},
        // /var/tmp rather than /home, which may hold the tree itself.
        {"a symlink into var tmp", std::nullopt, 1, "",
         "mount -t tmpfs -o mode=1777 vartmp /var/tmp && mkdir -m 0755 /var/tmp/pi && cp " +
             std::string(OFM_PACKAGED_CONF) +
             " /var/tmp/pi/a.conf && chmod 0644 /var/tmp/pi/a.conf && ln -s /var/tmp/pi/a.conf " +
             CONF,
         "/etc/oled-fan-monitor.conf: the service cannot see it: /var/tmp/pi/a.conf is under "
         "/var/tmp, which its unit hides; it would run on the defaults\n",
         true},
    };
}

class CheckConfigOfTheDefaultPath : public testing::TestWithParam<DefaultPathCase> {};

TEST_P(CheckConfigOfTheDefaultPath, Says)
{
    REQUIRE_NAMESPACES();
    const DefaultPathCase &c = GetParam();
    Scenario sc;
    sc.config = c.file;
    sc.args = {"--check-config"};
    sc.keep_stderr = true;
    sc.setup = c.setup;
    // A user of no file, in the unit's groups where they exist.
    // Only where the run may become that user (not in a user namespace
    // of an unprivileged user, where its uid is not mapped).
    sc.after =
        "g=$(getent group gpio i2c | cut -d: -f3 | paste -sd,); "
        "as_nobody() { setpriv --reuid=65534 --regid=65534 --groups=\"${g:-65534}\" \"$@\"; }; "
        "if as_nobody true 2>/dev/null; then "
        "as_nobody cat /etc/oled-fan-monitor.conf >/dev/null 2>&1; echo $?; "
        "else echo unknown; fi >\"$RUN_DIR/nobody\"";
    Result r = harness::run(sc);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.trace.empty());
    if (!c.err_has.empty()) {
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("oled-fan-monitor: /etc/oled-fan-monitor.conf: 1 fault\n"),
                  std::string::npos)
            << r.err;
    } else if (c.file && c.status == 1) {
        EXPECT_EQ(r.err.rfind("oled-fan-monitor: /etc/oled-fan-monitor.conf:2: [fan] pin:", 0), 0u)
            << r.err;
    }
    bool absent = r.out.find("no such file") != std::string::npos ||
                  r.err.find("cannot open it") != std::string::npos;
    if (!c.hidden && !absent) {
        std::ifstream f(r.dir + "/nobody");
        std::string nobody_status;
        ASSERT_TRUE(f >> nobody_status) << "the run did not try the file as nobody";
        if (nobody_status != "unknown") {
            EXPECT_EQ(nobody_status == "0",
                      r.err.find("the service's user cannot") == std::string::npos)
                << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, CheckConfigOfTheDefaultPath,
                         testing::ValuesIn(default_path_cases()), cases::ByName());

// A directory of a good and a bad configuration file, removed at the end.
struct OptionFiles : testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/ofm-options-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir + "/bad.conf") << "[fan]\npin = 18\npin = 19\n[panel]\naddress = 0x80\n";
        std::ofstream(dir + "/good.conf") << packaged();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// The options that only print: their exit status and lines, and not one
// lgpio call. --check-config gives each fault with its line.
// An option's words and what it prints. DIR in any of them is the files'
// directory, USAGE the usage line.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out_starts, err_starts;
};
void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

const OptionCase OPTIONS[] = {
    {"version", {"--version"}, 0, "oled-fan-monitor ", ""},
    {"help", {"--help"}, 0, "USAGE", ""},
    {"h", {"-h"}, 0, "USAGE", ""},
    {"unknown option", {"--bogus"}, 2, "", "oled-fan-monitor: --bogus: unknown option\nUSAGE"},
    {"an argument", {"start"}, 2, "", "oled-fan-monitor: start: unexpected argument\nUSAGE"},
    {"config without its file",
     {"--config"},
     2,
     "",
     "oled-fan-monitor: --config: needs a FILE\nUSAGE"},
    {"check of a good file",
     {"--check-config", "DIR/good.conf"},
     0,
     "DIR/good.conf: no faults\n",
     ""},
    {"check of the file named before",
     {"--config", "DIR/good.conf", "--check-config"},
     0,
     "DIR/good.conf: no faults\n",
     ""},
    {"check of a bad file",
     {"--check-config", "DIR/bad.conf"},
     1,
     "",
     "oled-fan-monitor: DIR/bad.conf:3: [fan] pin: given again (first on line 2); the default is "
     "used: pin = 18\n"
     "oled-fan-monitor: DIR/bad.conf:5: [panel] address: not an I2C address (0x08 to 0x77); the "
     "default is used: address = 0x3C\n"
     "oled-fan-monitor: DIR/bad.conf: 2 faults\n"},
    {"check of a missing file",
     {"--check-config", "DIR/missing"},
     1,
     "",
     "oled-fan-monitor: DIR/missing: cannot open it (No such file or directory)"},
    {"check of the file named by config=FILE",
     {"--config=DIR/bad.conf", "--check-config"},
     1,
     "",
     "oled-fan-monitor: DIR/bad.conf:3: [fan] pin: given again"},
    {"check-config=FILE", {"--check-config=DIR/good.conf"}, 0, "DIR/good.conf: no faults\n", ""},
    {"check-config=FILE of a bad file",
     {"--check-config=DIR/bad.conf"},
     1,
     "",
     "oled-fan-monitor: DIR/bad.conf:3: [fan] pin: given again"},
    {"check-config= without its file",
     {"--check-config="},
     2,
     "",
     "oled-fan-monitor: --check-config=: needs a FILE\nUSAGE"},
    {"config=FILE and a second file",
     {"--config=DIR/good.conf", "--check-config=DIR/bad.conf"},
     2,
     "",
     "oled-fan-monitor: --check-config=DIR/bad.conf: a second configuration file\nUSAGE"},
    {"version, then an unknown option",
     {"--version", "--bogus"},
     2,
     "",
     "oled-fan-monitor: --bogus: unknown option\nUSAGE"},
    {"help, then an argument",
     {"--help", "start"},
     2,
     "",
     "oled-fan-monitor: start: unexpected argument\nUSAGE"},
    {"version with a file", {"--version", "--config=DIR/good.conf"}, 0, "oled-fan-monitor ", ""},
};

class OptionsThatOnlyPrint : public OptionFiles, public testing::WithParamInterface<OptionCase> {};

TEST_P(OptionsThatOnlyPrint, AndCallNoLgpio)
{
    const OptionCase &c = GetParam();
    auto filled = [this](std::string s) {
        for (auto [word, value] : {std::pair<std::string, std::string>{"DIR", dir},
                                   {"USAGE", "Usage: oled-fan-monitor [--config FILE]\n"}})
            for (size_t at; (at = s.find(word)) != std::string::npos;)
                s.replace(at, word.size(), value);
        return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(filled(a));
    const std::string out_starts = filled(c.out_starts), err_starts = filled(c.err_starts);
    harness::Plain p = harness::run_plain(args, dir);
    EXPECT_EQ(p.exit_status, c.status);
    EXPECT_EQ(p.out.rfind(out_starts, 0), 0u) << p.out;
    if (out_starts.empty()) {
        EXPECT_EQ(p.out, "");
    }
    EXPECT_EQ(p.err.rfind(err_starts, 0), 0u) << p.err;
    if (err_starts.empty()) {
        EXPECT_EQ(p.err, "");
    }
    EXPECT_TRUE(p.trace.empty()) << p.trace.size() << " lgpio calls";
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, OptionsThatOnlyPrint, testing::ValuesIn(OPTIONS),
                         cases::ByName());

// An option whose output cannot be written (a full disk) fails, saying
// so, whatever it would have printed.
struct UnwrittenCase {
    const char *name;
    std::vector<std::string> args;
};
void PrintTo(const UnwrittenCase &c, std::ostream *os)
{
    *os << c.name;
}

const UnwrittenCase UNWRITTEN[] = {
    {"version", {"--version"}},
    {"help", {"--help"}},
    {"check of a good file", {"--check-config", "DIR/good.conf"}},
};

class OutputNotWritten : public OptionFiles, public testing::WithParamInterface<UnwrittenCase> {};

TEST_P(OutputNotWritten, Fails)
{
    std::vector<std::string> args;
    for (std::string a : GetParam().args)
        args.push_back(a.rfind("DIR", 0) == 0 ? dir + a.substr(3) : a);
    harness::Plain p = harness::run_plain(args, dir, "/dev/full");
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_EQ(p.err, "oled-fan-monitor: cannot write the output (No space left on device)\n");
    EXPECT_TRUE(p.trace.empty());
}

INSTANTIATE_TEST_SUITE_P(ConfigProgram, OutputNotWritten, testing::ValuesIn(UNWRITTEN),
                         cases::ByName());

}  // namespace
