// The simulated board: lgpio's functions over emulated hardware (GPIO chips,
// PWM, one I2C bus with a panel on it, SPI, serial, sleep).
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
constexpr int NO_HANDLE = -4;
constexpr int BAD_HANDLE = -5;
constexpr int NOT_PERMITTED = -7;
constexpr int NO_MEMORY = -18;
constexpr int SERIAL_OPEN_FAILED = -27;
constexpr int SPI_OPEN_FAILED = -28;
constexpr int BAD_I2C_BUS = -29;
constexpr int BAD_I2C_ADDR = -30;
constexpr int BAD_I2C_FLAGS = -32;
constexpr int BAD_SERIAL_FLAGS = -34;
constexpr int BAD_SERIAL_SPEED = -37;
constexpr int BAD_I2C_PARAM = -39;
constexpr int BAD_SERIAL_PARAM = -40;
constexpr int I2C_WRITE_FAILED = -41;
constexpr int BAD_SPI_COUNT = -43;
constexpr int SERIAL_WRITE_FAILED = -44;
constexpr int SERIAL_READ_FAILED = -45;
constexpr int SERIAL_NO_DATA = -46;
constexpr int SPI_XFER_FAILED = -48;
constexpr int BAD_GPIO = -73;
constexpr int CHIP_OPEN_FAILED = -78;
constexpr int GPIO_BUSY = -79;
constexpr int GPIO_NOT_ALLOCATED = -80;
constexpr int NOT_ENOUGH_MEMORY = -82;
constexpr int UNEXPECTED_ERROR = -85;
constexpr int BAD_PWM_MICROS = -86;
constexpr int SPI_IOCTL_FAILED = -88;
constexpr int BAD_GPIOCHIP = -89;
constexpr int TX_QUEUE_FULL = -96;
constexpr int BAD_PWM_FREQUENCY = -102;
constexpr int BAD_PWM_DUTY = -103;
constexpr int NOT_AN_OUTPUT = -104;

// lgpio's limits: handles of all kinds share one table; a line's PWM
// queue holds ten requests.
constexpr int HANDLE_SLOTS = 1024;
constexpr int PWM_QUEUE = 10;

// lgpio's line flags.
constexpr int RISING_EDGE = 1;
constexpr int FALLING_EDGE = 2;
constexpr int OPEN_DRAIN = 8;
constexpr int OPEN_SOURCE = 16;
constexpr int PULL_UP = 32;
constexpr int PULL_DOWN = 64;
constexpr int PULL_NONE = 128;

constexpr int GPIO_LINES = 54;  // lines of a plain chip, as of a Pi's header chip
constexpr int PANEL_ADDRESS = 0x3C;

enum class Sleep { REAL, SCALED, INSTANT, STEP };

// One GPIO chip as the kernel describes it, or a link to another: udev's
// /dev/gpiochip4 that Raspberry Pi OS points at the Pi 5's header chip.
struct ChipModel {
    std::string label;               // the driver's label
    int lines = GPIO_LINES;          // how many lines it has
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
    Sleep sleep = Sleep::INSTANT;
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
    int panel_address = PANEL_ADDRESS;  // where the panel answers on it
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
inline constexpr const char *CALL_NAMES[] = {
#define OFM_SIM_CALL_NAME(id, result, function, parameters) #function,
    OFM_LGPIO_CALLS(OFM_SIM_CALL_NAME)
#undef OFM_SIM_CALL_NAME
};
constexpr int CALL_KINDS = int(std::size(CALL_NAMES));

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
    long calls[CALL_KINDS] = {};
    long frames = 0;  // complete panel frames received
};

// The boards that Config::board names, and the chips a configuration has:
// its board's, else its plain chips.
std::vector<std::string> board_names();
std::map<int, ChipModel> chips_of(const Config &config);
// The same from the two settings' values (nullptr: unset); throws
// std::runtime_error as config_from_env does.
std::map<int, ChipModel> chips_from_settings(const char *chips, const char *board);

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
