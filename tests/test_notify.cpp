// The program under a service manager: what it tells the notification
// socket (readiness, its status line, the watchdog's pings), a reload by
// SIGHUP, and the fan driven while the panel waits for its bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "bus_lock.h"
#include "harness.h"

namespace {

using namespace harness::names;
using harness::Notice;
using harness::Notify;

const std::string LIT = "45.0 \xC2\xB0"
                        "C, fan 50 %, panel 0x3C on /dev/i2c-1";

// The messages at the end of each cycle, "cycle: text", one a line.
std::vector<std::string> told(const Result &r, const std::string &prefix = "")
{
    std::vector<std::string> out;
    for (const Notice &n : r.notices)
        if (n.text.rfind(prefix, 0) == 0)
            out.push_back(std::to_string(n.cycle) + ": " + n.text);
    return out;
}

// The display-offs the panel heard: a command write of 0xAE (the set-up
// begins with one).
long display_offs(const Result &r)
{
    return std::count_if(r.trace.begin(), r.trace.end(), [](const std::string &l) {
        return l.rfind("lgI2cWriteI2CBlockData ", 0) == 0 &&
               l.find(" 0 1 [ae]") != std::string::npos;
    });
}

Scenario service(int cycles)
{
    Scenario sc;
    sc.cycles.assign(size_t(cycles), temp("45000\n"));
    sc.notify = Notify::PATH;
    sc.env["OFM_WAIT_FOR_BUS"] = "1";
    sc.keep_stderr = true;
    return sc;
}

// The service of CYCLES cycles at 45 C whose file becomes TEXT, reloaded by
// SIGHUP before cycle AT (from 1).
Scenario reload_to(const std::string &text, int cycles, int at)
{
    Scenario sc = service(cycles);
    World &w = sc.cycles[size_t(at - 1)];
    w.shell = "cat > /etc/oled-fan-monitor.conf <<'EOF'\n" + text + "EOF";
    w.signal = SIGHUP;
    return sc;
}

// Readiness once the first cycle has sent its frame and set the fan, after
// its status; a socket named with '@' is an abstract one. Console, bus and
// every lgpio call are those of a run without the socket.
TEST(Notify, ReadyOnceAfterTheFirstCycle)
{
    REQUIRE_NAMESPACES();
    Scenario plain;
    plain.cycles.assign(3, temp("45000\n"));
    Result alone = harness::run(plain);
    ASSERT_EQ(alone.error, "");
    EXPECT_TRUE(alone.notices.empty());
    for (Notify how : {Notify::PATH, Notify::ABSTRACT}) {
        Scenario sc = plain;
        sc.notify = how;
        Result r = harness::run(sc);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(told(r), (std::vector<std::string>{"1: STATUS=" + LIT, "1: READY=1"}));
        EXPECT_EQ(r.out, alone.out);
        EXPECT_EQ(hardware_calls(r), hardware_calls(alone));
        EXPECT_EQ(harness::frames(r), harness::frames(alone));
    }
}

// The status line, sent when its text changes and only then.
TEST(Notify, StatusSaysWhatIsWrong)
{
    REQUIRE_NAMESPACES();
    struct Case {
        const char *name;
        std::function<void(Scenario &)> setup;
        std::vector<std::string> status;
    } cases[] = {
        {"healthy, then hotter",
         [](Scenario &s) {
             s.cycles = {temp("45000\n"), temp("45020\n"), temp("65000\n")};
         },
         {"1: STATUS=" + LIT, "3: STATUS=65.0 \xC2\xB0"
                              "C, fan 100 %, panel 0x3C on /dev/i2c-1"}},
        {"faults in the file",
         [](Scenario &s) { s.config = "[fan]\npin = 99\ncurve = x\n"; },
         {"1: STATUS=2 faults in /etc/oled-fan-monitor.conf; " + LIT}},
        {"no header chip",
         [](Scenario &s) { s.env["OFM_SIM_CHIPS"] = ""; },
         {"1: STATUS=no fan: no GPIO chip is the header's (see the journal); 45.0 \xC2\xB0"
          "C, "
          "panel 0x3C on /dev/i2c-1"}},
        {"fan pin another's",
         [](Scenario &s) { s.env["OFM_SIM_HELD"] = "0:18:other"; },
         {"1: STATUS=fan not driven here (see the journal); 45.0 \xC2\xB0"
          "C, panel 0x3C on /dev/i2c-1"}},
        {"no temperature, then one",
         [](Scenario &s) {
             s.cycles = {World{}, World{}, temp("45000\n")};
         },
         {"1: STATUS=no temperature: the fan runs full (see the journal); fan 100 %, panel 0x3C "
          "on /dev/i2c-1",
          "3: STATUS=" + LIT}},
        {"every part wrong",
         [](Scenario &s) {
             s.env["OFM_SIM_CHIPS"] = "";
             s.bus.node = false;
             s.config = "[fan]\ncurve = x\n";
             s.cycles.assign(3, World{});
         },
         {"1: STATUS=1 fault in /etc/oled-fan-monitor.conf; no fan: no GPIO chip is the header's "
          "(see the journal); no temperature: the fan runs full (see the journal); panel: "
          "/dev/i2c-1 missing: is I2C switched on?"}},
        {"bus node missing, then there",
         [](Scenario &s) {
             s.bus.node = false;
             s.cycles[2].shell = std::string("touch ") + BUS_LOCK_PATH;
         },
         {"1: STATUS=panel: /dev/i2c-1 missing: is I2C switched on?; 45.0 \xC2\xB0"
          "C, fan 50 %",
          "3: STATUS=" + LIT}},
    };
    for (const Case &c : cases) {
        Scenario sc = service(3);
        c.setup(sc);
        Result r = harness::run(sc);
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(told(r, "STATUS="), c.status) << c.name;
        EXPECT_EQ(told(r, "READY="), std::vector<std::string>{"1: READY=1"}) << c.name;
    }
}

// The bus held by another program: the holder's PID, the fan on its curve
// meanwhile, and the panel lit in the cycle after it lets go.
TEST(Notify, StatusNamesTheBusHolder)
{
    REQUIRE_NAMESPACES();
    Scenario sc = service(3);
    sc.bus.holder = harness::BusHolder::RELEASED_ONCE_IT_WAITS;
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    std::vector<std::string> status = told(r, "STATUS=");
    ASSERT_EQ(status.size(), 2u) << r.err;
    const std::string waiting = "1: STATUS=panel waiting: /dev/i2c-1 is held by PID ";
    EXPECT_EQ(status[0].rfind(waiting, 0), 0u) << status[0];
    EXPECT_NE(status[0].find(" (flock); 45.0 \xC2\xB0"
                             "C, fan 50 %"),
              std::string::npos)
        << status[0];
    EXPECT_EQ(status[1], "2: STATUS=" + LIT);
}

// With WATCHDOG_USEC, a ping every quarter of it in cycles (at least every
// cycle); none for another process's watchdog or without the variable.
TEST(Notify, WatchdogPings)
{
    REQUIRE_NAMESPACES();
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::vector<int> pings;  // the cycles that sent one
    } cases[] = {
        {"none asked", {}, {}},
        {"every second cycle", {{"WATCHDOG_USEC", "8000000"}}, {2, 4, 6}},
        {"a short time: every cycle", {{"WATCHDOG_USEC", "500000"}}, {1, 2, 3, 4, 5, 6}},
        {"another process's", {{"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "1"}}, {}},
    };
    for (const Case &c : cases) {
        Scenario sc = service(6);
        for (const auto &[k, v] : c.env)
            sc.env[k] = v;
        Result r = harness::run(sc);
        EXPECT_EQ(r.error, "") << c.name;
        std::vector<int> pings;
        for (const Notice &n : r.notices)
            if (n.text == "WATCHDOG=1")
                pings.push_back(n.cycle);
        EXPECT_EQ(pings, c.pings) << c.name;
    }
}

// A reload by SIGHUP under the service manager: the file read again before
// the next cycle, which follows the new curve; the panel never switched
// off; RELOADING=1 and READY=1 around it. A file with faults gives the same
// fault lines as at start, and the fan runs on through it.
TEST(Notify, ReloadBySighup)
{
    REQUIRE_NAMESPACES();
    Result r = harness::run(reload_to("[fan]\ncurve = 40 30:70\n", 4, 3));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.cycles_done, 4);
    std::vector<std::string> pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), 5u);
    EXPECT_EQ(pwm[2].rfind("lgTxPwm 1 18 100 50 ", 0), 0u) << pwm[2];
    EXPECT_EQ(pwm[3].rfind("lgTxPwm 1 18 100 70 ", 0), 0u) << pwm[3];
    EXPECT_EQ(pwm[4].rfind("lgTxPwm 1 18 100 70 ", 0), 0u) << pwm[4];
    // Only the set-up's: the run ends at a sleep, with no stop.
    EXPECT_EQ(display_offs(r), 1);
    EXPECT_EQ(harness::frames(r).size(), 2u + 4u);
    std::vector<std::string> life;
    for (const Notice &n : r.notices)
        if (n.text.rfind("STATUS=", 0) != 0)
            life.push_back(std::to_string(n.cycle) + ": " + n.text.substr(0, n.text.find('=') + 2));
    EXPECT_EQ(life, (std::vector<std::string>{"1: READY=1", "3: RELOADING=1", "3: READY=1"}));
    for (const Notice &n : r.notices) {
        if (n.text.rfind("RELOADING=1", 0) == 0) {
            EXPECT_EQ(n.text.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << n.text;
        }
    }
    EXPECT_EQ(told(r, "STATUS=").back(), "3: STATUS=45.0 \xC2\xB0"
                                         "C, fan 70 %, panel 0x3C on /dev/i2c-1");

    // Faults: the lines a start with that file gives, the fan on the
    // defaults for what is wrong, and the count in the status.
    const std::string bad = "[fan]\ncurve = x\nhysteresis = -4\n";
    Scenario started = service(1);
    started.config = bad;
    Result at_start = harness::run(started);
    ASSERT_EQ(at_start.error, "");
    ASSERT_FALSE(at_start.err.empty());
    Result f = harness::run(reload_to(bad, 4, 3));
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.err, at_start.err);
    EXPECT_EQ(harness::calls(f, "lgTxPwm").size(), 5u);
    EXPECT_EQ(display_offs(f), 1);
    EXPECT_EQ(told(f, "STATUS=").back(),
              "3: STATUS=2 faults in /etc/oled-fan-monitor.conf; " + LIT);
}

// A new curve starts as at start, from no step: with the hysteresis it
// brings, the step the old curve was on would hold the fan higher.
TEST(Notify, ReloadStartsTheNewCurveAfresh)
{
    REQUIRE_NAMESPACES();
    Scenario sc = reload_to("[fan]\ncurve = 10 50:20 55:30 70:40\nhysteresis = 5\n", 3, 2);
    for (World &w : sc.cycles)
        w.thermal = "66000\n";
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    std::vector<std::string> pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), 4u);
    EXPECT_NE(pwm[1].find(" 18 100 100 "), std::string::npos) << pwm[1];
    EXPECT_NE(pwm[2].find(" 18 100 30 "), std::string::npos) << pwm[2];
}

// What is set up once stays until the next start, and a line says so; the
// rest of the file applies.
TEST(Notify, ReloadKeepsWhatIsSetUp)
{
    REQUIRE_NAMESPACES();
    Result r = harness::run(reload_to("[fan]\npin = 23\ncurve = 40 30:70\n", 3, 2));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.err, "oled-fan-monitor: /etc/oled-fan-monitor.conf: the fan's pin and chip and the "
                     "panel's bus, address and contrast change at the next start\n");
    std::vector<std::string> pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), 4u);
    EXPECT_EQ(pwm[3].rfind("lgTxPwm 1 18 100 70 ", 0), 0u) << pwm[3];
}

// Without the socket SIGHUP is a hang-up, as from a closed terminal: the
// program stops, switching the panel off.
TEST(Notify, SighupWithoutTheManagerStops)
{
    REQUIRE_NAMESPACES();
    Scenario sc = service(3);
    sc.notify = Notify::NONE;
    sc.cycles[1].signal = SIGHUP;
    Result r = harness::run(sc);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.cycles_done, 1);
    EXPECT_EQ(display_offs(r), 2);
}

}  // namespace
