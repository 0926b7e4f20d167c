// lgpio's C functions, answered by emulated hardware: handles, lines, PWM,
// I2C, SPI, serial and sleep. settings.cpp reads the board's settings,
// record.cpp keeps the record of calls.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>

#include "board_state.h"
#include "panel.h"
#include "sim.h"

namespace sim {
namespace {

const char *const SERIAL_PORTS[] = {"/dev/serial0", "/dev/ttyAMA0", "/dev/ttyS0"};

void apply(const Config &config)
{
    State &s = state();
    close_trace(s);
    s = State{};
    s.config = config;
    s.initialised = true;
    if (config.clock_start == config.clock_start) {
        s.clock_start = config.clock_start;
    } else {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        s.clock_start = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
    s.models = chips_of(config);
    for (const auto &[number, model] : s.models)
        if (model.link_to < 0)
            s.chips[number] = Chip(size_t(model.lines));
    for (const auto &[where, consumer] : s.config.held) {
        auto chip = s.chips.find(where.first);
        if (chip != s.chips.end() && where.second >= 0 &&
            size_t(where.second) < chip->second.size())
            chip->second[size_t(where.second)].holder = consumer.c_str();
    }
    open_trace(s);
    panel::reset(config);
}

}  // namespace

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

namespace {

const Handle *find(State &s, int handle, Kind kind)
{
    if (handle < 0 || handle >= HANDLE_SLOTS || s.handles[handle].kind != kind)
        return nullptr;
    return &s.handles[handle];
}

// The lowest free slot, as lgpio hands them out; -1 when all are taken.
int open_handle(State &s, Kind kind, int unit)
{
    for (int h = 0; h < HANDLE_SLOTS; h++) {
        if (s.handles[h].kind == Kind::FREE) {
            s.handles[h] = Handle{kind, unit};
            return h;
        }
    }
    return -1;
}

int close_handle(State &s, int handle, Kind kind)
{
    if (!find(s, handle, kind))
        return BAD_HANDLE;
    s.handles[handle] = Handle{};
    return 0;
}

void release(LineState &l)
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
    const Handle *h = find(s, handle, Kind::GPIO);
    if (!h) {
        *error = BAD_HANDLE;
        return nullptr;
    }
    return &s.chips[h->unit];
}

// The same for a call on one of its lines: lgpio checks the handle, then
// the line number.
Chip *gpio_chip(State &s, int handle, int gpio, int *error)
{
    Chip *chip = gpio_chip(s, handle, error);
    if (chip && (gpio < 0 || gpio >= int(chip->size()))) {
        *error = BAD_GPIO;
        return nullptr;
    }
    return chip;
}

// lgpio and the kernel refuse these flag combinations for a line request.
bool flags_valid(bool output, int flags)
{
    int bias = flags & (PULL_UP | PULL_DOWN | PULL_NONE);
    if (bias & (bias - 1))
        return false;
    if (output)
        return !(flags & (RISING_EDGE | FALLING_EDGE)) &&
               (flags & (OPEN_DRAIN | OPEN_SOURCE)) != (OPEN_DRAIN | OPEN_SOURCE);
    return !(flags & (OPEN_DRAIN | OPEN_SOURCE));
}

// Claims one line for a handle as lgpio does: a line the handle already
// holds in that direction is left as it is; one it holds the other way is
// released and claimed again; one another handle holds is busy.
int claim(Chip &chip, int handle, int gpio, bool output, int flags, int level)
{
    // lgpio checks the number only against the request it sends: one past
    // the last line reaches the kernel, which refuses it.
    const int lines = int(chip.size());
    if (gpio == lines)
        return UNEXPECTED_ERROR;
    if (gpio < 0 || gpio > lines)
        return NOT_PERMITTED;
    LineState &l = chip[gpio];
    if (l.owner == handle) {
        if (l.output == output)
            return 0;
        release(l);
    }
    // The kernel refuses bad flags before it looks at who holds the line.
    if (!flags_valid(output, flags))
        return UNEXPECTED_ERROR;
    // The kernel's EBUSY for a line another has requested.
    if (l.owner >= 0 || l.holder != nullptr)
        return GPIO_BUSY;
    l.owner = handle;
    l.output = output;
    l.flags = flags;
    if (flags & (PULL_UP | PULL_DOWN))
        l.pull = l.value = (flags & PULL_UP) ? 1 : 0;
    // An open drain line driven high is let go, not driven.
    if (output && (!(flags & OPEN_DRAIN) || !level))
        l.value = level ? 1 : 0;
    return 0;
}

void drive(LineState &l, int level)
{
    if (!(l.flags & OPEN_DRAIN) || !level)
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
        for (LineState &l : chip) {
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

}  // namespace

void reset(const Config &config)
{
    apply(config);
}
const Config &config()
{
    return ready().config;
}
double sim_time()
{
    return ready().time;
}

void set_input_level(int chip, int gpio, int level)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= int(it->second.size()))
        return;
    LineState &l = it->second[gpio];
    l.pull = level ? 1 : 0;
    if (!(l.owner >= 0 && l.output))
        l.value = l.pull;
}

void push_serial_input(const std::vector<uint8_t> &bytes)
{
    State &s = ready();
    s.serial_input.insert(s.serial_input.end(), bytes.begin(), bytes.end());
}

void set_i2c_write_fails(bool fails)
{
    State &s = ready();
    s.config.i2c_write_fails = fails;
    s.i2c_writes_left = -1;
}

void set_i2c_write_fails_after(long writes)
{
    ready().i2c_writes_left = writes;
}

Line line(int chip, int gpio)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= int(it->second.size()))
        return {};
    const LineState &l = it->second[gpio];
    return Line{l.owner >= 0, l.output, l.flags, l.value, l.owner};
}

Pwm pwm(int chip, int gpio)
{
    State &s = ready();
    auto it = s.chips.find(chip);
    if (it == s.chips.end() || gpio < 0 || gpio >= int(it->second.size()))
        return {};
    const LineState &l = it->second[gpio];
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
    std::string target;
    if (gpioDev < 0) {
        r = sim::BAD_GPIOCHIP;
    } else if (!s.models.count(gpioDev)) {
        r = sim::CHIP_OPEN_FAILED;
    } else if (s.models[gpioDev].open_result < 0) {
        r = s.models[gpioDev].open_result;
    } else {
        // A link opens the chip it points to.
        int link = s.models[gpioDev].link_to;
        r = sim::open_handle(s, Kind::GPIO, link >= 0 ? link : gpioDev);
        if (r < 0)
            r = sim::NOT_ENOUGH_MEMORY;
        // The trace names the chip a link opened.
        if (link >= 0)
            target = "gpiochip" + std::to_string(link);
    }
    sim::CallArgs c{Call::GpiochipOpen, {double(gpioDev)}, 1, r};
    c.text = target.empty() ? nullptr : target.c_str();
    return sim::record(s, c);
}

namespace sim {
namespace {

// Text into one of lgpio's fixed fields, cut as the kernel cuts it.
void copy_text(char *to, size_t size, const std::string &from)
{
    memset(to, 0, size);
    snprintf(to, size, "%s", from.c_str());
}

}  // namespace
}  // namespace sim

int lgGpioGetChipInfo(int handle, lgChipInfo_p chipInfo)
{
    auto &s = sim::ready();
    int r = 0;
    std::string label;
    if (const sim::Handle *h = sim::find(s, handle, Kind::GPIO)) {
        const sim::ChipModel &model = s.models[h->unit];
        label = model.label;
        chipInfo->lines = uint32_t(model.lines);
        sim::copy_text(chipInfo->name, sizeof chipInfo->name, "gpiochip" + std::to_string(h->unit));
        sim::copy_text(chipInfo->label, sizeof chipInfo->label, model.label);
    } else {
        r = sim::BAD_HANDLE;
    }
    sim::CallArgs c{Call::GpioGetChipInfo, {double(handle)}, 1, r};
    c.text = label.c_str();
    return sim::record(s, c);
}

int lgGpioGetLineInfo(int handle, int gpio, lgLineInfo_p lineInfo)
{
    auto &s = sim::ready();
    int r = 0;
    std::string name;
    if (const sim::Handle *h = sim::find(s, handle, Kind::GPIO)) {
        const sim::ChipModel &model = s.models[h->unit];
        const sim::Chip &chip = s.chips[h->unit];
        // lgpio compares the number as unsigned: a negative one is too high.
        if (gpio < 0 || gpio >= model.lines) {
            r = sim::BAD_GPIO;
        } else {
            const sim::LineState &l = chip[size_t(gpio)];
            if (size_t(gpio) < model.names.size())
                name = model.names[size_t(gpio)];
            // The kernel's view (in use, direction, drive, bias), then the
            // mode lgpio holds it in, as lgpio reports them.
            uint32_t flags = 0;
            if (l.owner >= 0) {
                flags |= 1;  // in use
                flags |= l.output ? 2 : 65536;
                flags |= uint32_t(l.flags & (sim::OPEN_DRAIN | sim::OPEN_SOURCE | sim::PULL_UP |
                                             sim::PULL_DOWN | sim::PULL_NONE));
                // lgpio keeps the mode per handle: another's claim shows none.
                if (l.owner == handle)
                    flags |= (l.output ? 2u : 1u) << 8;
            } else if (l.holder != nullptr) {
                // Another's: in use as an output, lgpio's own mode none.
                flags |= 1 | 2;
            } else {
                flags |= 65536;  // a free line of a gpio-sim chip is an input
            }
            lineInfo->offset = uint32_t(gpio);
            lineInfo->lFlags = flags;
            sim::copy_text(lineInfo->name, sizeof lineInfo->name, name);
            sim::copy_text(lineInfo->user, sizeof lineInfo->user,
                           l.owner >= 0          ? "lg"
                           : l.holder != nullptr ? l.holder
                                                 : "");
        }
    } else {
        r = sim::BAD_HANDLE;
    }
    sim::CallArgs c{Call::GpioGetLineInfo, {double(handle), double(gpio)}, 2, r};
    c.text = name.c_str();
    return sim::record(s, c);
}

int lgGpiochipClose(int handle)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, &r)) {
        for (sim::LineState &l : *chip)
            if (l.owner == handle)
                sim::release(l);
        r = sim::close_handle(s, handle, Kind::GPIO);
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
    if (sim::Chip *chip = sim::gpio_chip(s, handle, gpio, &r)) {
        // A line nobody claimed is claimed as an input first.
        sim::LineState &l = (*chip)[gpio];
        if (l.owner != handle && sim::claim(*chip, handle, gpio, false, 0, 0) != 0)
            r = sim::GPIO_NOT_ALLOCATED;
        else
            r = l.value;
    }
    return sim::record(s, {Call::GpioRead, {double(handle), double(gpio)}, 2, r});
}

int lgGpioWrite(int handle, int gpio, int level)
{
    auto &s = sim::ready();
    int r = 0;
    if (sim::Chip *chip = sim::gpio_chip(s, handle, gpio, &r)) {
        // A line that is not this handle's output is claimed as one.
        sim::LineState &l = (*chip)[gpio];
        if (l.owner == handle && l.output)
            sim::drive(l, level);
        else
            r = sim::claim(*chip, handle, gpio, true, 0, level);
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
    Chip *chip = gpio_chip(s, handle, gpio, &r);
    if (!chip)
        return r;
    LineState &l = (*chip)[gpio];
    if (!(l.owner == handle && l.output))
        claim(*chip, handle, gpio, true, OPEN_DRAIN, 0);
    if (!(l.owner == handle && l.output))
        return NOT_AN_OUTPUT;
    const int min_period = 10;  // lgpio's shortest PWM cycle, microseconds
    Pulse p{frequency, duty, on, off, cycles ? cycles : -1};
    if (l.pwm) {
        if (!on && !off) {
            l.pwm = false;
            l.queued = 0;
            return 0;
        }
        if (on + off <= min_period)
            return BAD_PWM_MICROS;
        // A request still waiting that would run for ever gives way.
        if (l.queued > 1 && l.queue[l.queued - 1].cycles == -1)
            l.queued--;
        if (l.queued >= PWM_QUEUE)
            return TX_QUEUE_FULL;
        l.queue[l.queued++] = p;
        return PWM_QUEUE - l.queued;
    }
    if (on + off <= min_period)
        return BAD_PWM_MICROS;
    l.pwm = true;
    l.queued = 1;
    l.queue[0] = p;
    return PWM_QUEUE - 1;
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
        r = sim::BAD_PWM_FREQUENCY;
    } else if (pwmDutyCycle < 0.0 || pwmDutyCycle > 100.0) {
        r = sim::BAD_PWM_DUTY;
    } else {
        int micros = sim::to_int(1.0e6 / pwmFrequency + 0.5);
        int on = sim::to_int(pwmDutyCycle / 100.0 * micros + 0.5);
        r = sim::tx_pulse(s, handle, gpio, pwmFrequency, pwmDutyCycle, on, micros - on, pwmCycles);
    }
    r = sim::record(s, {Call::TxPwm,
                        {double(handle), double(gpio), double(pwmFrequency), double(pwmDutyCycle),
                         double(pwmOffset), double(pwmCycles)},
                        6,
                        r});
    // The fan's duty is in the trace as soon as it is set, for a watcher
    // whose program may be held up before its next sleep.
    if (s.trace)
        fflush(s.trace);
    return r;
}

int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags)
{
    auto &s = sim::ready();
    int r;
    if (static_cast<unsigned>(i2cAddr) > 0x7F) {
        r = sim::BAD_I2C_ADDR;
    } else if (i2cFlags) {
        r = sim::BAD_I2C_FLAGS;
    } else if (i2cDev != s.config.panel_bus || !s.config.i2c_present) {
        r = sim::BAD_I2C_BUS;
    } else {
        r = sim::open_handle(s, Kind::I2C, i2cAddr);
        if (r < 0)
            r = sim::NO_MEMORY;
    }
    return sim::record(s,
                       {Call::I2cOpen, {double(i2cDev), double(i2cAddr), double(i2cFlags)}, 3, r});
}

int lgI2cClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::I2C);
    return sim::record(s, {Call::I2cClose, {double(handle)}, 1, r});
}

int lgI2cWriteI2CBlockData(int handle, int i2cReg, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::CallArgs c{
        Call::I2cWriteI2CBlockData, {double(handle), double(i2cReg), double(count)}, 3, 0};
    const sim::Handle *h = nullptr;
    if (i2cReg > 0xFF || count < 1 || count > 32 || !txBuf) {
        c.result = sim::BAD_I2C_PARAM;
    } else if (!(h = sim::find(s, handle, Kind::I2C))) {
        c.result = sim::BAD_HANDLE;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
        bool present = s.config.panel && h->unit == s.config.panel_address;
        // The register goes out as one byte, whatever the int held.
        int control = i2cReg & 0xFF;
        // A panel that refuses longer writes has taken the bytes before
        // the one it did not acknowledge.
        int taken = count < s.config.i2c_block_max ? count : s.config.i2c_block_max;
        if (s.i2c_writes_left == 0)
            s.config.i2c_write_fails = true;
        else if (s.i2c_writes_left > 0)
            s.i2c_writes_left--;
        if (!present || s.config.i2c_write_fails)
            c.result = sim::I2C_WRITE_FAILED;
        else if (sim::panel::receive(control, reinterpret_cast<const uint8_t *>(txBuf), taken))
            s.counters.frames++;
        if (taken < count)
            c.result = sim::I2C_WRITE_FAILED;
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
        r = sim::SPI_OPEN_FAILED;
    } else if (spiBaud == 0) {
        r = sim::SPI_IOCTL_FAILED;
    } else {
        r = sim::open_handle(s, Kind::SPI, spiDev * 8 + spiChan);
        if (r < 0)
            r = sim::NO_HANDLE;
    }
    return sim::record(s, {Call::SpiOpen,
                           {double(spiDev), double(spiChan), double(spiBaud), double(spiFlags)},
                           4,
                           r});
}

int lgSpiClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::SPI);
    return sim::record(s, {Call::SpiClose, {double(handle)}, 1, r});
}

int lgSpiWrite(int handle, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::CallArgs c{Call::SpiWrite, {double(handle), double(count)}, 2, 0};
    if (static_cast<unsigned>(count) > (1u << 16) || count == 0) {
        c.result = sim::BAD_SPI_COUNT;
    } else if (!sim::find(s, handle, Kind::SPI)) {
        c.result = sim::BAD_HANDLE;
    } else if (!txBuf) {
        c.result = sim::SPI_XFER_FAILED;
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
    for (int i = 0; i < int(std::size(sim::SERIAL_PORTS)); i++)
        if (strcmp(path, sim::SERIAL_PORTS[i]) == 0)
            port = i;
    int r;
    if (std::find(std::begin(speeds), std::end(speeds), serBaud) == std::end(speeds)) {
        r = sim::BAD_SERIAL_SPEED;
    } else if (serFlags) {
        r = sim::BAD_SERIAL_FLAGS;
    } else if (port < 0) {
        r = sim::SERIAL_OPEN_FAILED;
    } else {
        r = sim::open_handle(s, Kind::SERIAL, port);
        if (r < 0)
            r = sim::NO_MEMORY;
    }
    sim::CallArgs c{Call::SerialOpen, {double(serBaud), double(serFlags)}, 2, r};
    c.text = path;
    return sim::record(s, c);
}

int lgSerialClose(int handle)
{
    auto &s = sim::ready();
    int r = sim::close_handle(s, handle, Kind::SERIAL);
    return sim::record(s, {Call::SerialClose, {double(handle)}, 1, r});
}

int lgSerialWriteByte(int handle, int byteVal)
{
    auto &s = sim::ready();
    sim::CallArgs c{Call::SerialWriteByte, {double(handle), double(byteVal)}, 2, 0};
    uint8_t byte = static_cast<uint8_t>(byteVal);
    if (static_cast<unsigned>(byteVal) > 0xFF) {
        c.result = sim::BAD_SERIAL_PARAM;
    } else if (!sim::find(s, handle, Kind::SERIAL)) {
        c.result = sim::BAD_HANDLE;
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
    if (!sim::find(s, handle, Kind::SERIAL)) {
        r = sim::BAD_HANDLE;
    } else if (s.serial_input.empty()) {
        r = sim::SERIAL_NO_DATA;
    } else {
        r = s.serial_input.front();
        s.serial_input.pop_front();
    }
    return sim::record(s, {Call::SerialReadByte, {double(handle)}, 1, r});
}

int lgSerialWrite(int handle, const char *txBuf, int count)
{
    auto &s = sim::ready();
    sim::CallArgs c{Call::SerialWrite, {double(handle), double(count)}, 2, 0};
    if (count == 0) {
        c.result = sim::BAD_SERIAL_PARAM;
    } else if (!sim::find(s, handle, Kind::SERIAL)) {
        c.result = sim::BAD_HANDLE;
    } else if (count < 0 || !txBuf) {
        c.result = sim::SERIAL_WRITE_FAILED;
    } else {
        c.data = txBuf;
        c.size = static_cast<size_t>(count);
    }
    return sim::record(s, c);
}

int lgSerialRead(int handle, char *rxBuf, int count)
{
    auto &s = sim::ready();
    sim::CallArgs c{Call::SerialRead, {double(handle), double(count)}, 2, 0};
    if (count == 0) {
        c.result = sim::BAD_SERIAL_PARAM;
    } else if (!sim::find(s, handle, Kind::SERIAL)) {
        c.result = sim::BAD_HANDLE;
    } else if (count < 0 || !rxBuf) {
        c.result = sim::SERIAL_READ_FAILED;
    } else if (s.serial_input.empty()) {
        // The port is opened non-blocking: nothing waiting is no data.
        c.result = sim::SERIAL_NO_DATA;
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
    if (sim::panel::settle())
        s.counters.frames++;
    if (s.trace)
        fflush(s.trace);
    switch (s.config.sleep) {
    case sim::Sleep::REAL: sim::pause_for(sleepSecs); break;
    case sim::Sleep::SCALED: sim::pause_for(sleepSecs * s.config.scale); break;
    case sim::Sleep::INSTANT: break;
    case sim::Sleep::STEP: {
        // The program's console is left as the program leaves it: lgpio
        // flushes nothing, and a program whose lines are not out when it
        // sleeps must be seen to be so. A signal does not cut the sleep
        // short, as it does not cut lgpio's.
        char tick = 'S';
        char go;
        if (write(s.config.step_out, &tick, 1) != 1)
            sim::end_process();
        ssize_t got;
        while ((got = read(s.config.step_in, &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            sim::end_process();
        break;
    }
    }
    if (s.config.cycles >= 0 && s.sleeps >= s.config.cycles)
        sim::end_process();
}

// lgpio reads CLOCK_REALTIME; here the wall clock runs on the simulated
// time, so that sleeps move it as they would on the board.
double lguTime(void)
{
    auto &s = sim::ready();
    sim::CallArgs c{Call::Time, {}, 0, 0};
    c.value = s.clock_start + s.time;
    sim::record(s, c);
    return c.value;
}

}  // extern "C"
