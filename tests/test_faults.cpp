// Faults around the program: it keeps cycling and says exactly what it
// says in the good case, plus its own failure lines and nothing else.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "bus_lock.h"
#include "cases.h"
#include "harness.h"
#include "wire_counts.h"

namespace {

using namespace harness::names;
namespace fs = std::filesystem;

const char PI5[] = "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n";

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

// A fault the program must ride out: three cycles, each world warm unless
// the case says otherwise, and the whole console they print.
struct CyclingCase {
    const char *name;
    std::function<void(Scenario &)> setup;
    std::string out;
};
void PrintTo(const CyclingCase &c, std::ostream *os)
{
    *os << c.name;
}

// The console of three cycles after the usual start, each printing these lines.
std::string three(const std::string &cycle_lines)
{
    return START_LINES + repeat(cycle_lines, 3);
}

const std::string UNKNOWN_LINES = "temp:100.00\nspeed:100 %\npwm:8\r\n";
const std::string SATURATED_LINES = "temp:2147483.75\nspeed:100 %\npwm:8\r\n";
// Where the program finds no model, its PWM call fails each cycle.
const std::string NO_MODEL_CONSOLE = "The Raspberry PI model is not determine!\npwm:-5\r\n" +
                                     repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3);

const CyclingCase CYCLING_CASES[] = {
    {"thermal file missing", [](Scenario &s) { s.cycles.assign(3, World{}); },
     three("Failed to open temp path!\nFailed to read temp\n" + UNKNOWN_LINES)},
    {"thermal file unreadable",
     [](Scenario &s) {
         World w;
         w.thermal_is_directory = true;
         s.cycles.assign(3, w);
     },
     three("Failed to read temp\n" + UNKNOWN_LINES)},
    {"thermal file empty", [](Scenario &s) { s.cycles.assign(3, temp("")); }, three(UNKNOWN_LINES)},
    // No number in it: no temperature, as when nothing is read.
    {"thermal file garbage", [](Scenario &s) { s.cycles.assign(3, temp("\x01\xff zz\n")); },
     three(UNKNOWN_LINES)},
    {"thermal file of zero bytes without end",
     [](Scenario &s) {
         s.setup = "touch /sys/class/thermal/thermal_zone0/temp && "
                   "mount --bind /dev/zero /sys/class/thermal/thermal_zone0/temp";
         s.cycles.assign(3, World{});
     },
     three(UNKNOWN_LINES)},
    // A FIFO must not hold the cycle up in its open or its read.
    {"thermal FIFO without a writer",
     [](Scenario &s) {
         World w;
         w.thermal_is_fifo = true;
         s.cycles.assign(3, w);
     },
     three(UNKNOWN_LINES)},
    {"thermal FIFO whose writer never writes",
     [](Scenario &s) {
         World w;
         w.thermal_is_fifo = true;
         w.fifo_writer = true;
         s.cycles.assign(3, w);
     },
     three("Failed to read temp\n" + UNKNOWN_LINES)},
    {"thermal number beyond 32 bits",
     [](Scenario &s) { s.cycles.assign(3, temp("123456789012345678\n")); }, three(SATURATED_LINES)},
    {"thermal file over 20 bytes",
     [](Scenario &s) { s.cycles.assign(3, temp("45000" + std::string(4000, '7'))); },
     three(SATURATED_LINES)},
    {"cpuinfo unreadable", [](Scenario &s) { s.cpuinfo.text.reset(); }, NO_MODEL_CONSOLE},
    // Reading a process's own memory at address 0 fails (EIO).
    {"cpuinfo failing to read", [](Scenario &s) { s.cpuinfo.bind = "/proc/self/mem"; },
     NO_MODEL_CONSOLE},
    // No writer: it opens and ends at once.
    {"cpuinfo a FIFO",
     [](Scenario &s) {
         s.setup = "mkfifo /dev/cpuinfo-fifo";
         s.cpuinfo.bind = "/dev/cpuinfo-fifo";
     },
     three(WARM_LINES)},
    {"cpuinfo without end", [](Scenario &s) { s.cpuinfo.bind = "/dev/zero"; }, three(WARM_LINES)},
    // Only the first MiB is read: "Pi 5" ending there counts, one byte
    // later it does not.
    {"cpuinfo naming a Pi 5 at the end of its first MiB",
     [](Scenario &s) {
         s.cpuinfo.text = std::string((1 << 20) - 4, 'x') + "Pi 5";
         s.env["OFM_SIM_CHIPS"] = "0,4";
     },
     "open pi 5 gpiochip\npwm:9\r\n" + repeat(WARM_LINES, 3)},
    {"cpuinfo naming a Pi 5 past its first MiB",
     [](Scenario &s) {
         s.cpuinfo.text = std::string((1 << 20) - 3, 'x') + "Pi 5";
         s.env["OFM_SIM_CHIPS"] = "0,4";
     },
     three(WARM_LINES)},
    {"Pi 5 without chip 4", [](Scenario &s) { s.cpuinfo.text = PI5; },
     "no GPIO chip is the header's: gpiochip0 [gpio-sim.0-node0] (54 lines)\n"
     "gpiochip4 open failed\npwm:-5\r\n" +
         repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3)},
    {"chip 0 absent", [](Scenario &s) { s.env["OFM_SIM_CHIPS"] = ""; },
     "no GPIO chip is the header's: none found\ngpiochip0 open failed\npwm:-5\r\n" +
         repeat("temp:45.00\nspeed:50 %\npwm:-5\r\n", 3)},
    {"I2C bus 1 absent", [](Scenario &s) { s.env["OFM_SIM_I2C_PRESENT"] = "0"; },
     three(WARM_LINES)},
    // No bus node to lock: lgpio could not open the bus either, and the
    // program runs without the lock.
    {"I2C bus node missing", [](Scenario &s) { s.bus.node = false; }, three(WARM_LINES)},
    {"I2C writes failing", [](Scenario &s) { s.env["OFM_SIM_I2C_WRITE_FAIL"] = "1"; },
     three(WARM_LINES)},
    {"no panel on the bus", [](Scenario &s) { s.env["OFM_SIM_PANEL"] = "0"; }, three(WARM_LINES)},
    {"interface query failing",
     [](Scenario &s) {
         s.setup = "ip link add eth0 type veth peer name peer0 && "
                   "ip addr add 192.168.1.20/24 dev eth0";
         s.cycles[1].no_free_descriptors = true;
         s.cycles[2].restore_descriptors = true;
     },
     START_LINES + "temp:45.00\neth0\nspeed:50 %\npwm:8\r\n" +
         "Failed to open temp path!\nFailed to read temp\n" + UNKNOWN_LINES +
         "temp:45.00\neth0\nspeed:50 %\npwm:8\r\n"},
    {"interfaces appearing and disappearing",
     [](Scenario &s) {
         s.cycles = {warm("ip link add wlan0 type veth peer name eth0 && "
                          "ip addr add 10.0.0.7/8 dev wlan0"),
                     warm("ip addr add 192.168.1.20/24 dev eth0"), warm("ip link del wlan0")};
     },
     START_LINES + "temp:45.00\nwlan0\nspeed:50 %\npwm:8\r\n" +
         "temp:45.00\neth0\nwlan0\nspeed:50 %\npwm:8\r\n" + WARM_LINES},
    {"long interface names", [](Scenario &s) { s.setup = long_names(); },
     three("temp:45.00\neth0\nwlan0\nspeed:50 %\npwm:8\r\n")},
    {"many addresses", [](Scenario &s) { s.setup = many_addresses(60); },
     three("temp:45.00\n" + repeat("eth0\n", 60) + "speed:50 %\npwm:8\r\n")},
};

class KeepsCycling : public testing::TestWithParam<CyclingCase> {};

TEST_P(KeepsCycling, Through)
{
    REQUIRE_NAMESPACES();
    const CyclingCase &c = GetParam();
    Scenario sc = warm_cycles(3);
    c.setup(sc);
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 3);
    EXPECT_EQ(r.out, c.out);
    // The fan and the panel are driven in every cycle all the same.
    EXPECT_EQ(harness::calls(r, "lgTxPwm").size(), 4u);
    EXPECT_EQ(harness::calls(r, "lgI2cWriteI2CBlockData").size(), wire::STARTUP + 3 * wire::FRAME);
}

INSTANTIATE_TEST_SUITE_P(Faults, KeepsCycling, testing::ValuesIn(CYCLING_CASES), cases::ByName());

// Started with standard descriptors closed, the program must not let the
// files it opens take their numbers: each closed one points at /dev/null
// while it runs, the others where they pointed, and the panel's traffic, the
// trace and the console are those of a normal run.
TEST(Faults, ClosedStandardDescriptors)
{
    REQUIRE_NAMESPACES();
    auto scenario = [](std::vector<int> closed) {
        Scenario sc;
        sc.setup = "ip link add eth0 type veth peer name peer0 && "
                   "ip addr add 192.168.1.20/24 dev eth0";
        sc.cycles.assign(3, warm());
        sc.closed_descriptors = std::move(closed);
        sc.probes = {1, 3};
        return sc;
    };
    Result normal = harness::run(scenario({}));
    ASSERT_EQ(normal.error, "");
    ASSERT_EQ(normal.cycles_done, 3);
    ASSERT_EQ(normal.probes.size(), 2u);
    EXPECT_EQ(normal.probes[0].std_fds[1], normal.dir + "/stdout");
    for (const std::vector<int> &closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}}) {
        std::string name = "closed:";
        for (int fd : closed)
            name += " " + std::to_string(fd);
        Result r = harness::run(scenario(closed));
        EXPECT_EQ(r.error, "") << name;
        EXPECT_EQ(r.cycles_done, 3) << name;
        EXPECT_EQ(r.trace, normal.trace) << name;
        EXPECT_EQ(r.summary, normal.summary) << name;
        bool out_closed = std::count(closed.begin(), closed.end(), 1) > 0;
        EXPECT_EQ(r.out, out_closed ? "" : normal.out) << name;
        ASSERT_EQ(r.probes.size(), 2u) << name;
        for (const harness::Probe &p : r.probes)
            for (int fd = 0; fd < 3; fd++) {
                bool was_closed = std::count(closed.begin(), closed.end(), fd) > 0;
                std::string before = normal.probes[0].std_fds[fd];
                if (fd == 1)
                    before = r.dir + "/stdout";
                EXPECT_EQ(p.std_fds[fd], was_closed ? "/dev/null" : before)
                    << name << ": descriptor " << fd << " after cycle " << p.cycle;
            }
    }
}

// Asked to stop, the program finishes its cycle, switches the panel off
// and exits with status 0, its console complete and the simulated board's
// summary written: by every signal whose default would end it, but those
// that mean the program itself faulted.
TEST(Faults, CleanStop)
{
    REQUIRE_NAMESPACES();
    auto scenario = [] {
        Scenario sc = warm_cycles(2);
        sc.png = true;
        return sc;
    };
    Result normal = harness::run(scenario());
    ASSERT_EQ(normal.error, "");
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGIO, SIGXCPU, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
        // qemu-user carries the guest's real-time signals on the host's, of
        // which the host's C library and the emulator keep some for
        // themselves: the guest's highest cannot reach the program there.
        if (sig == SIGRTMAX && harness::emulated())
            continue;
        Scenario sc = scenario();
        sc.stop_signal = sig;
        Result r = harness::run(sc);
        EXPECT_EQ(r.error, "") << strsignal(sig);
        EXPECT_EQ(r.exit_status, 0) << strsignal(sig);
        EXPECT_EQ(r.cycles_done, 2) << strsignal(sig);
        EXPECT_EQ(r.out, normal.out) << strsignal(sig);
        // Charge pump off, then display off: the last the panel hears.
        ASSERT_EQ(r.trace.size(), normal.trace.size() + 3) << strsignal(sig);
        EXPECT_TRUE(std::equal(normal.trace.begin(), normal.trace.end(), r.trace.begin()))
            << strsignal(sig);
        std::vector<std::string> last(r.trace.end() - 3, r.trace.end());
        const char *bytes[] = {"[8d]", "[10]", "[ae]"};
        for (int i = 0; i < 3; i++) {
            std::istringstream f(last[size_t(i)]);
            std::string name, handle, reg, count, data;
            f >> name >> handle >> reg >> count >> data;
            EXPECT_EQ(name + " " + reg + " " + data,
                      std::string("lgI2cWriteI2CBlockData 0 ") + bytes[i])
                << strsignal(sig);
        }
        EXPECT_EQ(r.summary["lgI2cWriteI2CBlockData"], normal.summary["lgI2cWriteI2CBlockData"] + 3)
            << strsignal(sig);
        EXPECT_EQ(r.summary["frames"], 2 + 2) << strsignal(sig);
        // The picture is whole, and no temporary of it is left beside it.
        const std::vector<std::string> &files = r.files;
        EXPECT_EQ(std::count(files.begin(), files.end(), "panel.png"), 1) << strsignal(sig);
        EXPECT_EQ(std::count_if(files.begin(), files.end(),
                                [](const std::string &f) { return f.rfind("panel.png.", 0) == 0; }),
                  0)
            << strsignal(sig);
    }
}

// Signals that must not stop it, sent while it runs: it cycles on to the
// end. One ignored at start stays ignored (nohup's SIGHUP, a script's
// background job's SIGINT); a file size limit refuses console lines and
// ends nothing; those whose default is to do nothing (a resized terminal's
// SIGWINCH, a child's end, urgent data) do nothing.
struct RunsOnCase {
    const char *name;
    int signal;
    std::vector<int> ignored_at_start;
};
void PrintTo(const RunsOnCase &c, std::ostream *os)
{
    *os << c.name;
}

const RunsOnCase RUNS_ON[] = {
    {"SIGHUP ignored at start", SIGHUP, {SIGHUP}},
    {"SIGINT ignored at start", SIGINT, {SIGINT}},
    {"SIGXFSZ", SIGXFSZ, {}},
    {"SIGWINCH", SIGWINCH, {}},
    {"SIGCHLD", SIGCHLD, {}},
    {"SIGURG", SIGURG, {}},
};

class SignalThatMustNotStop : public testing::TestWithParam<RunsOnCase> {};

TEST_P(SignalThatMustNotStop, RunsOn)
{
    REQUIRE_NAMESPACES();
    const RunsOnCase &c = GetParam();
    Scenario sc = warm_cycles(4);
    sc.cycles[2].signal = c.signal;
    sc.ignored_at_start = c.ignored_at_start;
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 4);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, START_LINES + repeat(WARM_LINES, 4));
    EXPECT_EQ(harness::frames(r).size(), 2u + 4);
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalThatMustNotStop, testing::ValuesIn(RUNS_ON),
                         cases::ByName());

// SIGTERM is the service manager's stop whatever the start left: ignored
// at start, it still stops the program cleanly, the panel switched off.
TEST(Faults, TermIgnoredAtStartStillStops)
{
    REQUIRE_NAMESPACES();
    Scenario sc = warm_cycles(2);
    sc.ignored_at_start = {SIGTERM};
    sc.stop_signal = SIGTERM;
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.cycles_done, 2);
    ASSERT_FALSE(r.trace.empty());
    EXPECT_NE(r.trace.back().find("[ae]"), std::string::npos) << r.trace.back();
}

// A second monitor started while one runs touches neither the panel nor the
// fan: it says why in one line and fails, and the first goes on as if alone.
TEST(Faults, SecondMonitor)
{
    REQUIRE_NAMESPACES();
    auto scenario = [](bool second, bool bus_node) {
        Scenario sc = warm_cycles(3);
        sc.cycles[1].second_instance = second;
        sc.bus.node = bus_node;
        return sc;
    };
    Result alone = harness::run(scenario(false, true));
    ASSERT_EQ(alone.error, "");
    Result r = harness::run(scenario(true, true));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 3);
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.trace, alone.trace);
    ASSERT_TRUE(r.second.ran);
    EXPECT_EQ(r.second.exit_status, 1);
    EXPECT_EQ(r.second.out, "");
    EXPECT_EQ(r.second.err, std::string("oled-fan-monitor: another monitor holds ") +
                                BUS_LOCK_PATH + "; this one does not start\n");
    EXPECT_TRUE(r.second.trace.empty()) << r.second.trace.front();

    // Without a bus node there is nothing to lock, and both run; so also
    // with a node the program could not drive (read-only): a lock taken on
    // it would keep off one that can.
    Scenario read_only = scenario(true, true);
    read_only.setup = std::string("mount --bind ") + BUS_LOCK_PATH + " " + BUS_LOCK_PATH +
                      " && mount -o remount,bind,ro " + BUS_LOCK_PATH;
    for (const Scenario &sc : {scenario(true, false), read_only}) {
        Result unlocked = harness::run(sc);
        EXPECT_EQ(unlocked.error, "") << sc.setup;
        EXPECT_EQ(unlocked.trace, alone.trace) << sc.setup;
        EXPECT_EQ(unlocked.second.exit_status, 0) << sc.setup;
        Result second;
        second.trace = unlocked.second.trace;
        EXPECT_EQ(harness::calls(second, "lgTxPwm").size(), 3u) << sc.setup;
    }

    // A simulated board neither takes the real bus's lock nor is kept off
    // by its holder.
    Scenario beside_real = scenario(true, true);
    beside_real.bus.real_bus_held = true;
    Result b = harness::run(beside_real);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.trace, alone.trace);
    EXPECT_EQ(b.second.exit_status, 1);
}

// The service (OFM_WAIT_FOR_BUS=1) that finds the bus taken says so once and
// drives the fan on its curve at once, with the panel dark: not one I2C call
// while the other holds the bus. Once the holder ends, the panel starts and
// shows what a monitor started then would. Stopped while the bus is held, it
// ends with status 0 without a byte to the holder's panel.
TEST(Faults, ServiceDrivesTheFanWhileTheBusIsHeld)
{
    REQUIRE_NAMESPACES();
    auto scenario = [](bool release) {
        Scenario sc = warm_cycles(3);
        sc.env["OFM_WAIT_FOR_BUS"] = "1";
        sc.keep_stderr = true;
        sc.bus.holder =
            release ? harness::BusHolder::RELEASED_ONCE_IT_WAITS : harness::BusHolder::TO_THE_END;
        return sc;
    };
    auto i2c_calls = [](const std::vector<std::string> &trace) {
        return std::count_if(trace.begin(), trace.end(),
                             [](const std::string &l) { return l.rfind("lgI2c", 0) == 0; });
    };
    Scenario plain = warm_cycles(3);
    Result alone = harness::run(plain);
    ASSERT_EQ(alone.error, "");
    const std::regex held(
        std::string("oled-fan-monitor: ") + BUS_LOCK_PATH +
        " is held by PID [1-9][0-9]* \\(flock\\); the fan runs, the panel waits for it\n");
    const std::string free_now =
        std::string("oled-fan-monitor: ") + BUS_LOCK_PATH + " is free; the panel starts\n";

    Result r = harness::run(scenario(true));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.cycles_done, 3);
    ASSERT_GT(r.calls_while_held, 0);
    std::vector<std::string> before(r.trace.begin(), r.trace.begin() + r.calls_while_held);
    EXPECT_EQ(i2c_calls(before), 0);
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string &l) {
        return l.rfind("lgTxPwm ", 0) == 0 && l.find(" 18 100 50 ") != std::string::npos;
    }));
    ASSERT_GE(r.err.size(), free_now.size());
    EXPECT_TRUE(std::regex_match(r.err.substr(0, r.err.size() - free_now.size()), held)) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - free_now.size()), free_now);
    EXPECT_EQ(r.out, alone.out);
    // Lit from the second cycle: one frame fewer, the last one the plain
    // run's second (the same phase).
    auto lit = harness::frames(r), all = harness::frames(alone);
    ASSERT_EQ(lit.size() + 1, all.size());
    EXPECT_EQ(lit.back(), all[all.size() - 2]);

    for (int sig : {SIGTERM, SIGINT}) {
        Scenario kept = scenario(false);
        kept.cycles.resize(1);
        kept.stop_signal = sig;
        Result s = harness::run(kept);
        EXPECT_EQ(s.error, "") << strsignal(sig);
        EXPECT_EQ(s.exit_status, 0) << strsignal(sig);
        EXPECT_TRUE(std::regex_match(s.err, held)) << strsignal(sig) << ": " << s.err;
        EXPECT_EQ(i2c_calls(s.trace), 0) << strsignal(sig);
        EXPECT_EQ(harness::calls(s, "lgTxPwm").size(), 2u) << strsignal(sig);
    }
}

// The lines a run may print, each whole; false, with the first stranger,
// when the text holds anything else (a cut line, two run together).
::testing::AssertionResult whole_lines(const std::string &out)
{
    static const std::set<std::string> known = {"open pi gpiochip", "pwm:9\r",    "temp:45.00",
                                                "temp:65.00",       "speed:50 %", "speed:100 %",
                                                "pwm:8\r"};
    if (!out.empty() && out.back() != '\n')
        return ::testing::AssertionFailure() << "the text ends inside a line";
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);)
        if (!known.count(line))
            return ::testing::AssertionFailure() << "not a whole line: '" << line << "'";
    return ::testing::AssertionSuccess();
}

// The run went on to its end and stopped cleanly, and every line that
// came out is whole.
::testing::AssertionResult cycled_on_with_whole_lines(const Result &r, int cycles)
{
    if (!r.error.empty())
        return ::testing::AssertionFailure() << "harness: " << r.error;
    if (r.exit_status != 0 || r.cycles_done != cycles)
        return ::testing::AssertionFailure()
               << "status " << r.exit_status << " after " << r.cycles_done << " cycles";
    return whole_lines(r.out);
}

// A console that is never read (a pipe of one page, or a stream socket such
// as the journal's with a small send buffer) takes what it can; each line it
// cannot take is dropped whole, and the cycle, the fan and the stop go on.
struct UnreadCase {
    const char *name;
    harness::Console console;
    size_t room;          // bytes it holds at most
    int cycles_that_fit;  // whole cycles that surely arrive
};
void PrintTo(const UnreadCase &c, std::ostream *os)
{
    *os << c.name;
}

const UnreadCase UNREAD_CONSOLES[] = {
    {"pipe", harness::Console::UNREAD_PIPE, 4096, 90},
    {"socket", harness::Console::UNREAD_SOCKET, 8192, 1},
};

class ConsoleNeverRead : public testing::TestWithParam<UnreadCase> {};

TEST_P(ConsoleNeverRead, CyclesOn)
{
    REQUIRE_NAMESPACES();
    const int cycles = 200;  // 40 bytes a cycle: either fills within 100
    const UnreadCase &c = GetParam();
    Scenario sc;
    sc.console.kind = c.console;
    sc.cycles.assign(cycles, warm());
    for (int i = 150; i < cycles; i++)  // from cycle 151 on
        sc.cycles[size_t(i)] = temp("65000\n");
    sc.stop_signal = SIGTERM;
    Result r = harness::run(sc);
    EXPECT_TRUE(cycled_on_with_whole_lines(r, cycles));
    EXPECT_LE(r.out.size(), c.room);
    std::string start = START_LINES + repeat(WARM_LINES, c.cycles_that_fit);
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    // The fan follows the temperature after the console stopped taking lines.
    std::vector<std::string> pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), size_t(cycles) + 1);
    EXPECT_EQ(pwm[150].rfind("lgTxPwm 1 18 100 50 0 0 = 8 ", 0), 0u) << pwm[150];
    EXPECT_EQ(pwm[151].rfind("lgTxPwm 1 18 100 100 0 0 = 8 ", 0), 0u) << pwm[151];
    EXPECT_EQ(harness::frames(r).size(), 2u + cycles);
    // The clean stop's display-off is the last the panel hears.
    ASSERT_FALSE(r.trace.empty());
    EXPECT_NE(r.trace.back().find("[ae]"), std::string::npos) << r.trace.back();
    // The pipe the shell shares stays blocking; the journal's stream
    // socket is the service's alone and is made non-blocking itself.
    ASSERT_GE(r.console_flags, 0);
    EXPECT_EQ((r.console_flags & O_NONBLOCK) != 0, c.console == harness::Console::UNREAD_SOCKET);
}

INSTANTIATE_TEST_SUITE_P(Faults, ConsoleNeverRead, testing::ValuesIn(UNREAD_CONSOLES),
                         cases::ByName());

// A terminal stopped from the first line on (a stray Ctrl-S): nothing comes
// out, the program cycles; once started again, the later cycles' lines come
// whole. So also on a terminal the program may not open again (another
// user's, under su): and either way the shell's terminal is left blocking.
struct TerminalCase {
    const char *name;
    bool reopenable;
};
void PrintTo(const TerminalCase &c, std::ostream *os)
{
    *os << c.name;
}

const TerminalCase TERMINALS[] = {{"own terminal", true}, {"terminal it cannot reopen", false}};

class TerminalStoppedByXoff : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalStoppedByXoff, LaterLinesComeWhole)
{
    REQUIRE_NAMESPACES();
    Scenario tty;
    tty.console.kind = harness::Console::STOPPED_TERMINAL;
    tty.console.not_reopenable = !GetParam().reopenable;
    tty.cycles.assign(6, warm());
    tty.cycles[4].resume_console = true;
    tty.stop_signal = SIGTERM;
    Result t = harness::run(tty);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.exit_status, 0);
    EXPECT_EQ(t.cycles_done, 6);
    EXPECT_EQ(t.out, repeat(WARM_LINES, 2));
    EXPECT_EQ(harness::calls(t, "lgTxPwm").size(), 7u);
    EXPECT_EQ(harness::frames(t).size(), 2u + 6);
    ASSERT_GE(t.console_flags, 0);
    EXPECT_EQ(t.console_flags & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalStoppedByXoff, testing::ValuesIn(TERMINALS),
                         cases::ByName());

// A terminal that nobody reads (a viewer stalled, a slow link) fills, and
// the write that fills it is taken only in part: the rest of that line goes
// first once the terminal takes lines again, and the lines refused
// meanwhile are dropped whole. Every line that arrives is whole.
class TerminalStalled : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalStalled, NoLineIsCut)
{
    REQUIRE_NAMESPACES();
    const int cycles = 800;  // 40 bytes a cycle: a pseudo-terminal's 20 KiB fill within 500
    Scenario tty;
    tty.console.kind = harness::Console::STALLED_TERMINAL;
    tty.console.not_reopenable = !GetParam().reopenable;
    tty.cycles.assign(cycles, warm());
    tty.cycles[cycles - 10].resume_console = true;
    tty.stop_signal = SIGTERM;
    Result t = harness::run(tty);
    EXPECT_TRUE(cycled_on_with_whole_lines(t, cycles));
    // It filled (lines were dropped), and the last cycles, after it was read
    // again, came whole.
    EXPECT_LT(t.out.size(), START_LINES.size() + WARM_LINES.size() * cycles);
    const std::string last = repeat(WARM_LINES, 2);
    ASSERT_GE(t.out.size(), last.size());
    EXPECT_EQ(t.out.substr(t.out.size() - last.size()), last);
    ASSERT_GE(t.console_flags, 0);
    EXPECT_EQ(t.console_flags & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalStalled, testing::ValuesIn(TERMINALS), cases::ByName());

// A file opened for appending (oled-fan-monitor >> log) keeps what it held:
// the lines come after it, and its description stays as the shell opened it.
TEST(Faults, AppendedFileKeepsItsLines)
{
    REQUIRE_NAMESPACES();
    Scenario sc = warm_cycles(2);
    sc.console.before = "an earlier run's line\n" + repeat("0123456789", 30) + "\n";
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, sc.console.before + START_LINES + repeat(WARM_LINES, 2));
    ASSERT_GE(r.console_flags, 0);
    EXPECT_EQ(r.console_flags & (O_APPEND | O_NONBLOCK), O_APPEND);
}

// A scratch directory of files and links to them, removed at the end.
struct ClashDir {
    std::string d;
    ClashDir()
    {
        const char *tmp = getenv("TMPDIR");
        d = std::string(tmp && *tmp ? tmp : "/tmp") + "/ofm-clash-XXXXXX";
        if (mkdtemp(d.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + d + ": " + strerror(errno));
        fs::create_directory(d + "/sub");
        std::ofstream(d + "/png").put('x');
        fs::create_symlink(d + "/png", d + "/to-png");           // to a file that is there
        fs::create_symlink("trace", d + "/to-trace");            // to one the run would make
        fs::create_symlink("sub/../to-trace", d + "/sub-link");  // a chain, relative, through ..
        fs::create_hard_link(d + "/png", d + "/png-again");
    }
    ~ClashDir() { fs::remove_all(d); }
    ClashDir(const ClashDir &) = delete;
    ClashDir &operator=(const ClashDir &) = delete;
};

// Two outputs of the simulated board naming one file are refused like any
// bad setting, however the path is spelled: through symlinks (also to a
// file that the run would create), as a hard link of it, or with dots.
struct ClashCase {
    const char *first, *first_value, *second, *second_value;
};
std::string row_name(const ClashCase &c)
{
    return std::string(c.first) + " " + c.first_value + " " + c.second + " " + c.second_value;
}
void PrintTo(const ClashCase &c, std::ostream *os)
{
    *os << c.first << "=" << c.first_value << " and " << c.second << "=" << c.second_value;
}

const ClashCase CLASHES[] = {
    {"OFM_SIM_TRACE", "/trace", "OFM_SIM_SUMMARY", "/trace"},
    {"OFM_SIM_PNG", "/png", "OFM_SIM_TEXT", "/./png"},
    {"OFM_SIM_TRACE", "/trace", "OFM_SIM_PNG", "/sub/../trace"},
    {"OFM_SIM_PNG", "/png", "OFM_SIM_SUMMARY", "/to-png"},
    {"OFM_SIM_TRACE", "/trace", "OFM_SIM_SUMMARY", "/to-trace"},
    {"OFM_SIM_TRACE", "/trace", "OFM_SIM_TEXT", "/sub-link"},
    {"OFM_SIM_PNG", "/png", "OFM_SIM_TEXT", "/png-again"},
};

class SimulatedBoardOutputsClash : public testing::TestWithParam<ClashCase> {};

TEST_P(SimulatedBoardOutputsClash, Refused)
{
    REQUIRE_NAMESPACES();
    const ClashCase &c = GetParam();
    ClashDir dir;
    const std::string &d = dir.d;
    Scenario sc = warm_cycles(1);
    sc.env[c.first] = d + c.first_value;
    sc.env[c.second] = d + c.second_value;
    sc.keep_stderr = true;
    Result r = harness::run(sc);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.cycles_done, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string(c.second) + "='" + d + c.second_value +
                         "': names the same file as " + c.first),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, SimulatedBoardOutputsClash, testing::ValuesIn(CLASHES),
                         cases::ByName());

// A symlink to a file of its own is no clash: the run goes on and writes
// through it.
TEST(Faults, SimulatedBoardOutputThroughALinkOfItsOwn)
{
    REQUIRE_NAMESPACES();
    ClashDir dir;
    const std::string &d = dir.d;
    fs::create_symlink("own-summary", d + "/to-own");
    Scenario sc = warm_cycles(1);
    sc.env["OFM_SIM_TRACE"] = d + "/trace";
    sc.env["OFM_SIM_SUMMARY"] = d + "/to-own";
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 1);
    EXPECT_TRUE(fs::is_regular_file(d + "/own-summary"));
}

// A setting the simulated board cannot take stops the run before anything
// happens, with a message naming the variable and the value.
struct BadSetting {
    const char *variable, *value;
};
std::string row_name(const BadSetting &b)
{
    return std::string(b.variable) + " " + b.value;
}
void PrintTo(const BadSetting &b, std::ostream *os)
{
    *os << b.variable << "=" << b.value;
}

const BadSetting BAD_SETTINGS[] = {
    {"OFM_SIM_CYCLES", "1x"},
    {"OFM_SIM_CYCLES", "0x"},
    {"OFM_SIM_CYCLES", "-1"},
    {"OFM_SIM_CYCLES", " 5"},
    {"OFM_SIM_CYCLES", "99999999999999999999"},
    {"OFM_SIM_CHIPS", "0x"},
    {"OFM_SIM_CHIPS", "0,,4"},
    {"OFM_SIM_CHIPS", "0,"},
    {"OFM_SIM_CHIPS", "four"},
    {"OFM_SIM_BOARD", "pi6"},
    {"OFM_SIM_I2C_WRITE_FAIL", "2"},
    {"OFM_SIM_I2C_WRITE_FAIL", "False"},
    {"OFM_SIM_PANEL", "yes please"},
    {"OFM_SIM_I2C_PRESENT", "none"},
    {"OFM_SIM_PANEL_BUS", "-1"},
    {"OFM_SIM_I2C_BLOCK_MAX", "0"},
    {"OFM_SIM_I2C_BLOCK_MAX", "33"},
    {"OFM_SIM_PANEL_ADDRESS", "0x80"},
    {"OFM_SIM_PANEL_ADDRESS", "0x3"},
    {"OFM_SIM_PANEL_ADDRESS", "3d"},
    {"OFM_SIM_CLOCK", "1.5"},
    {"OFM_SIM_SLEEP", "fast"},
    {"OFM_SIM_SLEEP", "scale:inf"},
    {"OFM_SIM_SLEEP", "scale:nan"},
    {"OFM_SIM_SLEEP", "scale:1e300"},
    {"OFM_SIM_SLEEP", "scale:-1"},
    {"OFM_SIM_SLEEP", "scale:0x10"},
    {"OFM_SIM_SLEEP", "scale:"},
    {"OFM_SIM_SLEEP", "step:3"},
    {"OFM_SIM_SLEEP", "step:900:901"},  // not open
    {"OFM_SIM_TRACE", "/nonexistent/trace"},
    {"OFM_SIM_PNG", "/nonexistent/panel.png"},
    {"OFM_SIM_TEXT", "/tmp"},
    {"OFM_SIM_SUMMARY", "/nonexistent/summary"},

};

class BadSimulatedBoardSettings : public testing::TestWithParam<BadSetting> {};

TEST_P(BadSimulatedBoardSettings, StopTheRunFirst)
{
    REQUIRE_NAMESPACES();
    const BadSetting &b = GetParam();
    Scenario sc = warm_cycles(1);
    sc.env[b.variable] = b.value;
    sc.keep_stderr = true;
    Result r = harness::run(sc);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.cycles_done, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.trace.empty());
    EXPECT_NE(r.err.find(std::string(b.variable) + "='" + b.value + "'"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, BadSimulatedBoardSettings, testing::ValuesIn(BAD_SETTINGS),
                         cases::ByName());

// The reader of the program's output goes away: writes fail, the program
// goes on driving the fan and the panel.
TEST(Faults, ConsoleThatGoesAway)
{
    REQUIRE_NAMESPACES();
    Scenario sc = warm_cycles(5);
    sc.console.kind = harness::Console::CLOSING_PIPE;
    sc.console.reader_leaves_after = 1;
    Result r = harness::run(sc);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cycles_done, 5);
    EXPECT_EQ(r.out, START_LINES + WARM_LINES);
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
    sc.cycles = {warm()};
    sc.total_cycles = cycles;
    sc.trace = false;
    sc.probes = {100, cycles};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, cycles);
    ASSERT_EQ(r.probes.size(), 2u);
    // A leak grows what the process holds; the kernel may take pages back at
    // any time, so less is never a fault. Under qemu-user the anonymous
    // memory is the emulator's (its translations among it), so only the
    // descriptors are judged there. The margin is far below what even one
    // byte lost a cycle costs over these cycles (a chunk of 32 bytes each).
    EXPECT_LE(r.probes[1].fds, r.probes[0].fds);
    if (!harness::emulated()) {
        EXPECT_GT(r.probes[0].anon_kb, 0);
        EXPECT_LE(r.probes[1].anon_kb, r.probes[0].anon_kb + 64);
    }
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 2 + 5 * size_t(cycles));
    EXPECT_EQ(r.summary["frames"], 2 + cycles);
    EXPECT_EQ(r.summary["lgTxPwm"], 1 + cycles);
    EXPECT_EQ(r.summary["lgI2cWriteI2CBlockData"], long(wire::STARTUP + wire::FRAME * cycles));
}

}  // namespace
