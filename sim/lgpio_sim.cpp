// lgpio's C functions, answered by emulated hardware.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <stdexcept>

#include "panel.h"
#include "sim.h"

namespace sim {
namespace {

enum class Kind { Free, Gpio, I2c, Spi, Serial };
struct Handle {
    Kind kind = Kind::Free;
    int unit = 0;  // chip, I2C address, SPI device * 8 + channel, serial port
};

// A PWM request as lgpio queues it: microseconds high and low, and the
// cycles still to run (-1: until replaced).
struct Pulse {
    float frequency, duty;
    int on, off, cycles;
};

// One line of a chip, as the kernel and lgpio's PWM thread keep it. Its
// level follows gpio-sim: an input takes the pull its claim asks for, and
// a released line falls back to its pull.
struct Line_state {
    int owner = -1;  // chip handle holding the line
    bool output = false;
    int flags = 0;
    int pull = 0;
    int value = 0;
    bool pwm = false;
    int queued = 0;
    std::array<Pulse, kPwmQueue> queue{};
};
using Chip = std::array<Line_state, kGpioLines>;

const char *const kSerialPorts[] = {"/dev/serial0", "/dev/ttyAMA0", "/dev/ttyS0"};

struct State {
    Config config;
    bool initialised = false;
    std::array<Handle, kHandleSlots> handles{};
    std::map<int, Chip> chips;
    std::vector<Event> events;
    Counters counters;
    std::deque<uint8_t> serial_input;
    double time = 0;
    long sleeps = 0;
    FILE *trace = nullptr;
};

[[gnu::always_inline]] inline State &state()
{
    static State s;
    return s;
}

void write_summary();

void apply(const Config &config)
{
    State &s = state();
    if (s.trace) {
        fclose(s.trace);
        s.trace = nullptr;
    }
    s = State{};
    s.config = config;
    s.initialised = true;
    for (int chip : config.chips)
        s.chips[chip] = {};
    if (!config.trace_path.empty()) {
        s.trace = fopen(config.trace_path.c_str(), "we");
        if (!s.trace)
            throw std::runtime_error("cannot write trace " + config.trace_path);
        setvbuf(s.trace, nullptr, _IOFBF, 1 << 16);
    }
    panel::reset(config);
}

// A whole program linked with the simulated board configures it from the
// environment at its first call.
[[gnu::noinline]] void init_from_env(State &s)
{
    try {
        apply(config_from_env());
    } catch (const std::exception &e) {
        fprintf(stderr, "simulated board: %s\n", e.what());
        _exit(2);
    }
    if (!s.config.summary_path.empty())
        atexit(write_summary);
}

[[gnu::always_inline]] inline State &ready()
{
    State &s = state();
    if (!s.initialised) [[unlikely]]
        init_from_env(s);
    return s;
}

// One call as it happened, on the stack: an Event (and its allocations) is
// made of it only when the call is kept or traced, so a program running on
// the simulated board pays nothing for either.
struct Call_args {
    Call call;
    double args[6];
    int nargs;
    int result;
    const void *data = nullptr;
    size_t size = 0;
    const char *text = nullptr;
};

[[gnu::noinline]] void keep(State &s, const Call_args &c)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(c.data);
    Event e{c.call,
            std::vector<double>(c.args, c.args + c.nargs),
            std::vector<uint8_t>(bytes, bytes + c.size),
            c.text ? c.text : "",
            c.result,
            s.time};
    if (s.trace) {
        std::string line = format_event(e);
        line += '\n';
        fwrite(line.data(), 1, line.size(), s.trace);
    }
    if (s.config.record)
        s.events.push_back(std::move(e));
}

[[gnu::always_inline]] inline int record(State &s, const Call_args &c)
{
    s.counters.calls[static_cast<int>(c.call)]++;
    if (s.trace || s.config.record) [[unlikely]]
        keep(s, c);
    return c.result;
}

const Handle *find(State &s, int handle, Kind kind)
{
    if (handle < 0 || handle >= kHandleSlots || s.handles[handle].kind != kind)
        return nullptr;
    return &s.handles[handle];
}

// The lowest free slot, as lgpio hands them out; -1 when all are taken.
int open_handle(State &s, Kind kind, int unit)
{
    for (int h = 0; h < kHandleSlots; h++) {
        if (s.handles[h].kind == Kind::Free) {
            s.handles[h] = Handle{kind, unit};
            return h;
        }
    }
    return -1;
}

int close_handle(State &s, int handle, Kind kind)
{
    if (!find(s, handle, kind))
        return kBadHandle;
    s.handles[handle] = Handle{};
    return 0;
}

void release(Line_state &l)
{
    l.owner = -1;
    l.output = false;
    l.flags = 0;
    l.pwm = false;
    l.queued = 0;
    l.value = l.pull;
}

// The chip behind a GPIO handle, or null with the error lgpio gives.
Chip *gpio_chip(State &s, int handle, int *error)
{
    const Handle *h = find(s, handle, Kind::Gpio);
    if (!h) {
        *error = kBadHandle;
        return nullptr;
    }
    return &s.chips[h->unit];
}

// lgpio and the kernel refuse these flag combinations for a line request.
bool flags_valid(bool output, int flags)
{
    int bias = flags & (kPullUp | kPullDown | kPullNone);
    if (bias & (bias - 1))
        return false;
    if (output)
        return !(flags & (kRisingEdge | kFallingEdge)) &&
               (flags & (kOpenDrain | kOpenSource)) != (kOpenDrain | kOpenSource);
    return !(flags & (kOpenDrain | kOpenSource));
}

// Claims one line for a handle as lgpio does: a line the handle already
// holds in that direction is left as it is; one it holds the other way is
// released and claimed again; one another handle holds is busy.
int claim(Chip &chip, int handle, int gpio, bool output, int flags, int level)
{
    // lgpio checks the number only against the request it sends: one past
    // the last line reaches the kernel, which refuses it.
    if (gpio == kGpioLines)
        return kUnexpectedError;
    if (gpio < 0 || gpio > kGpioLines)
        return kNotPermitted;
    Line_state &l = chip[gpio];
    if (l.owner == handle) {
        if (l.output == output)
            return 0;
        release(l);
    }
    // The kernel refuses bad flags before it looks at who holds the line.
    if (!flags_valid(output, flags))
        return kUnexpectedError;
    if (l.owner >= 0)
        return kGpioBusy;
    l.owner = handle;
    l.output = output;
    l.flags = flags;
    if (flags & (kPullUp | kPullDown))
        l.pull = l.value = (flags & kPullUp) ? 1 : 0;
    // An open drain line driven high is let go, not driven.
    if (output && (!(flags & kOpenDrain) || !level))
        l.value = level ? 1 : 0;
    return 0;
}

void drive(Line_state &l, int level)
{
    if (!(l.flags & kOpenDrain) || !level)
        l.value = level ? 1 : 0;
}

// lgpio's float to int conversions, as an ARM board makes them: NaN gives
// 0 and values beyond the range saturate.
int to_int(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

// What lgpio's PWM thread does with a line's queue while time passes: a
// request that runs until replaced gives way to the next at the end of its
// cycle; one with a count of cycles runs them out, and the last one ends
// with the line low.
void advance_pwm(State &s, double secs)
{
    double left = secs * 1e6;
    for (auto &[unit, chip] : s.chips) {
        for (Line_state &l : chip) {
            if (!l.pwm)
                continue;
            double budget = left;
            while (l.queued > 0) {
                Pulse &head = l.queue[0];
                double period = double(head.on) + double(head.off);
                if (head.cycles < 0) {
                    if (l.queued == 1 || budget < period)
                        break;
                    budget -= period;
                } else {
                    double need = double(head.cycles) * period;
                    if (budget < need) {
                        head.cycles -= static_cast<int>(budget / period);
                        break;
                    }
                    budget -= need;
                    if (l.queued == 1) {
                        l.pwm = false;
                        l.queued = 0;
                        drive(l, 0);
                        break;
                    }
                }
                for (int i = 1; i < l.queued; i++)
                    l.queue[i - 1] = l.queue[i];
                l.queued--;
            }
        }
    }
}

void end_process()
{
    State &s = state();
    fflush(stdout);
    if (s.trace)
        fflush(s.trace);
    write_summary();
    _exit(0);
}

void write_summary()
{
    State &s = state();
    if (s.config.summary_path.empty())
        return;
    FILE *f = fopen(s.config.summary_path.c_str(), "we");
    if (!f)
        return;
    for (int i = 0; i < kCallKinds; i++)
        fprintf(f, "%s %ld\n", call_name(static_cast<Call>(i)), s.counters.calls[i]);
    fprintf(f, "frames %ld\n", s.counters.frames);
    fclose(f);
}

void pause_for(double secs)
{
    if (!(secs > 0))
        return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(secs);
    ts.tv_nsec = static_cast<long>((secs - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Settings are taken strictly: a value that is not exactly one of the
// forms a variable takes stops the run, naming the variable and the value,
// rather than running some other board than the one asked for.
[[noreturn]] void bad_setting(const char *name, const std::string &value, const std::string &why)
{
    throw std::runtime_error(std::string(name) + "='" + value + "': " + why);
}

// Decimal digits only (no sign, blank or base prefix), at most max.
bool whole_number(const std::string &text, long max, long *out)
{
    if (text.empty())
        return false;
    long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        int digit = ch - '0';
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Plain decimal, e.g. 0.2, 3, 1e-3: no sign, no hex, no inf or nan.
bool plain_decimal(const std::string &text, double *out)
{
    size_t i = 0, digits = 0;
    auto run = [&] {
        size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            i++;
        return i - from;
    };
    digits += run();
    if (i < text.size() && text[i] == '.') {
        i++;
        digits += run();
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            i++;
        if (run() == 0)
            return false;
    }
    if (i != text.size())
        return false;
    *out = strtod(text.c_str(), nullptr);
    return std::isfinite(*out);
}

// Seconds slept per second asked; the upper bound keeps every sleep's
// length well inside time_t.
constexpr double kMaxScale = 1000.0;

void check_descriptor(const char *name, const std::string &value, int fd, bool for_reading)
{
    int flags = fcntl(fd, F_GETFL);
    int mode = flags & O_ACCMODE;
    bool usable = flags >= 0 && (mode == O_RDWR || mode == (for_reading ? O_RDONLY : O_WRONLY));
    if (!usable)
        bad_setting(name, value,
                    "descriptor " + std::to_string(fd) + " is not open for " +
                        (for_reading ? "reading" : "writing"));
}

Sleep parse_sleep(const char *name, const std::string &v, Config &c)
{
    if (v == "real")
        return Sleep::Real;
    if (v == "instant")
        return Sleep::Instant;
    if (v.rfind("scale:", 0) == 0) {
        if (!plain_decimal(v.substr(6), &c.scale) || c.scale > kMaxScale)
            bad_setting(name, v, "scale:F needs a decimal F from 0 to 1000");
        return Sleep::Scaled;
    }
    if (v.rfind("step:", 0) == 0) {
        std::string rest = v.substr(5);
        size_t colon = rest.find(':');
        long in = 0, out = 0;
        if (colon == std::string::npos || !whole_number(rest.substr(0, colon), INT32_MAX, &in) ||
            !whole_number(rest.substr(colon + 1), INT32_MAX, &out))
            bad_setting(name, v, "step:IN:OUT needs two descriptor numbers");
        c.step_in = static_cast<int>(in);
        c.step_out = static_cast<int>(out);
        check_descriptor(name, v, c.step_in, true);
        check_descriptor(name, v, c.step_out, false);
        return Sleep::Step;
    }
    bad_setting(name, v, "expected real, instant, scale:F or step:IN:OUT");
}

// An empty value counts as unset.
const char *setting(const char *name)
{
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

bool env_flag(const char *name, bool fallback)
{
    const char *v = setting(name);
    if (!v)
        return fallback;
    for (const char *no : {"0", "no", "false", "off"})
        if (strcmp(v, no) == 0)
            return false;
    for (const char *yes : {"1", "yes", "true", "on"})
        if (strcmp(v, yes) == 0)
            return true;
    bad_setting(name, v, "expected 0/1, no/yes, false/true or off/on");
}

std::set<int> chip_list(const char *name, const std::string &list)
{
    std::set<int> chips;
    if (list.empty())
        return chips;
    size_t pos = 0;
    for (;;) {
        size_t comma = list.find(',', pos);
        long chip = 0;
        if (!whole_number(list.substr(pos, comma == std::string::npos ? comma : comma - pos),
                          INT32_MAX, &chip))
            bad_setting(name, list, "expected chip numbers separated by commas, or nothing");
        chips.insert(static_cast<int>(chip));
        if (comma == std::string::npos)
            return chips;
        pos = comma + 1;
    }
}

// A file the board will write: known to be creatable before the run, so a
// bad path stops it at once rather than after some frames or at its end.
std::string output_path(const char *name)
{
    const char *v = setting(name);
    if (!v)
        return "";
    std::string path = v;
    struct stat st;
    if (stat(v, &st) == 0 && S_ISDIR(st.st_mode))
        bad_setting(name, path, "is a directory");
    std::string probe = path + ".XXXXXX";
    int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        bad_setting(name, path, std::string("cannot create a file there: ") + strerror(errno));
    close(fd);
    unlink(probe.c_str());
    return path;
}

}  // namespace

const char *call_name(Call c)
{
    static const char *names[kCallKinds] = {
        "lgGpiochipOpen",   "lgGpioClaimOutput", "lgGpioClaimInput", "lgGpioRead",
        "lgGpioWrite",      "lgTxPwm",           "lgI2cOpen",        "lgI2cWriteI2CBlockData",
        "lgSpiOpen",        "lgSpiWrite",        "lgSerialOpen",     "lgSerialWriteByte",
        "lgSerialReadByte", "lgSerialWrite",     "lgSerialRead",     "lgGpiochipClose",
        "lgI2cClose",       "lgSpiClose",        "lgSerialClose",    "lguSleep",
    };
    return names[static_cast<int>(c)];
}

std::string format_event(const Event &e)
{
    std::string s = call_name(e.call);
    char buf[64];
    for (double a : e.args) {
        snprintf(buf, sizeof buf, " %.9g", a);
        s += buf;
    }
    if (!e.text.empty())
        s += " \"" + e.text + "\"";
    if (!e.data.empty()) {
        s += " [";
        for (size_t i = 0; i < e.data.size(); i++) {
            snprintf(buf, sizeof buf, i ? " %02x" : "%02x", e.data[i]);
            s += buf;
        }
        s += "]";
    }
    if (e.call != Call::Sleep) {
        snprintf(buf, sizeof buf, " = %d", e.result);
        s += buf;
    }
    snprintf(buf, sizeof buf, " @%.3f", e.t);
    s += buf;
    return s;
}

Config config_from_env()
{
    Config c;
    c.record = false;
    c.sleep = Sleep::Real;
    if (const char *v = getenv("OFM_SIM_CHIPS"))
        c.chips = chip_list("OFM_SIM_CHIPS", v);
    c.i2c_bus1 = env_flag("OFM_SIM_I2C_BUS", true);
    c.panel = env_flag("OFM_SIM_PANEL", true);
    c.i2c_write_fails = env_flag("OFM_SIM_I2C_WRITE_FAIL", false);
    if (const char *v = setting("OFM_SIM_SLEEP"))
        c.sleep = parse_sleep("OFM_SIM_SLEEP", v, c);
    if (const char *v = setting("OFM_SIM_CYCLES")) {
        if (!whole_number(v, LONG_MAX, &c.cycles))
            bad_setting("OFM_SIM_CYCLES", v, "expected a whole number of sleeps");
    }
    c.trace_path = output_path("OFM_SIM_TRACE");
    c.png_path = output_path("OFM_SIM_PNG");
    c.text_path = output_path("OFM_SIM_TEXT");
    c.summary_path = output_path("OFM_SIM_SUMMARY");
    return c;
}

void reset(const Config &config)
{
    apply(config);
}
const Config &config()
{
    return ready().config;
}
const std::vector<Event> &events()
{
    return ready().events;
}
void clear_events()
{
    ready().events.clear();
}
const Counters &counters()
{
    return ready().counters;
}
double sim_time()
{
    return ready().time;
}

std::vector<Event> events_of(Call c)
{
    std::vector<Event> out;
    for (const Event &e : events())
        if (e.call == c)
            out.push_back(e);
    return out;
}

void set_input_level(int chip, int gpio, int level)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= kGpioLines)
        return;
    Line_state &l = it->second[gpio];
    l.pull = level ? 1 : 0;
    if (!(l.owner >= 0 && l.output))
        l.value = l.pull;
}

void push_serial_input(const std::vector<uint8_t> &bytes)
{
    State &s = ready();
    s.serial_input.insert(s.serial_input.end(), bytes.begin(), bytes.end());
}

Line line(int chip, int gpio)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= kGpioLines)
        return {};
    const Line_state &l = it->second[gpio];
    return Line{l.owner >= 0, l.output, l.flags, l.value, l.owner};
}

Pwm pwm(int chip, int gpio)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= kGpioLines)
        return {};
    const Line_state &l = it->second[gpio];
    if (!l.pwm || l.queued == 0)
        return {};
    const Pulse &p = l.queue[l.queued - 1];
    return Pwm{true, p.frequency, p.duty, l.queued};
}

}  // namespace sim

using sim::Call;
using sim::Kind;

// Each function checks its arguments in lgpio's order, so that a call with
// several faults fails as lgpio's does.
extern "C" {

int lgGpiochipOpen(int gpioDev)
{
    auto &s = sim::ready();
    int r;
    if (gpioDev < 0) {
        r = sim::kBadGpiochip;
    } else if (!s.config.chips.count(gpioDev)) {
        r = sim::kChipOpenFailed;
    } else {
        r = sim::open_handle(s, Kind::Gpio, gpioDev);
        if (r < 0)
            r = sim::kNotEnoughMemory;
    }
    return sim::record(s, {Call::GpiochipOpen, {double(gpioDev)}, 1, r});
}

int lgGpiochipClose(int handle)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r)) {
        for (sim::Line_state &l : *chip)
            if (l.owner == handle)
                sim::release(l);
        r = sim::close_handle(s, handle, Kind::Gpio);
    }
    return sim::record(s, {Call::GpiochipClose, {double(handle)}, 1, r});
}

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r))
        r = sim::claim(*chip, handle, gpio, true, lFlags, level);
    return sim::record(s, {Call::GpioClaimOutput,
                           {double(handle), double(lFlags), double(gpio), double(level)},
                           4,
                           r});
}

int lgGpioClaimInput(int handle, int lFlags, int gpio)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r))
        r = sim::claim(*chip, handle, gpio, false, lFlags, 0);
    return sim::record(
        s, {Call::GpioClaimInput, {double(handle), double(lFlags), double(gpio)}, 3, r});
}

int lgGpioRead(int handle, int gpio)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r)) {
        if (gpio < 0 || gpio >= sim::kGpioLines) {
            r = sim::kBadGpio;
        } else {
            // A line nobody claimed is claimed as an input first.
            sim::Line_state &l = (*chip)[gpio];
            if (l.owner != handle && sim::claim(*chip, handle, gpio, false, 0, 0) != 0)
                r = sim::kGpioNotAllocated;
            else
                r = l.value;
        }
    }
    return sim::record(s, {Call::GpioRead, {double(handle), double(gpio)}, 2, r});
}

int lgGpioWrite(int handle, int gpio, int level)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r)) {
        if (gpio < 0 || gpio >= sim::kGpioLines) {
            r = sim::kBadGpio;
        } else {
            // A line that is not this handle's output is claimed as one.
            sim::Line_state &l = (*chip)[gpio];
            if (l.owner == handle && l.output)
                sim::drive(l, level);
            else
                r = sim::claim(*chip, handle, gpio, true, 0, level);
        }
    }
    return sim::record(s, {Call::GpioWrite, {double(handle), double(gpio), double(level)}, 3, r});
}

namespace sim {
namespace {

// lgpio's lgTxPulse: queue a request of on/off microseconds on a line,
// claiming the line as an output (open drain, as lgpio asks) when it is
// not one yet; zero for both stops a running PWM.
int tx_pulse(State &s, int handle, int gpio, float frequency, float duty, int on, int off,
             int cycles)
{
    int r = 0;
    Chip *chip = gpio_chip(s, handle, &r);
    if (!chip)
        return r;
    if (gpio < 0 || gpio >= kGpioLines)
        return kBadGpio;
    Line_state &l = (*chip)[gpio];
    if (!(l.owner == handle && l.output))
        claim(*chip, handle, gpio, true, kOpenDrain, 0);
    if (!(l.owner == handle && l.output))
        return kNotAnOutput;
    const int min_period = 10;  // lgpio's shortest PWM cycle, microseconds
    Pulse p{frequency, duty, on, off, cycles ? cycles : -1};
    if (l.pwm) {
        if (!on && !off) {
            l.pwm = false;
            l.queued = 0;
            return 0;
        }
        if (on + off <= min_period)
            return kBadPwmMicros;
        // A request still waiting that would run for ever gives way.
        if (l.queued > 1 && l.queue[l.queued - 1].cycles == -1)
            l.queued--;
        if (l.queued >= kPwmQueue)
            return kTxQueueFull;
        l.queue[l.queued++] = p;
        return kPwmQueue - l.queued;
    }
    if (on + off <= min_period)
        return kBadPwmMicros;
    l.pwm = true;
    l.queued = 1;
    l.queue[0] = p;
    return kPwmQueue - 1;
}

}  // namespace
}  // namespace sim

int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset,
            int pwmCycles)
{
    auto &s = sim::ready();
    int r;
    if (pwmFrequency == 0.0f) {
        r = sim::tx_pulse(s, handle, gpio, 0, 0, 0, 0, 0);
    } else if (pwmFrequency < 0.1 || pwmFrequency > 1e4) {
        r = sim::kBadPwmFrequency;
    } else if (pwmDutyCycle < 0.0 || pwmDutyCycle > 100.0) {
        r = sim::kBadPwmDuty;
    } else {
        int micros = sim::to_int(1.0e6 / pwmFrequency + 0.5);
        int on = sim::to_int(pwmDutyCycle / 100.0 * micros + 0.5);
        r = sim::tx_pulse(s, handle, gpio, pwmFrequency, pwmDutyCycle, on, micros - on, pwmCycles);
    }
    return sim::record(s, {Call::TxPwm,
                           {double(handle), double(gpio), double(pwmFrequency),
                            double(pwmDutyCycle), double(pwmOffset), double(pwmCycles)},
                           6,
                           r});
}

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags)
{
    auto &s = sim::ready();
    int r;
    if (static_cast<unsigned>(i2cAddr) > 0x7F) {
        r = sim::kBadI2cAddr;
    } else if (i2cFlags) {
        r = sim::kBadI2cFlags;
    } else if (i2cDev != 1 || !s.config.i2c_bus1) {
        r = sim::kBadI2cBus;
    } else {
        r = sim::open_handle(s, Kind::I2c, i2cAddr);
        if (r < 0)
            r = sim::kNoMemory;
    }
    return sim::record(s,
                       {Call::I2cOpen, {double(i2cDev), double(i2cAddr), double(i2cFlags)}, 3, r});
}

int lgI2cClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::I2c);
    return sim::record(s, {Call::I2cClose, {double(handle)}, 1, r});
}

int lgI2cWriteI2CBlockData(int handle, int i2cReg, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{
        Call::I2cWriteI2CBlockData, {double(handle), double(i2cReg), double(count)}, 3, 0};
    const sim::Handle *h = nullptr;
    if (i2cReg > 0xFF || count < 1 || count > 32 || !txBuf) {
        c.result = sim::kBadI2cParam;
    } else if (!(h = sim::find(s, handle, Kind::I2c))) {
        c.result = sim::kBadHandle;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
        bool present = s.config.panel && h->unit == sim::kPanelAddress;
        // The register goes out as one byte, whatever the int held.
        int control = i2cReg & 0xFF;
        if (!present || s.config.i2c_write_fails)
            c.result = sim::kI2cWriteFailed;
        else if (sim::panel::receive(control, reinterpret_cast<const uint8_t *>(txBuf), count))
            s.counters.frames++;
    }
    return sim::record(s, c);
}

int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags)
{
    auto &s = sim::ready();
    // spidev0.0, 0.1 and 1.0 to 1.2, as a Pi with both SPI buses enabled.
    bool present = (spiDev == 0 && spiChan >= 0 && spiChan <= 1) ||
                   (spiDev == 1 && spiChan >= 0 && spiChan <= 2);
    int r;
    if (!present) {
        r = sim::kSpiOpenFailed;
    } else if (spiBaud == 0) {
        r = sim::kSpiIoctlFailed;
    } else {
        r = sim::open_handle(s, Kind::Spi, spiDev * 8 + spiChan);
        if (r < 0)
            r = sim::kNoHandle;
    }
    return sim::record(s, {Call::SpiOpen,
                           {double(spiDev), double(spiChan), double(spiBaud), double(spiFlags)},
                           4,
                           r});
}

int lgSpiClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::Spi);
    return sim::record(s, {Call::SpiClose, {double(handle)}, 1, r});
}

int lgSpiWrite(int handle, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SpiWrite, {double(handle), double(count)}, 2, 0};
    if (static_cast<unsigned>(count) > (1u << 16) || count == 0) {
        c.result = sim::kBadSpiCount;
    } else if (!sim::find(s, handle, Kind::Spi)) {
        c.result = sim::kBadHandle;
    } else if (!txBuf) {
        c.result = sim::kSpiXferFailed;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
        c.result = count;
    }
    return sim::record(s, c);
}

int lgSerialOpen(const char *serDev, int serBaud, int serFlags)
{
    auto &s = sim::ready();
    static const int speeds[] = {50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    const char *path = serDev ? serDev : "";
    int port = -1;
    for (int i = 0; i < int(std::size(sim::kSerialPorts)); i++)
        if (strcmp(path, sim::kSerialPorts[i]) == 0)
            port = i;
    int r;
    if (std::find(std::begin(speeds), std::end(speeds), serBaud) == std::end(speeds)) {
        r = sim::kBadSerialSpeed;
    } else if (serFlags) {
        r = sim::kBadSerialFlags;
    } else if (port < 0) {
        r = sim::kSerialOpenFailed;
    } else {
        r = sim::open_handle(s, Kind::Serial, port);
        if (r < 0)
            r = sim::kNoMemory;
    }
    sim::Call_args c{Call::SerialOpen, {double(serBaud), double(serFlags)}, 2, r};
    c.text = path;
    return sim::record(s, c);
}

int lgSerialClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::Serial);
    return sim::record(s, {Call::SerialClose, {double(handle)}, 1, r});
}

int lgSerialWriteByte(int handle, int byteVal)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SerialWriteByte, {double(handle), double(byteVal)}, 2, 0};
    uint8_t byte = static_cast<uint8_t>(byteVal);
    if (static_cast<unsigned>(byteVal) > 0xFF) {
        c.result = sim::kBadSerialParam;
    } else if (!sim::find(s, handle, Kind::Serial)) {
        c.result = sim::kBadHandle;
    } else {
        c.data = &byte;
        c.size = 1;
    }
    return sim::record(s, c);
}

int lgSerialReadByte(int handle)
{
    auto &s = sim::ready();
    int r;
    if (!sim::find(s, handle, Kind::Serial)) {
        r = sim::kBadHandle;
    } else if (s.serial_input.empty()) {
        r = sim::kSerialNoData;
    } else {
        r = s.serial_input.front();
        s.serial_input.pop_front();
    }
    return sim::record(s, {Call::SerialReadByte, {double(handle)}, 1, r});
}

int lgSerialWrite(int handle, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SerialWrite, {double(handle), double(count)}, 2, 0};
    if (count == 0) {
        c.result = sim::kBadSerialParam;
    } else if (!sim::find(s, handle, Kind::Serial)) {
        c.result = sim::kBadHandle;
    } else if (count < 0 || !txBuf) {
        c.result = sim::kSerialWriteFailed;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
    }
    return sim::record(s, c);
}

int lgSerialRead(int handle, char *rxBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SerialRead, {double(handle), double(count)}, 2, 0};
    if (count == 0) {
        c.result = sim::kBadSerialParam;
    } else if (!sim::find(s, handle, Kind::Serial)) {
        c.result = sim::kBadHandle;
    } else if (count < 0 || !rxBuf) {
        c.result = sim::kSerialReadFailed;
    } else if (s.serial_input.empty()) {
        // The port is opened non-blocking: nothing waiting is no data.
        c.result = sim::kSerialNoData;
    } else {
        int n = 0;
        while (n < count && !s.serial_input.empty()) {
            rxBuf[n++] = static_cast<char>(s.serial_input.front());
            s.serial_input.pop_front();
        }
        // lgpio ends a short read with a zero byte.
        if (n < count)
            rxBuf[n] = 0;
        c.data = rxBuf;
        c.size = static_cast<size_t>(n);
        c.result = n;
    }
    return sim::record(s, c);
}

void lguSleep(double sleepSecs)
{
    auto &s = sim::ready();
    sim::record(s, {Call::Sleep, {sleepSecs}, 1, 0});
    if (sleepSecs > 0) {
        s.time += sleepSecs;
        sim::advance_pwm(s, sleepSecs);
    }
    s.sleeps++;
    if (s.trace)
        fflush(s.trace);
    switch (s.config.sleep) {
    case sim::Sleep::Real: sim::pause_for(sleepSecs); break;
    case sim::Sleep::Scaled: sim::pause_for(sleepSecs * s.config.scale); break;
    case sim::Sleep::Instant: break;
    case sim::Sleep::Step: {
        fflush(stdout);
        char tick = 'S';
        char go;
        if (write(s.config.step_out, &tick, 1) != 1 || read(s.config.step_in, &go, 1) != 1)
            sim::end_process();
        break;
    }
    }
    if (s.config.cycles >= 0 && s.sleeps >= s.config.cycles)
        sim::end_process();
}

}  // extern "C"
