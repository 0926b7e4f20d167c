// The configuration file: every setting in one struct, whose defaults are
// the program without a file. Each setting is a row of settings_table.h. A fault in the file costs
// only the setting it is in: that setting keeps its default, and the monitor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "panel_care.h"

static const char CONFIG_PATH[] = "/etc/oled-fan-monitor.conf";

// Larger than any file a person writes, small enough to read in one go
// without the heap.
static const size_t CONFIG_MAX_BYTES = 65536;
static const size_t CONFIG_LINE_MAX = 256;

static const size_t CURVE_MAX = 16;
static const size_t NAME_PATTERNS_MAX = 8;
static const size_t NAME_PATTERN_SIZE = 17;  // an interface name (15) and its '*'

// Below steps[1].from the fan runs at steps[0].duty; from steps[i].from
// (rising) at steps[i].duty. steps[0].from is not used.
struct FanCurveStep {
    float from;
    uint32_t duty;
};

// What drives the fan: lgpio's software PWM on the pin, the kernel's
// hardware PWM channel of the pin, a kernel fan driver of its own, or
// nothing (a panel-only monitor). In the order of the setting's words.
enum class FanDriver { LGPIO, KERNEL_PWM, KERNEL, NONE };
// lgTxPwm's highest frequency; the kernel's channel goes higher.
static const float LGPIO_FREQUENCY_MAX = 10000.0f;

static const size_t HWMON_NAME_SIZE = 32;

struct FanSettings {
    int32_t pin;
    float frequency;  // Hz, within what the driver takes
    struct FanCurveStep steps[CURVE_MAX];
    size_t step_count;
    float hysteresis;       // degrees below a step before the fan steps down
    uint32_t kick_duty;     // 0: no kick
    uint32_t kick_seconds;  // cycles at kick_duty
    uint32_t kick_below;    // a fan rising from below this duty is kicked
    int32_t chip;           // -1: chosen by the board
    FanDriver driver;
    // The hwmon device (its name) that reads the fan's speed, and its duty
    // with the kernel driver. Empty: the kernel's fan drivers' with that
    // driver, none with the others; "none": none.
    char hwmon[HWMON_NAME_SIZE];
};

// A name counts when it equals a pattern, or begins with a pattern's text
// before its closing '*'.
struct NamePatterns {
    char pattern[NAME_PATTERNS_MAX][NAME_PATTERN_SIZE];
    size_t count;
};

struct InterfaceSettings {
    struct NamePatterns wired;
    struct NamePatterns wireless;
};

struct Settings {
    struct FanSettings fan;
    struct PanelSettings panel;
    struct InterfaceSettings interfaces;
};

// Each row's default text parsed, when the program starts.
extern const struct Settings SETTINGS_DEFAULTS;

// What the program runs with: the defaults until config_load changes it.
extern struct Settings settings;

// Parses the n bytes of text, named path in its fault lines, into out
// (which starts from the defaults). Each fault is one line on faults.
// Returns the number of faults.
int config_parse(const char *path, const char *text, size_t n, struct Settings *out, FILE *faults);

// Reads and parses the file at path. A missing file is no fault when
// missing_ok (the program's own default path); a file that cannot be read
// as text means the defaults entirely. Returns the number of faults.
int config_load(const char *path, bool missing_ok, struct Settings *out, FILE *faults);

// The command line. Returns -1 when the monitor is to run (settings then
// loaded, its file's faults on monitor_faults), else the exit status of an option
// that only prints.
int config_options(int argc, char **argv, FILE *monitor_faults);

// The file config_options loaded, read again into out as at start.
// Returns the number of faults.
int config_reload(struct Settings *out, FILE *faults);
// That file's path, and its faults at the last load.
const char *config_path(void);
int config_faults(void);
