// The simulated board: lgpio's functions over emulated hardware (GPIO chips,
// PWM, I2C bus 1 with a panel at 0x3C, SPI, serial, sleep).
//
// In-process tests drive it through this API. A whole program linked with it
// takes its settings from OFM_SIM_* environment variables instead (see
// config_from_env and docs/DEVELOPING.md).
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// The list of lgpio calls, and the declarations the board's functions must match.
#include "../board/lgpio_api.h"

namespace sim {

// Error results, with lgpio's own numbers (lgpio.h).
constexpr int kNoHandle = -4;
constexpr int kBadHandle = -5;
constexpr int kNotPermitted = -7;
constexpr int kNoMemory = -18;
constexpr int kSerialOpenFailed = -27;
constexpr int kSpiOpenFailed = -28;
constexpr int kBadI2cBus = -29;
constexpr int kBadI2cAddr = -30;
constexpr int kBadI2cFlags = -32;
constexpr int kBadSerialFlags = -34;
constexpr int kBadSerialSpeed = -37;
constexpr int kBadI2cParam = -39;
constexpr int kBadSerialParam = -40;
constexpr int kI2cWriteFailed = -41;
constexpr int kBadSpiCount = -43;
constexpr int kSerialWriteFailed = -44;
constexpr int kSerialReadFailed = -45;
constexpr int kSerialNoData = -46;
constexpr int kSpiXferFailed = -48;
constexpr int kBadGpio = -73;
constexpr int kChipOpenFailed = -78;
constexpr int kGpioBusy = -79;
constexpr int kGpioNotAllocated = -80;
constexpr int kNotEnoughMemory = -82;
constexpr int kUnexpectedError = -85;
constexpr int kBadPwmMicros = -86;
constexpr int kSpiIoctlFailed = -88;
constexpr int kBadGpiochip = -89;
constexpr int kTxQueueFull = -96;
constexpr int kBadPwmFrequency = -102;
constexpr int kBadPwmDuty = -103;
constexpr int kNotAnOutput = -104;

// lgpio's limits: handles of all kinds share one table; a line's PWM
// queue holds ten requests.
constexpr int kHandleSlots = 1024;
constexpr int kPwmQueue = 10;

// lgpio's line flags.
constexpr int kRisingEdge = 1;
constexpr int kFallingEdge = 2;
constexpr int kOpenDrain = 8;
constexpr int kOpenSource = 16;
constexpr int kPullUp = 32;
constexpr int kPullDown = 64;
constexpr int kPullNone = 128;

constexpr int kGpioLines = 54;  // lines of a plain chip, as of a Pi's header chip
constexpr int kPanelAddress = 0x3C;

enum class Sleep { Real, Scaled, Instant, Step };

// One GPIO chip as the kernel describes it, or a link to another: udev's
// /dev/gpiochip4 that Raspberry Pi OS points at the Pi 5's header chip.
struct Chip_model {
    std::string label;               // the driver's label
    int lines = kGpioLines;          // how many lines it has
    std::vector<std::string> names;  // the lines' names; empty: unnamed
    int link_to = -1;                // >= 0: this number is a link to that chip
    int open_result = 0;             // < 0: its open fails so, as lgpio's would
};

struct Config {
    std::set<int> chips{0};        // plain GPIO chips: 54 unnamed lines, gpio-sim's labels
    std::string board;             // a Raspberry Pi's chips instead (board_names())
    bool i2c_present = true;       // the I2C bus (panel_bus) exists
    bool panel = true;             // a panel answers at panel_address
    bool i2c_write_fails = false;  // every I2C write fails
    // The longest write the panel takes: it refuses the byte after this
    // many, so a longer write fails as lgpio reports a NAK.
    int i2c_block_max = 32;
    Sleep sleep = Sleep::Instant;
    double scale = 1.0;        // Scaled: seconds slept per second asked
    int step_in = -1;          // Step: one byte read here releases a sleep
    int step_out = -1;         // Step: one byte 'S' written here per sleep
    long cycles = -1;          // end the process after this many sleeps
    bool record = true;        // keep every call in events()
    std::string trace_path;    // text trace of every call, if set
    std::string png_path;      // panel picture after every frame, if set
    std::string text_path;     // the same as half-block text, if set
    std::string summary_path;  // counts written when the process ends

    // Lines held outside the program, by the kernel or another program:
    // {chip, line} -> the consumer the kernel names.
    std::map<std::pair<int, int>, std::string> held;

    int panel_bus = 1;                  // the number of the one I2C bus
    int panel_address = kPanelAddress;  // where the panel answers on it
    // The wall clock at the start, in seconds since 1970; the sleeps
    // advance it. NaN: the machine's clock when the board is set up.
    double clock_start = __builtin_nan("");
};

// One kind for each lgpio function, in the list's order.
enum class Call {
#define OFM_SIM_CALL_KIND(id, result, function, parameters) id,
    OFM_LGPIO_CALLS(OFM_SIM_CALL_KIND)
#undef OFM_SIM_CALL_KIND
};
// Their names in the trace and the summary: the functions' own.
inline constexpr const char *kCallNames[] = {
#define OFM_SIM_CALL_NAME(id, result, function, parameters) #function,
    OFM_LGPIO_CALLS(OFM_SIM_CALL_NAME)
#undef OFM_SIM_CALL_NAME
};
constexpr int kCallKinds = int(std::size(kCallNames));

const char *call_name(Call c);

// One call that reached the hardware: its scalar arguments in lgpio's order
// (floats widened exactly), the bytes of its buffer, its result, and the
// simulated time (the sum of the sleeps before it).
struct Event {
    Call call;
    std::vector<double> args;
    std::vector<uint8_t> data;
    std::string text;
    int result = 0;
    double t = 0;
    double value = 0;  // lguTime's result
};

struct Counters {
    long calls[kCallKinds] = {};
    long frames = 0;  // complete panel frames received
};

// The boards that Config::board names, and the chips a configuration has:
// its board's, else its plain chips.
std::vector<std::string> board_names();
std::map<int, Chip_model> chips_of(const Config &config);
// The same from the two settings' values (nullptr: unset); throws
// std::runtime_error as config_from_env does.
std::map<int, Chip_model> chips_from_settings(const char *chips, const char *board);

void reset(const Config &config = Config{});
Config config_from_env();  // throws std::runtime_error on a malformed setting
const Config &config();

const std::vector<Event> &events();
std::vector<Event> events_of(Call c);
void clear_events();
const Counters &counters();
std::string format_event(const Event &e);  // one trace line, no newline

// Inputs that tests set. A level set here acts as the line's pull, as the
// kernel's gpio-sim "pull" attribute does: an input follows it, and a
// released line falls back to it.
void set_input_level(int chip, int gpio, int level);
void push_serial_input(const std::vector<uint8_t> &bytes);
// Every I2C write fails from now on, or none (Config::i2c_write_fails).
void set_i2c_write_fails(bool fails);
// This many more I2C writes go through, then every one fails, as when a
// panel loses its supply within a frame; set_i2c_write_fails(false) ends it.
void set_i2c_write_fails_after(long writes);

// State that tests inspect.
struct Line {
    bool claimed = false;
    bool output = false;
    int flags = 0;
    int level = 0;
    int handle = -1;  // the chip handle that claimed it
};
Line line(int chip, int gpio);
struct Pwm {
    bool running = false;
    float frequency = 0, duty = 0;  // the newest request
    int queued = 0;                 // requests in the line's queue
};
Pwm pwm(int chip, int gpio);
double sim_time();

}  // namespace sim
