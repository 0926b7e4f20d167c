// lgpio's C functions, answered by emulated hardware.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <stdexcept>

#include "panel.h"
#include "sim.h"

namespace sim {
namespace {

enum class Kind { Gpio, I2c, Spi, Serial };
struct Handle {
    Kind kind;
    int unit;  // chip, or I2C address
};

struct State {
    Config config;
    bool initialised = false;
    std::vector<Handle> handles;  // indexed by handle number
    std::map<int, std::array<Line, kGpioLines>> lines;
    std::map<int, std::array<Pwm, kGpioLines>> pwms;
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
    for (int chip : config.chips) {
        s.lines[chip] = {};
        s.pwms[chip] = {};
    }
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
    auto &h = s.handles;
    if (handle < 0 || static_cast<size_t>(handle) >= h.size() || h[handle].kind != kind)
        return nullptr;
    return &h[handle];
}

int open_handle(Kind kind, int unit)
{
    State &s = state();
    s.handles.push_back(Handle{kind, unit});
    return static_cast<int>(s.handles.size() - 1);
}

Line *gpio_line(int handle, int gpio, int *error)
{
    const Handle *h = find(state(), handle, Kind::Gpio);
    if (!h) {
        *error = kBadHandle;
        return nullptr;
    }
    if (gpio < 0 || gpio >= kGpioLines) {
        *error = kBadGpio;
        return nullptr;
    }
    return &state().lines[h->unit][gpio];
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
        "lgSerialReadByte", "lgSerialWrite",     "lgSerialRead",     "lguSleep",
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
    if (s.lines.count(chip) && gpio >= 0 && gpio < kGpioLines)
        s.lines[chip][gpio].level = level ? 1 : 0;
}

void push_serial_input(const std::vector<uint8_t> &bytes)
{
    State &s = ready();
    s.serial_input.insert(s.serial_input.end(), bytes.begin(), bytes.end());
}

Line line(int chip, int gpio)
{
    State &s = ready();
    if (!s.lines.count(chip) || gpio < 0 || gpio >= kGpioLines)
        return {};
    return s.lines[chip][gpio];
}

Pwm pwm(int chip, int gpio)
{
    State &s = ready();
    if (!s.pwms.count(chip) || gpio < 0 || gpio >= kGpioLines)
        return {};
    return s.pwms[chip][gpio];
}

}  // namespace sim

using sim::Call;
using sim::Kind;

extern "C" {

int lgGpiochipOpen(int gpioDev)
{
    auto &s = sim::ready();
    int r = s.config.chips.count(gpioDev) ? sim::open_handle(Kind::Gpio, gpioDev)
                                          : sim::kChipOpenFailed;
    return sim::record(s, {Call::GpiochipOpen, {double(gpioDev)}, 1, r});
}

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Line *l = sim::gpio_line(handle, gpio, &r)) {
        *l = sim::Line{true, true, lFlags, level ? 1 : 0};
        r = 0;
    }
    return sim::record(s, {Call::GpioClaimOutput,
                           {double(handle), double(lFlags), double(gpio), double(level)},
                           4,
                           r});
}

int lgGpioClaimInput(int handle, int lFlags, int gpio)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Line *l = sim::gpio_line(handle, gpio, &r)) {
        *l = sim::Line{true, false, lFlags, l->level};
        r = 0;
    }
    return sim::record(
        s, {Call::GpioClaimInput, {double(handle), double(lFlags), double(gpio)}, 3, r});
}

int lgGpioRead(int handle, int gpio)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Line *l = sim::gpio_line(handle, gpio, &r))
        r = l->level;
    return sim::record(s, {Call::GpioRead, {double(handle), double(gpio)}, 2, r});
}

int lgGpioWrite(int handle, int gpio, int level)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Line *l = sim::gpio_line(handle, gpio, &r)) {
        if (l->claimed && l->output) {
            l->level = level ? 1 : 0;
            r = 0;
        } else {
            r = sim::kNotAnOutput;
        }
    }
    return sim::record(s, {Call::GpioWrite, {double(handle), double(gpio), double(level)}, 3, r});
}

int lgTxPwm(int handle, int gpio, float pwmFrequency, float pwmDutyCycle, int pwmOffset,
            int pwmCycles)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Line *l = sim::gpio_line(handle, gpio, &r)) {
        if (!(l->claimed && l->output)) {
            r = sim::kNotAnOutput;
        } else if (!(pwmFrequency >= 0.1f && pwmFrequency <= 10000.0f) ||
                   !(pwmDutyCycle >= 0.0f && pwmDutyCycle <= 100.0f) || pwmOffset < 0 ||
                   pwmCycles < 0) {
            r = sim::kBadPwmArgs;
        } else {
            // A request that runs until replaced takes the pin's queue to
            // itself: one entry.
            int chip = s.handles[handle].unit;
            s.pwms[chip][gpio] = sim::Pwm{true, pwmFrequency, pwmDutyCycle};
            r = 1;
        }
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
    if (i2cDev != 1 || !s.config.i2c_bus1)
        r = sim::kBadI2cBus;
    else if (i2cAddr < 0 || i2cAddr > 0x7F)
        r = sim::kBadI2cAddr;
    else
        r = sim::open_handle(Kind::I2c, i2cAddr);
    return sim::record(s,
                       {Call::I2cOpen, {double(i2cDev), double(i2cAddr), double(i2cFlags)}, 3, r});
}

int lgI2cWriteI2CBlockData(int handle, int i2cReg, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{
        Call::I2cWriteI2CBlockData, {double(handle), double(i2cReg), double(count)}, 3, 0};
    const sim::Handle *h = sim::find(s, handle, Kind::I2c);
    if (!h) {
        c.result = sim::kBadHandle;
    } else if (count < 1 || count > 32 || !txBuf || i2cReg < 0 || i2cReg > 255) {
        c.result = sim::kBadCount;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
        bool present = s.config.panel && h->unit == sim::kPanelAddress;
        if (!present || s.config.i2c_write_fails)
            c.result = sim::kI2cWriteFailed;
        else if (sim::panel::receive(i2cReg, reinterpret_cast<const uint8_t *>(txBuf), count))
            s.counters.frames++;
    }
    return sim::record(s, c);
}

int lgSpiOpen(int spiDev, int spiChan, int spiBaud, int spiFlags)
{
    auto &s = sim::ready();
    int r = (spiDev >= 0 && spiDev <= 1 && spiChan >= 0 && spiChan <= 2 && spiBaud > 0)
                ? sim::open_handle(Kind::Spi, spiDev * 8 + spiChan)
                : sim::kBadSpi;
    return sim::record(s, {Call::SpiOpen,
                           {double(spiDev), double(spiChan), double(spiBaud), double(spiFlags)},
                           4,
                           r});
}

int lgSpiWrite(int handle, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SpiWrite, {double(handle), double(count)}, 2, 0};
    if (!sim::find(s, handle, Kind::Spi)) {
        c.result = sim::kBadHandle;
    } else if (count < 0 || (count > 0 && !txBuf)) {
        c.result = sim::kBadCount;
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
    const char *path = serDev ? serDev : "";
    int r = (strncmp(path, "/dev/", 5) == 0 && serBaud > 0) ? sim::open_handle(Kind::Serial, 0)
                                                            : sim::kBadSerial;
    sim::Call_args c{Call::SerialOpen, {double(serBaud), double(serFlags)}, 2, r};
    c.text = path;
    return sim::record(s, c);
}

int lgSerialWriteByte(int handle, int byteVal)
{
    auto &s = sim::ready();
    sim::Call_args c{Call::SerialWriteByte, {double(handle), double(byteVal)}, 2, 0};
    uint8_t byte = static_cast<uint8_t>(byteVal);
    if (!sim::find(s, handle, Kind::Serial)) {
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
    if (!sim::find(s, handle, Kind::Serial)) {
        c.result = sim::kBadHandle;
    } else if (count < 0 || (count > 0 && !txBuf)) {
        c.result = sim::kBadCount;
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
    if (!sim::find(s, handle, Kind::Serial)) {
        c.result = sim::kBadHandle;
    } else if (count < 0 || (count > 0 && !rxBuf)) {
        c.result = sim::kBadCount;
    } else {
        int n = 0;
        while (n < count && !s.serial_input.empty()) {
            rxBuf[n++] = static_cast<char>(s.serial_input.front());
            s.serial_input.pop_front();
        }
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
    s.time += sleepSecs > 0 ? sleepSecs : 0;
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
