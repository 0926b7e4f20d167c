// The configuration file and the command line.
//
// The file is lines of "key = value" under "[fan]", "[panel]" and
// "[interfaces]"; "#" or ";" begins a comment line, and " #" an end-of-line
// comment. Each setting's default is the text of its commented line in the
// packaged file, parsed as any other value, so the two cannot drift apart.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifndef OFM_VERSION
#error "OFM_VERSION must be defined by the build"
#endif

const struct settings SETTINGS_DEFAULTS = {
    .fan =
        {
            .pin = 18,
            .frequency = 100.0f,
            .steps = {{0.0f, 40}, {40.0f, 50}, {50.0f, 75}, {55.0f, 90}, {60.0f, 100}},
            .step_count = 5,
            .hysteresis = 0.0f,
            .kick_duty = 0,
            .kick_seconds = 1,
            .kick_below = 1,
            .chip = -1,
        },
    .panel = {1, 0x3C, 0, -1, 0, -1, -1, -1},
    .interfaces =
        {
            .wired = {{"et*"}, 1},
            .wireless = {{"wl*"}, 1},
        },
};

struct settings settings = SETTINGS_DEFAULTS;

// --- values

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A whole number of at most 9 digits (no sign) within [lo, hi].
static bool whole(const char *v, long lo, long hi, long *out)
{
    long n = 0;
    size_t digits = 0;
    for (; v[digits] != '\0'; digits++) {
        if (v[digits] < '0' || v[digits] > '9' || digits == 9)
            return false;
        n = n * 10 + (v[digits] - '0');
    }
    if (digits == 0 || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

// A plain decimal: an optional minus, digits, an optional point and digits.
// No exponent, no hexadecimal, no "inf": what a person writes for degrees.
static bool decimal(const char *v, float lo, float hi, float *out)
{
    const char *p = v;
    if (*p == '-')
        p++;
    size_t int_digits = 0, frac_digits = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        int_digits++;
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++)
            frac_digits++;
    if (*p != '\0' || int_digits == 0 || int_digits > 6 || frac_digits > 6 || (p[-1] == '.'))
        return false;
    float f = strtof(v, nullptr);
    if (!(f >= lo && f <= hi))
        return false;
    *out = f;
    return true;
}

// "HH:MM" to the minute of the day.
static bool time_of_day(const char *v, int16_t *out)
{
    if (strlen(v) != 5 || v[2] != ':')
        return false;
    char h[3] = {v[0], v[1], '\0'}, m[3] = {v[3], v[4], '\0'};
    long hh, mm;
    if (!whole(h, 0, 23, &hh) || !whole(m, 0, 59, &mm))
        return false;
    *out = static_cast<int16_t>(hh * 60 + mm);
    return true;
}

// Each setting's parser: nullptr when the value is taken, else why not.
// A parser changes the settings only when it takes the value.
typedef const char *(*setter)(struct settings *s, const char *v);

static const char *set_pin(struct settings *s, const char *v)
{
    long n;
    if (!whole(v, 0, 53, &n))
        return "not a GPIO pin (0 to 53)";
    s->fan.pin = static_cast<int32_t>(n);
    return nullptr;
}

static const char *set_frequency(struct settings *s, const char *v)
{
    // lgTxPwm takes 0.1 to 10000 Hz.
    float f;
    if (!decimal(v, 0.1f, 10000.0f, &f))
        return "not a PWM frequency (0.1 to 10000 Hz)";
    s->fan.frequency = f;
    return nullptr;
}

static bool duty(const char *v, uint32_t *out)
{
    long n;
    if (!whole(v, 0, 100, &n))
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// "D T:D T:D ...": the duty below the first step, then each step's
// temperature and the duty from it up.
static const char *set_curve(struct settings *s, const char *v)
{
    struct fan_curve_step steps[CURVE_MAX];
    size_t count = 0;
    char word[CONFIG_LINE_MAX];
    const char *p = v;
    while (*p != '\0') {
        size_t n = 0;
        while (p[n] != '\0' && !is_blank(p[n]))
            n++;
        if (count == CURVE_MAX)
            return "more than 15 steps after the first duty";
        memcpy(word, p, n);
        word[n] = '\0';
        p += n;
        while (is_blank(*p))
            p++;
        if (count == 0) {
            if (!duty(word, &steps[0].duty))
                return "the first word must be the duty below the first step (0 to 100)";
            steps[0].from = 0.0f;
            count = 1;
            continue;
        }
        char *colon = strchr(word, ':');
        if (colon == nullptr)
            return "a step must be TEMPERATURE:DUTY";
        *colon = '\0';
        if (!decimal(word, -100.0f, 200.0f, &steps[count].from))
            return "a step's temperature must be -100 to 200";
        if (!duty(colon + 1, &steps[count].duty))
            return "a step's duty must be 0 to 100";
        if (count > 1 && !(steps[count].from > steps[count - 1].from))
            return "the steps' temperatures must rise";
        if (steps[count].duty < steps[count - 1].duty)
            return "the duty must not fall as the temperature rises";
        count++;
    }
    if (count == 0)
        return "no duty";
    memcpy(s->fan.steps, steps, count * sizeof steps[0]);
    s->fan.step_count = count;
    return nullptr;
}

static const char *set_hysteresis(struct settings *s, const char *v)
{
    float f;
    if (!decimal(v, 0.0f, 20.0f, &f))
        return "not a number of degrees from 0 to 20";
    s->fan.hysteresis = f;
    return nullptr;
}

static const char *set_kick_duty(struct settings *s, const char *v)
{
    if (!duty(v, &s->fan.kick_duty))
        return "not a duty (0 to 100; 0: no kick)";
    return nullptr;
}

static const char *set_kick_seconds(struct settings *s, const char *v)
{
    long n;
    if (!whole(v, 1, 60, &n))
        return "not a number of seconds from 1 to 60";
    s->fan.kick_seconds = static_cast<uint32_t>(n);
    return nullptr;
}

static const char *set_kick_below(struct settings *s, const char *v)
{
    long n;
    if (!whole(v, 1, 100, &n))
        return "not a duty from 1 to 100";
    s->fan.kick_below = static_cast<uint32_t>(n);
    return nullptr;
}

static const char *set_chip(struct settings *s, const char *v)
{
    long n;
    if (strcmp(v, "auto") == 0) {
        s->fan.chip = -1;
        return nullptr;
    }
    if (!whole(v, 0, 63, &n))
        return "not \"auto\" or a GPIO chip number (0 to 63)";
    s->fan.chip = static_cast<int32_t>(n);
    return nullptr;
}

static const char *set_bus(struct settings *s, const char *v)
{
    long n;
    if (!whole(v, 0, 255, &n))
        return "not an I2C bus number (0 to 255)";
    s->panel.bus = static_cast<int32_t>(n);
    return nullptr;
}

static const char *set_address(struct settings *s, const char *v)
{
    // 0x08 to 0x77: the 7-bit addresses that are not reserved.
    static const char why[] = "not an I2C address (0x08 to 0x77)";
    long n = 0;
    if (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        size_t i = 2;
        for (; v[i] != '\0'; i++) {
            char c = v[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0 || i > 3)
                return why;
            n = n * 16 + d;
        }
        if (i == 2)
            return why;
    } else if (!whole(v, 0, 0x7f, &n)) {
        return why;
    }
    if (n < 0x08 || n > 0x77)
        return why;
    s->panel.address = static_cast<uint8_t>(n);
    return nullptr;
}

static const char *set_rotation(struct settings *s, const char *v)
{
    if (strcmp(v, "0") != 0 && strcmp(v, "180") != 0)
        return "not 0 or 180";
    s->panel.rotation = static_cast<uint16_t>(v[0] == '0' ? 0 : 180);
    return nullptr;
}

// "default" (or, for off_contrast, "off") is -1; else 0 to 255.
static const char *contrast_value(const char *v, const char *word, int16_t *out)
{
    long n;
    if (strcmp(v, word) == 0) {
        *out = -1;
        return nullptr;
    }
    if (!whole(v, 0, 255, &n))
        return "not a contrast (0 to 255)";
    *out = static_cast<int16_t>(n);
    return nullptr;
}

static const char *set_contrast(struct settings *s, const char *v)
{
    return contrast_value(v, "default", &s->panel.contrast);
}

static const char *set_off_contrast(struct settings *s, const char *v)
{
    return contrast_value(v, "off", &s->panel.off_contrast);
}

static const char *set_shift(struct settings *s, const char *v)
{
    long n;
    if (!whole(v, 0, 1440, &n))
        return "not a number of minutes from 0 (off) to 1440";
    s->panel.shift_minutes = static_cast<uint32_t>(n);
    return nullptr;
}

static const char *hours(const char *v, int16_t *out)
{
    if (strcmp(v, "never") == 0) {
        *out = -1;
        return nullptr;
    }
    if (!time_of_day(v, out))
        return "not \"never\" or a time of day HH:MM (00:00 to 23:59)";
    return nullptr;
}

static const char *set_off_from(struct settings *s, const char *v)
{
    return hours(v, &s->panel.off_from);
}

static const char *set_off_to(struct settings *s, const char *v)
{
    return hours(v, &s->panel.off_to);
}

// Blank-separated names, each of letters, digits, '_', '-', '.' or '@',
// with an optional closing '*'.
static const char *patterns(const char *v, struct name_patterns *out)
{
    struct name_patterns p = {};
    const char *q = v;
    while (*q != '\0') {
        size_t n = 0;
        while (q[n] != '\0' && !is_blank(q[n]))
            n++;
        if (p.count == NAME_PATTERNS_MAX)
            return "more than 8 names";
        if (n >= NAME_PATTERN_SIZE || (n == NAME_PATTERN_SIZE - 1 && q[n - 1] != '*'))
            return "a name is longer than an interface name (15 characters)";
        for (size_t i = 0; i < n; i++) {
            char c = q[i];
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.' || c == '@' || (c == '*' && i == n - 1);
            if (!ok)
                return "a name may hold letters, digits, _ - . @ and a closing *";
        }
        memcpy(p.pattern[p.count], q, n);
        p.pattern[p.count][n] = '\0';
        p.count++;
        q += n;
        while (is_blank(*q))
            q++;
    }
    *out = p;
    return nullptr;
}

static const char *set_wired(struct settings *s, const char *v)
{
    return patterns(v, &s->interfaces.wired);
}

static const char *set_wireless(struct settings *s, const char *v)
{
    return patterns(v, &s->interfaces.wireless);
}

struct key {
    const char *section;
    const char *name;
    const char *default_text;  // as in the packaged file; parses to the default
    setter set;
};

static const struct key KEYS[] = {
    {"fan", "pin", "18", set_pin},
    {"fan", "frequency", "100", set_frequency},
    {"fan", "curve", "40 40:50 50:75 55:90 60:100", set_curve},
    {"fan", "hysteresis", "0", set_hysteresis},
    {"fan", "kick_duty", "0", set_kick_duty},
    {"fan", "kick_seconds", "1", set_kick_seconds},
    {"fan", "kick_below", "1", set_kick_below},
    {"fan", "chip", "auto", set_chip},
    {"panel", "bus", "1", set_bus},
    {"panel", "address", "0x3C", set_address},
    {"panel", "rotation", "0", set_rotation},
    {"panel", "contrast", "default", set_contrast},
    {"panel", "shift_minutes", "0", set_shift},
    {"panel", "off_from", "never", set_off_from},
    {"panel", "off_to", "never", set_off_to},
    {"panel", "off_contrast", "off", set_off_contrast},
    {"interfaces", "wired", "et*", set_wired},
    {"interfaces", "wireless", "wl*", set_wireless},
};
static const size_t KEY_COUNT = sizeof KEYS / sizeof KEYS[0];
static const size_t OFF_FROM = 13, OFF_TO = 14;

// --- the file

static void fault(FILE *out, const char *path, size_t line, const char *what)
{
    if (line > 0)
        fprintf(out, "oled-fan-monitor: %s:%zu: %s\n", path, line, what);
    else
        fprintf(out, "oled-fan-monitor: %s: %s\n", path, what);
}

static void key_fault(FILE *out, const char *path, size_t line, const struct key *k,
                      const char *why)
{
    char what[CONFIG_LINE_MAX + 160];
    snprintf(what, sizeof what, "[%s] %s: %s; the default is used: %s = %s", k->section, k->name,
             why, k->name, k->default_text);
    fault(out, path, line, what);
}

static void trim(const char **b, const char **e)
{
    while (*b < *e && is_blank(**b))
        (*b)++;
    while (*e > *b && is_blank((*e)[-1]))
        (*e)--;
}

static bool copy_text(char *to, const char *b, const char *e)
{
    size_t n = static_cast<size_t>(e - b);
    if (n >= CONFIG_LINE_MAX)
        return false;
    memcpy(to, b, n);
    to[n] = '\0';
    return true;
}

static const char *const SECTIONS[] = {"fan", "panel", "interfaces"};

int config_parse(const char *path, const char *text, size_t n, struct settings *out, FILE *faults)
{
    *out = SETTINGS_DEFAULTS;
    const char *nul = static_cast<const char *>(memchr(text, '\0', n));
    if (nul != nullptr) {
        size_t line = 1;
        for (const char *p = text; p < nul; p++)
            line += *p == '\n';
        fault(faults, path, line, "a NUL byte: not a text file; running on the defaults");
        return 1;
    }
    int count = 0;
    size_t seen[KEY_COUNT] = {};    // the line each key was given on
    bool conflict[KEY_COUNT] = {};  // given twice: neither is used
    const char *section = nullptr;  // nullptr before any; "" in an unknown one
    char what[CONFIG_LINE_MAX + 120];
    size_t line = 0;
    for (const char *p = text; p < text + n;) {
        line++;
        const char *end =
            static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(text + n - p)));
        if (end == nullptr)
            end = text + n;
        const char *b = p, *e = end;
        p = end + 1;
        if (e > b && e[-1] == '\r')
            e--;
        if (static_cast<size_t>(e - b) >= CONFIG_LINE_MAX) {
            fault(faults, path, line, "longer than 255 bytes; ignored");
            count++;
            continue;
        }
        bool control = false;
        for (const char *c = b; c < e; c++)
            control |= (static_cast<unsigned char>(*c) < 0x20 && *c != '\t') || *c == 0x7f;
        if (control) {
            fault(faults, path, line, "a control character; ignored");
            count++;
            continue;
        }
        trim(&b, &e);
        if (b == e || *b == '#' || *b == ';')
            continue;
        if (*b == '[') {
            char name[CONFIG_LINE_MAX];
            if (e[-1] != ']' || !copy_text(name, b + 1, e - 1)) {
                fault(faults, path, line, "a section must be [NAME]; its lines are ignored");
                count++;
                section = "";
                continue;
            }
            section = "";
            for (const char *s : SECTIONS)
                if (strcmp(name, s) == 0)
                    section = s;
            if (section[0] == '\0') {
                snprintf(what, sizeof what,
                         "unknown section [%s] (known: [fan], [panel], [interfaces]); its lines "
                         "are ignored",
                         name);
                fault(faults, path, line, what);
                count++;
            }
            continue;
        }
        // An end-of-line comment begins with a blank and '#'.
        for (const char *c = b + 1; c < e; c++)
            if (*c == '#' && is_blank(c[-1])) {
                e = c;
                trim(&b, &e);
                break;
            }
        const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(e - b)));
        if (eq == nullptr) {
            fault(faults, path, line, "not a setting (KEY = VALUE); ignored");
            count++;
            continue;
        }
        const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
        trim(&kb, &ke);
        trim(&vb, &ve);
        char name[CONFIG_LINE_MAX], value[CONFIG_LINE_MAX];
        copy_text(name, kb, ke);
        copy_text(value, vb, ve);
        if (section == nullptr) {
            snprintf(what, sizeof what,
                     "\"%s\" comes before any section ([fan], [panel], "
                     "[interfaces]); ignored",
                     name);
            fault(faults, path, line, what);
            count++;
            continue;
        }
        if (section[0] == '\0')
            continue;
        size_t k = 0;
        while (k < KEY_COUNT &&
               !(strcmp(KEYS[k].section, section) == 0 && strcmp(KEYS[k].name, name) == 0))
            k++;
        if (k == KEY_COUNT) {
            snprintf(what, sizeof what, "unknown key \"%s\" in [%s]; ignored", name, section);
            fault(faults, path, line, what);
            count++;
            continue;
        }
        if (seen[k] != 0) {
            snprintf(what, sizeof what, "given again (first on line %zu)", seen[k]);
            key_fault(faults, path, line, &KEYS[k], what);
            count++;
            conflict[k] = true;
            continue;
        }
        seen[k] = line;
        const char *why = KEYS[k].set(out, value);
        if (why != nullptr) {
            key_fault(faults, path, line, &KEYS[k], why);
            count++;
        }
    }
    for (size_t k = 0; k < KEY_COUNT; k++)
        if (conflict[k])
            KEYS[k].set(out, KEYS[k].default_text);
    // The panel's hours come as a pair.
    struct panel_settings *pn = &out->panel;
    if ((pn->off_from < 0) != (pn->off_to < 0) ||
        (pn->off_from >= 0 && pn->off_from == pn->off_to)) {
        size_t at = seen[pn->off_from >= 0 ? OFF_FROM : OFF_TO];
        fault(faults, path, at,
              pn->off_from == pn->off_to
                  ? "[panel] off_from and off_to are the same time; the default is used: never"
                  : "[panel] off_from and off_to go together; the default is used: never");
        count++;
        pn->off_from = -1;
        pn->off_to = -1;
    }
    return count;
}

// Read whole, without the heap: the program holds this for its life anyway.
static char file_text[CONFIG_MAX_BYTES + 1];

int config_load(const char *path, bool missing_ok, struct settings *out, FILE *faults)
{
    *out = SETTINGS_DEFAULTS;
    char what[160];
    // Non-blocking, so that a FIFO in its place cannot hold the start up.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && missing_ok)
            return 0;
        snprintf(what, sizeof what, "cannot open it (%s); running on the defaults",
                 strerror(errno));
        fault(faults, path, 0, what);
        return 1;
    }
    struct stat st;
    const char *why = nullptr;
    if (fstat(fd, &st) != 0)
        why = "cannot read it";
    else if (S_ISDIR(st.st_mode))
        why = "a directory, not a file";
    else if (!S_ISREG(st.st_mode))
        why = "not a plain file (a FIFO, a device or a socket)";
    size_t got = 0;
    while (why == nullptr) {
        ssize_t r = read(fd, file_text + got, sizeof file_text - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            snprintf(what, sizeof what, "cannot read it (%s)", strerror(errno));
            why = what;
        } else if (r == 0) {
            break;
        } else {
            got += static_cast<size_t>(r);
            if (got > CONFIG_MAX_BYTES)
                why = "larger than 65536 bytes";
        }
    }
    close(fd);
    if (why != nullptr) {
        char line[220];
        snprintf(line, sizeof line, "%s; running on the defaults", why);
        fault(faults, path, 0, line);
        return 1;
    }
    return config_parse(path, file_text, got, out, faults);
}

bool name_matches(const struct name_patterns *p, const char *name)
{
    for (size_t i = 0; i < p->count; i++) {
        const char *pat = p->pattern[i];
        size_t n = strlen(pat);
        if (n > 0 && pat[n - 1] == '*' ? strncmp(name, pat, n - 1) == 0 : strcmp(name, pat) == 0)
            return true;
    }
    return false;
}

// --- the command line

static void usage(FILE *out)
{
    fprintf(out,
            "Usage: oled-fan-monitor [--config FILE]\n"
            "       oled-fan-monitor --check-config [FILE]\n"
            "       oled-fan-monitor --version | --help\n"
            "\n"
            "Shows the IPv4 addresses and the CPU temperature on a 128 x 32 OLED and drives\n"
            "the fan from the temperature, once a second, until it is stopped.\n"
            "\n"
            "  --config FILE        read FILE in place of %s\n"
            "  --check-config [FILE] check FILE (default: the one it would read) and exit:\n"
            "                       0 when it has no fault, 1 when it has (each on a line)\n"
            "  --version            print the version and exit\n"
            "  --help               print this and exit\n",
            CONFIG_PATH);
}

static int bad_usage(const char *word, const char *why)
{
    fprintf(stderr, "oled-fan-monitor: %s: %s\n", word, why);
    usage(stderr);
    return 2;
}

// The file the monitor runs with, for a reload and the status line.
static const char *loaded_path = CONFIG_PATH;
static bool loaded_missing_ok = true;
static int loaded_faults = 0;

int config_reload(struct settings *out, FILE *faults)
{
    loaded_faults = config_load(loaded_path, loaded_missing_ok, out, faults);
    return loaded_faults;
}

const char *config_path(void)
{
    return loaded_path;
}

int config_faults(void)
{
    return loaded_faults;
}

int config_options(int argc, char **argv)
{
    const char *path = CONFIG_PATH;
    bool given = false, check = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0) {
            printf("oled-fan-monitor %s\n", OFM_VERSION);
            return 0;
        }
        if (strcmp(a, "--config") == 0 || strncmp(a, "--config=", 9) == 0) {
            if (given)
                return bad_usage(a, "a second configuration file");
            if (a[8] == '=') {
                path = a + 9;
            } else if (i + 1 < argc) {
                path = argv[++i];
            } else {
                return bad_usage(a, "needs a FILE");
            }
            given = true;
            if (path[0] == '\0')
                return bad_usage(a, "needs a FILE");
            continue;
        }
        if (strcmp(a, "--check-config") == 0) {
            check = true;
            // Its FILE, when the next word is no option.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                if (given)
                    return bad_usage(a, "a second configuration file");
                path = argv[++i];
                given = true;
            }
            continue;
        }
        return bad_usage(a, a[0] == '-' ? "unknown option" : "unexpected argument");
    }
    int faults = config_load(path, !given, &settings, stderr);
    if (!check) {
        loaded_path = path;
        loaded_missing_ok = !given;
        loaded_faults = faults;
        return -1;
    }
    if (faults == 0 && !given && access(path, F_OK) != 0) {
        printf("%s: no such file; the defaults are used\n", path);
        return 0;
    }
    if (faults == 0) {
        printf("%s: no faults\n", path);
        return 0;
    }
    fprintf(stderr, "oled-fan-monitor: %s: %d fault%s\n", path, faults, faults == 1 ? "" : "s");
    return 1;
}
