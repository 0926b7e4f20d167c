// The configuration file and the command line.
//
// The file is lines of "key = value" under "[fan]", "[panel]" and
// "[interfaces]"; "#" or ";" begins a comment line, and " #" an end-of-line
// comment. Each setting's default is the text of its commented line in the
// packaged file, parsed as any other value, so the two cannot drift apart.
#include "config.h"
#include "settings_table.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ofm_version.h"

// --- values

// The blanks that part a line's words.
static bool is_space_or_tab(char c)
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

// The duties a curve step takes, in %.
static const long DUTY_MIN = 0, DUTY_MAX = 100;

// A fault's reason, made from the bounds it names. One line at a time is
// ever in use.
static char reason_text[CONFIG_LINE_MAX];

__attribute__((format(printf, 1, 2))) static const char *reason(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(reason_text, sizeof reason_text, format, args);
    va_end(args);
    return reason_text;
}

// The kinds of value a row of the table names. Each takes the text into
// *out and returns true, or leaves *out as it was and returns false.

template <typename T>
static bool take_whole(const char *v, long lo, long hi, const char *word, T *out)
{
    long n;
    if (word != nullptr && strcmp(v, word) == 0) {
        *out = static_cast<T>(-1);
        return true;
    }
    if (!whole(v, lo, hi, &n))
        return false;
    *out = static_cast<T>(n);
    return true;
}

// Hexadecimal with "0x" (one or two digits), or decimal.
static bool take_address(const char *v, long lo, long hi, uint8_t *out)
{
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
                return false;
            n = n * 16 + d;
        }
        if (i == 2)
            return false;
    } else if (!whole(v, lo, hi, &n)) {
        return false;
    }
    if (n < lo || n > hi)
        return false;
    *out = static_cast<uint8_t>(n);
    return true;
}

// Exactly the text of one bound or the other.
template <typename T> static bool take_either(const char *v, long lo, long hi, T *out)
{
    char a[24], b[24];
    snprintf(a, sizeof a, "%ld", lo);
    snprintf(b, sizeof b, "%ld", hi);
    if (strcmp(v, a) != 0 && strcmp(v, b) != 0)
        return false;
    *out = static_cast<T>(strcmp(v, a) == 0 ? lo : hi);
    return true;
}

static bool take_time(const char *v, const char *word, int16_t *out)
{
    if (strcmp(v, word) == 0) {
        *out = -1;
        return true;
    }
    return time_of_day(v, out);
}

static bool duty(const char *v, uint32_t *out)
{
    long n;
    if (!whole(v, DUTY_MIN, DUTY_MAX, &n))
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// "D T:D T:D ...": the duty below the first step, then each step's
// temperature (lo to hi) and the duty from it up.
static const char *take_curve(const char *v, float lo, float hi, struct FanSettings *out)
{
    struct FanCurveStep steps[CURVE_MAX];
    size_t count = 0;
    char word[CONFIG_LINE_MAX];
    const char *p = v;
    while (*p != '\0') {
        size_t n = 0;
        while (p[n] != '\0' && !is_space_or_tab(p[n]))
            n++;
        if (count == CURVE_MAX)
            return reason("more than %zu steps after the first duty", CURVE_MAX - 1);
        memcpy(word, p, n);
        word[n] = '\0';
        p += n;
        while (is_space_or_tab(*p))
            p++;
        if (count == 0) {
            if (!duty(word, &steps[0].duty))
                return reason("the first word must be the duty below the first step (%ld to %ld)",
                              DUTY_MIN, DUTY_MAX);
            steps[0].from = 0.0f;
            count = 1;
            continue;
        }
        char *colon = strchr(word, ':');
        if (colon == nullptr)
            return "a step must be TEMPERATURE:DUTY";
        *colon = '\0';
        if (!decimal(word, lo, hi, &steps[count].from))
            return reason("a step's temperature must be %g to %g", double(lo), double(hi));
        if (!duty(colon + 1, &steps[count].duty))
            return reason("a step's duty must be %ld to %ld", DUTY_MIN, DUTY_MAX);
        if (count > 1 && !(steps[count].from > steps[count - 1].from))
            return "the steps' temperatures must rise";
        if (steps[count].duty < steps[count - 1].duty)
            return "the duty must not fall as the temperature rises";
        count++;
    }
    if (count == 0)
        return "no duty";
    memcpy(out->steps, steps, count * sizeof steps[0]);
    out->step_count = count;
    return nullptr;
}

// Blank-separated names, each of letters, digits, '_', '-', '.' or '@',
// with an optional closing '*'.
static const char *take_names(const char *v, struct NamePatterns *out)
{
    struct NamePatterns p = {};
    const char *q = v;
    while (*q != '\0') {
        size_t n = 0;
        while (q[n] != '\0' && !is_space_or_tab(q[n]))
            n++;
        if (p.count == NAME_PATTERNS_MAX)
            return reason("more than %zu names", NAME_PATTERNS_MAX);
        if (n >= NAME_PATTERN_SIZE || (n == NAME_PATTERN_SIZE - 1 && q[n - 1] != '*'))
            return reason("a name is longer than an interface name (%zu characters)",
                          NAME_PATTERN_SIZE - 2);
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
        while (is_space_or_tab(*q))
            q++;
    }
    *out = p;
    return nullptr;
}

// One of the blank-separated words, as its place among them.
template <typename T> static bool take_word(const char *v, const char *words, T *out)
{
    size_t len = strlen(v);
    int place = 0;
    for (const char *w = words; *w != '\0'; place++) {
        size_t n = strcspn(w, " ");
        if (n == len && len > 0 && strncmp(w, v, n) == 0) {
            *out = static_cast<T>(place);
            return true;
        }
        w += n;
        while (*w == ' ')
            w++;
    }
    return false;
}

// A device's name as the kernel gives it, shorter than size bytes; word
// for none given (an empty name).
static bool take_name(const char *v, const char *word, size_t size, char *out)
{
    if (strcmp(v, word) == 0) {
        out[0] = '\0';
        return true;
    }
    size_t n = strlen(v);
    if (n == 0 || n >= size || strpbrk(v, " \t/") != nullptr)
        return false;
    memcpy(out, v, n + 1);
    return true;
}

// Each row's setter: nullptr when the value is taken, else why not. A
// setter changes the settings only when it takes the value.
typedef const char *(*Setter)(struct Settings *s, const char *v);

#define OFM_TAKE_WHOLE(lo, hi, word, field, why)                                                   \
    return take_whole(v, lo, hi, word, &s->field) ? nullptr : reason(why, long(lo), long(hi));
#define OFM_TAKE_DECIMAL(lo, hi, word, field, why)                                                 \
    return decimal(v, float(lo), float(hi), &s->field) ? nullptr                                   \
                                                       : reason(why, double(lo), double(hi));
#define OFM_TAKE_ADDRESS(lo, hi, word, field, why)                                                 \
    return take_address(v, lo, hi, &s->field)                                                      \
               ? nullptr                                                                           \
               : reason(why, (unsigned long)(lo), (unsigned long)(hi));
#define OFM_TAKE_EITHER(lo, hi, word, field, why)                                                  \
    return take_either(v, lo, hi, &s->field) ? nullptr : reason(why, long(lo), long(hi));
#define OFM_TAKE_TIME(lo, hi, word, field, why)                                                    \
    return take_time(v, word, &s->field) ? nullptr : reason(why, word);
#define OFM_TAKE_CURVE(lo, hi, word, field, why) return take_curve(v, lo, hi, &s->field);
#define OFM_TAKE_NAMES(lo, hi, word, field, why) return take_names(v, &s->field);
#define OFM_TAKE_WORDS(lo, hi, word, field, why)                                                   \
    return take_word(v, word, &s->field) ? nullptr : reason(why, word);
#define OFM_TAKE_NAME(lo, hi, word, field, why)                                                    \
    return take_name(v, word, size_t(hi), s->field) ? nullptr : reason(why, word, long(hi) - 1);

#define OFM_SETTER(section, name, kind, lo, hi, word, field, default_text, why, ...)               \
    static const char *set_##section##_##name(struct Settings *s, const char *v)                   \
    {                                                                                              \
        OFM_TAKE_##kind(lo, hi, word, field, why)                                                  \
    }
OFM_SETTINGS(OFM_SETTER)
#undef OFM_SETTER

struct Key {
    const char *section;
    const char *name;
    const char *default_text;  // as in the packaged file; parses to the default
    Setter set;
};

#define OFM_KEY(section, name, kind, lo, hi, word, field, default_text, ...)                       \
    {#section, #name, default_text, set_##section##_##name},
static const struct Key KEYS[] = {OFM_SETTINGS(OFM_KEY)};
#undef OFM_KEY

// Each key's place in KEYS, by its name.
enum KeyId {
#define OFM_KEY_ID(section, name, ...) KEY_##section##_##name,
    OFM_SETTINGS(OFM_KEY_ID)
#undef OFM_KEY_ID
        KEY_COUNT
};

static struct Settings defaults_from_table()
{
    struct Settings s = {};
    for (const struct Key &k : KEYS)
        k.set(&s, k.default_text);
    return s;
}

const struct Settings SETTINGS_DEFAULTS = defaults_from_table();
const struct PanelSettings &PANEL_DEFAULTS = SETTINGS_DEFAULTS.panel;

struct Settings settings = SETTINGS_DEFAULTS;

// --- the file

static void fault(FILE *out, const char *path, size_t line, const char *what)
{
    if (line > 0)
        fprintf(out, "oled-fan-monitor: %s:%zu: %s\n", path, line, what);
    else
        fprintf(out, "oled-fan-monitor: %s: %s\n", path, what);
}

static void key_fault(FILE *out, const char *path, size_t line, const struct Key *k,
                      const char *why)
{
    char what[CONFIG_LINE_MAX + 160];
    snprintf(what, sizeof what, "[%s] %s: %s; the default is used: %s = %s", k->section, k->name,
             why, k->name, k->default_text);
    fault(out, path, line, what);
}

static void trim(const char **b, const char **e)
{
    while (*b < *e && is_space_or_tab(**b))
        (*b)++;
    while (*e > *b && is_space_or_tab((*e)[-1]))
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

// The sections, in the table's order: "[fan], [panel], [interfaces]".
static const char *section_list(char *out, size_t size)
{
    size_t n = 0;
    out[0] = '\0';
    for (size_t k = 0; k < KEY_COUNT; k++)
        if (k == 0 || strcmp(KEYS[k].section, KEYS[k - 1].section) != 0)
            n += static_cast<size_t>(
                snprintf(out + n, size - n, "%s[%s]", k == 0 ? "" : ", ", KEYS[k].section));
    return out;
}

int config_parse(const char *path, const char *text, size_t n, struct Settings *out, FILE *faults)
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
    char sections[80];
    size_t line = 0;
    // A byte-order mark, which editors on some systems write, is no text.
    const char *p = text;
    if (n >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    while (p < text + n) {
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
            snprintf(what, sizeof what, "longer than %zu bytes; ignored", CONFIG_LINE_MAX - 1);
            fault(faults, path, line, what);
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
        // An end-of-line comment begins with a blank and '#'.
        for (const char *c = b + 1; c < e; c++)
            if (*c == '#' && is_space_or_tab(c[-1])) {
                e = c;
                trim(&b, &e);
                break;
            }
        if (*b == '[') {
            char name[CONFIG_LINE_MAX];
            if (e[-1] != ']' || !copy_text(name, b + 1, e - 1)) {
                fault(faults, path, line, "a section must be [NAME]; its lines are ignored");
                count++;
                section = "";
                continue;
            }
            section = "";
            for (const struct Key &k : KEYS)
                if (strcmp(name, k.section) == 0)
                    section = k.section;
            if (section[0] == '\0') {
                snprintf(what, sizeof what,
                         "unknown section [%s] (known: %s); its lines are ignored", name,
                         section_list(sections, sizeof sections));
                fault(faults, path, line, what);
                count++;
            }
            continue;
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
            snprintf(what, sizeof what, "\"%s\" comes before any section (%s); ignored", name,
                     section_list(sections, sizeof sections));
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
    // lgTxPwm's limit holds for lgpio alone.
    if (out->fan.driver == FanDriver::LGPIO && out->fan.frequency > LGPIO_FREQUENCY_MAX) {
        const struct Key *k = &KEYS[KEY_fan_frequency];
        key_fault(faults, path, seen[KEY_fan_frequency], k,
                  reason("not a PWM frequency for driver = lgpio (0.1 to %g Hz)",
                         double(LGPIO_FREQUENCY_MAX)));
        count++;
        k->set(out, k->default_text);
    }
    // GPIO 2 and 3 are bus 1's SDA and SCL: a fan driven there would take
    // the panel's bus from it.
    const struct FanSettings *fan = &out->fan;
    if (out->panel.bus == 1 && (fan->pin == 2 || fan->pin == 3) &&
        (fan->driver == FanDriver::LGPIO || fan->driver == FanDriver::KERNEL_PWM)) {
        const struct Key *k = &KEYS[KEY_fan_pin];
        key_fault(faults, path, seen[KEY_fan_pin], k,
                  reason("GPIO %d is the %s line of I2C bus 1, the panel's bus",
                         static_cast<int>(fan->pin), fan->pin == 2 ? "SDA" : "SCL"));
        count++;
        k->set(out, k->default_text);
    }
    // The panel's hours come as a pair.
    struct PanelSettings *pn = &out->panel;
    if ((pn->off_from < 0) != (pn->off_to < 0) ||
        (pn->off_from >= 0 && pn->off_from == pn->off_to)) {
        const struct Key &from = KEYS[KEY_panel_off_from], &to = KEYS[KEY_panel_off_to];
        snprintf(what, sizeof what, "[%s] %s and %s %s; the default is used: %s", from.section,
                 from.name, to.name,
                 pn->off_from == pn->off_to ? "are the same time" : "go together",
                 from.default_text);
        fault(faults, path, seen[pn->off_from >= 0 ? KEY_panel_off_from : KEY_panel_off_to], what);
        count++;
        pn->off_from = -1;
        pn->off_to = -1;
    }
    return count;
}

// Read whole, without the heap: the program holds this for its life anyway.
static char file_text[CONFIG_MAX_BYTES + 1];

int config_load(const char *path, bool missing_ok, struct Settings *out, FILE *faults)
{
    *out = SETTINGS_DEFAULTS;
    char what[160];
    // Non-blocking, so that a FIFO in its place cannot hold the start up.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file truly absent is no fault: a symlink to nothing is one.
        struct stat link;
        if (errno == ENOENT && missing_ok && lstat(path, &link) != 0)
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
                why = reason("larger than %zu bytes", CONFIG_MAX_BYTES);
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
            "  --check-config [FILE] check FILE (default: the one it would read, and that the\n"
            "                       service's user can read it) and exit: 0 when it has no\n"
            "                       fault, 1 when it has (each on a line)\n"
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

int config_reload(struct Settings *out, FILE *faults)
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

// The output of an option that only prints, flushed: an output that could
// not be written (a full disk, a closed pipe) fails the option.
static int written(int status)
{
    if (fflush(stdout) == 0 && ferror(stdout) == 0)
        return status;
    fprintf(stderr, "oled-fan-monitor: cannot write the output (%s)\n", strerror(errno));
    return 1;
}

// The groups the unit gives the service's dynamic user, which owns no file.
static const char *const SERVICE_GROUPS[] = {"gpio", "i2c"};
// What the unit's ProtectHome= and PrivateTmp= hide from the service.
static const char *const SERVICE_HIDDEN[] = {"/home", "/root", "/run/user", "/tmp", "/var/tmp"};

// Whether the service's user has the access of other_bit (S_IROTH or
// S_IXOTH) to st: by the group's bit where it is in the file's group, else
// by the others' bit, as the kernel decides. ACLs are not looked at.
static bool service_may(const struct stat &st, mode_t other_bit)
{
    for (const char *name : SERVICE_GROUPS) {
        const struct group *g = getgrnam(name);
        if (g != nullptr && g->gr_gid == st.st_gid)
            return (st.st_mode & (other_bit << 3)) != 0;
    }
    return (st.st_mode & other_bit) != 0;
}

// The file that opened for this process, checked as the service would open
// it: its real path not hidden by the unit, each directory on the way
// searchable and the file readable by the service's user. Returns the
// number of faults (0 or 1).
static int service_read_faults(const char *path, FILE *faults)
{
    char real[PATH_MAX], what[2 * PATH_MAX + 120];
    if (realpath(path, real) == nullptr)
        return 0;  // the load said why
    for (const char *hidden : SERVICE_HIDDEN) {
        size_t n = strlen(hidden);
        if (strncmp(real, hidden, n) == 0 && (real[n] == '/' || real[n] == '\0')) {
            snprintf(what, sizeof what,
                     "the service cannot see it: %s is under %s, which its unit hides; it would "
                     "run on the defaults",
                     real, hidden);
            fault(faults, path, 0, what);
            return 1;
        }
    }
    char on_the_way[PATH_MAX];
    for (size_t i = 0;; i++) {
        bool last = real[i] == '\0';
        if (!last && !(real[i] == '/'))
            continue;
        size_t n = i == 0 ? 1 : i;  // the root, then each directory, then the file
        memcpy(on_the_way, real, n);
        on_the_way[n] = '\0';
        struct stat st = {};
        mode_t need = last ? S_IROTH : S_IXOTH;
        if (stat(on_the_way, &st) != 0 || !service_may(st, need)) {
            snprintf(what, sizeof what,
                     "the service's user cannot %s %s (mode %04o); it would run on the defaults",
                     last ? "read" : "search", on_the_way,
                     static_cast<unsigned>(st.st_mode & 07777));
            fault(faults, path, 0, what);
            return 1;
        }
        if (last)
            return 0;
    }
}

// "--NAME" gives "", "--NAME=FILE" gives FILE, any other word nullptr.
static const char *option_file(const char *word, const char *name)
{
    size_t n = strlen(name);
    if (strncmp(word, name, n) != 0)
        return nullptr;
    return word[n] == '\0' ? word + n : word[n] == '=' ? word + n + 1 : nullptr;
}

int config_options(int argc, char **argv, FILE *monitor_faults)
{
    const char *path = CONFIG_PATH;
    bool given = false, check = false;
    const char *only_print = nullptr;  // the first of --version and --help
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0 || strcmp(a, "--version") == 0) {
            if (only_print == nullptr)
                only_print = a;
            continue;
        }
        const char *config = option_file(a, "--config"),
                   *checked = option_file(a, "--check-config");
        if (config == nullptr && checked == nullptr)
            return bad_usage(a, a[0] == '-' ? "unknown option" : "unexpected argument");
        const char *file = config != nullptr ? config : checked;
        bool inline_form = strchr(a, '=') != nullptr;
        if (checked != nullptr) {
            check = true;
            // --check-config's FILE is optional: the next word, when no option.
            if (!inline_form && (i + 1 == argc || argv[i + 1][0] == '-'))
                continue;
        }
        if (given)
            return bad_usage(a, "a second configuration file");
        if (!inline_form) {
            if (i + 1 == argc)
                return bad_usage(a, "needs a FILE");
            file = argv[++i];
        }
        if (file[0] == '\0')
            return bad_usage(a, "needs a FILE");
        path = file;
        given = true;
    }
    if (only_print != nullptr) {
        if (strcmp(only_print, "--version") == 0)
            printf("oled-fan-monitor %s\n", OFM_VERSION);
        else
            usage(stdout);
        return written(0);
    }
    int faults = config_load(path, !given, &settings, check ? stderr : monitor_faults);
    if (!check) {
        loaded_path = path;
        loaded_missing_ok = !given;
        loaded_faults = faults;
        return -1;
    }
    struct stat st;
    bool absent = lstat(path, &st) != 0 && errno == ENOENT;
    if (faults == 0 && !given && absent) {
        printf("%s: no such file; the defaults are used\n", path);
        return written(0);
    }
    // The service reads the default path, as a user of its own (once this
    // process could: else the load said why not).
    if (!given && !absent && access(path, R_OK) == 0)
        faults += service_read_faults(path, stderr);
    if (faults == 0) {
        printf("%s: no faults\n", path);
        return written(0);
    }
    fprintf(stderr, "oled-fan-monitor: %s: %d fault%s\n", path, faults, faults == 1 ? "" : "s");
    return 1;
}
