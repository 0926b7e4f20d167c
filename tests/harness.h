// Runs the built program on the simulated board inside private mount and
// network namespaces, one monitor cycle at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// The machine as the program finds it when a cycle begins.
struct World {
    // Contents of the thermal zone file; nullopt leaves it missing.
    std::optional<std::string> thermal;
    bool thermal_is_directory = false;  // opens, but every read fails
    // A FIFO: with no writer, or held open for writing by the harness and
    // never written to.
    bool thermal_is_fifo = false;
    bool fifo_writer = false;
    std::string shell;  // run inside the namespaces first
    // Lowers the program's open-file limit to its lowest free descriptor
    // before this cycle, so every open and socket fails (not for cycle 0).
    bool no_free_descriptors = false;
    bool restore_descriptors = false;  // lifts that limit again
    int signal = 0;                    // sent to the program while it sleeps before this cycle
    // A second program started while the first sleeps before this cycle,
    // run to its end (Result::second).
    bool second_instance = false;
    bool resume_console = false;  // a stopped or stalled terminal is read again (tcflow TCOON)
};

struct Probe {
    long cycle = 0;
    long anon_kb = 0;  // RssAnon: what the process holds itself, not the pages of its files
    int fds = 0;
    // Where descriptors 0, 1 and 2 point ("closed" when they do not exist).
    std::string std_fds[3];
};

// How the program's standard output is connected.
enum class Console {
    FILE,           // a plain file
    CLOSING_PIPE,   // a pipe whose reader goes away after ConsoleSetup::reader_leaves_after cycles
    UNREAD_PIPE,    // a pipe of one page that nobody reads until the program ends
    UNREAD_SOCKET,  // the same with a stream socket of a small send buffer
    STOPPED_TERMINAL,  // a raw pseudo-terminal stopped as by XOFF (tcflow TCOOFF)
    // A raw pseudo-terminal that nobody reads until World::resume_console or
    // the end: its buffer fills, and the last write it takes only in part.
    STALLED_TERMINAL,
};

// A service manager's notification socket for the program ($NOTIFY_SOCKET).
enum class Notify {
    NONE,      // the variable unset
    PATH,      // a datagram socket at a path in the run's directory
    ABSTRACT,  // an abstract one, named with '@'
};

// The program's standard output: its kind, and what only that kind takes.
struct ConsoleSetup {
    Console kind = Console::FILE;
    std::string before;           // File: opened for appending, holding this text first
    int reader_leaves_after = 0;  // ClosingPipe: the cycles its reader stays for
    // StoppedTerminal: the program may not open it again, as another user's
    // terminal under su: its node is read-only to its owner and the program
    // runs without CAP_DAC_OVERRIDE.
    bool not_reopenable = false;
};

// /proc/cpuinfo as the program sees it.
struct Cpuinfo {
    // Its text; nullopt makes it unopenable.
    std::optional<std::string> text = "processor\t: 0\nmodel name\t: Test CPU\n";
    // Bound over it from the program's own process just before it starts
    // (in place of the text), so that /proc/self is the program (e.g.
    // /dev/zero).
    std::string bind;
};

// Another holder of the simulated bus's lock, taken before the program
// starts and held at least until the program says on standard error that it
// waits or does not start (and half a second more); Result::calls_while_held
// counts what the program did meanwhile.
enum class BusHolder {
    NONE,
    TO_THE_END,              // held until the run ends
    RELEASED_ONCE_IT_WAITS,  // released after that half second
};

// The buses' lock nodes and their holders.
struct BusLocks {
    // The simulated bus's lock node (BUS_LOCK_PATH) as an empty file in the
    // private /dev.
    bool node = true;
    BusHolder holder = BusHolder::NONE;
    // The machine's /dev/i2c-1 exists and another process holds its lock
    // for the whole run.
    bool real_bus_held = false;
};

struct Scenario {
    Cpuinfo cpuinfo;
    std::string setup;                       // shell commands before start-up
    std::vector<World> cycles;               // one entry per cycle run
    std::map<std::string, std::string> env;  // extra OFM_SIM_* settings
    bool png = false;                        // keep the panel picture per cycle
    bool trace = true;                       // keep the simulated board's trace
    long total_cycles = 0;                // run this many (the last world stays); 0: cycles.size()
    std::vector<long> probes;             // cycles after which memory and descriptors are read
    std::vector<int> closed_descriptors;  // closed when the program starts
    // Sent while the program sleeps after the last cycle, before the sleep
    // ends; the program must then end by itself.
    int stop_signal = 0;
    bool keep_stderr = false;  // the program's standard error into Result::err
    // Standard error a pipe of one page, full before the program starts (a
    // journal that takes nothing), read only once the simulated board's
    // trace holds a line that begins with this; what comes then goes to
    // Result::err. The run's error says so when no such line came.
    std::string stderr_stalled_until;
    ConsoleSetup console;
    // Ignored when it starts, as nohup leaves SIGHUP and a script's
    // background job SIGINT and SIGQUIT.
    std::vector<int> ignored_at_start;
    BusLocks bus;
    // /etc/oled-fan-monitor.conf in the run's own /etc (which holds the
    // machine's other entries); nullopt leaves it missing, and setup may
    // put something else there.
    std::optional<std::string> config;
    std::vector<std::string> args;  // the program's arguments
    Notify notify = Notify::NONE;
    // A tmpfs of the run's own over /sys, holding only the thermal zone
    // until setup lays out the rest (PWM chips, hwmon devices, the device
    // tree) as a kernel would.
    bool private_sys = false;
    // Shell commands run in the namespaces once the program has ended, with
    // the run's directory in $RUN_DIR: what they copy there outlives them.
    std::string after;
    // The second program's (World::second_instance), when not the same.
    std::optional<std::vector<std::string>> second_args;
};

// A second program run beside the first, to its end.
struct Second {
    bool ran = false;
    int exit_status = -1;
    std::string out, err;
    std::vector<std::string> trace;
};

// A message the program sent to the notification socket, and the cycle
// (from 1) at whose end the harness found it.
struct Notice {
    int cycle = 0;
    std::string text;
};

struct Result {
    std::string out;                     // everything on standard output
    std::vector<std::string> cycle_out;  // the part each cycle added
    std::vector<std::string> trace;      // the simulated board's trace lines
    std::vector<std::string> pngs;       // per cycle, when Scenario::png
    std::string dir;  // the run's files: removed when the test passes, kept when it fails
    int cycles_done = 0;
    std::vector<Probe> probes;
    std::map<std::string, long> summary;  // the simulated board's call counts
    std::string error;                    // empty when the run went as planned
    std::string err;                      // standard error, when Scenario::keep_stderr
    int exit_status = -1;                 // the program's, when it exited
    std::vector<std::string> files;       // names of the files left in dir
    Second second;                        // World::second_instance
    std::vector<Notice> notices;          // Scenario::notify
    long calls_while_held = -1;           // Scenario::bus.holder
    // The flags (F_GETFL) of the harness's own end of the program's standard
    // output, the description it shares with the program, after the
    // program ended: what a shell would find on its terminal or pipe.
    int console_flags = -1;
};

// Empty when namespaces can be made here and everything the program tests
// do in them works (private mounts, a tmpfs over the thermal directory, a
// veth pair), else the step that failed and why. Tried afresh in children:
// directly, then (root without the capabilities, or a user) through a user
// namespace; the way that works is the one run() takes.
std::string probe_namespaces();
// True where the program runs under an emulator (qemu-user), whose own memory
// is then the process's.
bool emulated();

// Runs fn in a forked child and returns the text it gave back; status is
// the child's, as waitpid tells it.
std::string in_child(const std::function<std::string()> &fn, int *status);

// For a test's own child (in_child), after REQUIRE_NAMESPACES: private
// mount and network namespaces made the way the probe found, a tmpfs of its
// own over /dev and the cpuinfo text bound over /proc/cpuinfo. Empty when
// done, else the step that failed.
std::string private_world_in_child(const std::string &cpuinfo);

// The same as probe_namespaces, asked once per process, as the reason a program test skips.
std::string unavailable();

// Under CI=true a program test that cannot run fails: CI must not pass with
// the program half of the suite missing.
bool must_run();

// Skips the test, saying why, where namespaces cannot be made (fails in CI).
#define REQUIRE_NAMESPACES()                                                                       \
    do {                                                                                           \
        std::string why = harness::unavailable();                                                  \
        if (!why.empty() && harness::must_run())                                                   \
            GTEST_FAIL() << why << " (CI=true: a program test that cannot run fails)";             \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

// A world whose thermal file holds this text, after these shell commands.
World temp(const std::string &text, const std::string &shell = "");

// The console's first lines on the default board, where the header's chip
// opens as the model's (gpiochip0) and the fan's PWM starts.
inline const std::string START_LINES = "open pi gpiochip\npwm:9\r\n";
// A cycle at 45 degrees, on the curve's 50 % step, with no address to show:
// its world (after these shell commands) and the lines it prints.
World warm(const std::string &shell = "");
inline const std::string WARM_LINES = "temp:45.00\nspeed:50 %\npwm:8\r\n";
// A scenario of this many warm cycles, and the defaults otherwise.
Scenario warm_cycles(int cycles);

std::string repeat(const std::string &s, int n);

Result run(const Scenario &scenario);

// The program run to its end outside any namespace with these arguments
// and the simulated board's trace on (for options that touch no hardware):
// its exit status, standard output and error, and the trace's lines.
// Standard output goes to out_to when given (then Plain::out is empty).
struct Plain {
    int exit_status = -1;
    std::string out, err;
    std::vector<std::string> trace;
};
Plain run_plain(const std::vector<std::string> &args, const std::string &dir,
                const std::string &out_to = "");

// The trace lines of one lgpio call, e.g. "lgTxPwm".
std::vector<std::string> calls(const Result &r, const std::string &name);

// Every lgpio call but the I2C writes, without its time.
std::vector<std::string> hardware_calls(const Result &r);

// The frames sent to the panel: each run of 512 data bytes, page by page
// (byte p * 128 + x is column x of page p).
std::vector<std::vector<unsigned char>> frames(const Result &r);

// Shell commands making a veth pair a <-> b with one IPv4 address on each
// end (an empty address leaves that end without one); both stay down.
std::string veth_pair(const std::string &a, const std::string &a_addr, const std::string &b,
                      const std::string &b_addr);

// What every program test names unqualified, with `using namespace harness::names;`.
namespace names {
using harness::hardware_calls;
using harness::repeat;
using harness::Result;
using harness::Scenario;
using harness::START_LINES;
using harness::temp;
using harness::warm;
using harness::warm_cycles;
using harness::WARM_LINES;
using harness::World;
}  // namespace names

}  // namespace harness
