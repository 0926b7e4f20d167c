// The board's settings for a whole program, from OFM_SIM_* variables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "sim.h"

namespace sim {
namespace {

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
constexpr double MAX_SCALE = 1000.0;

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
        return Sleep::REAL;
    if (v == "instant")
        return Sleep::INSTANT;
    if (v.rfind("scale:", 0) == 0) {
        if (!plain_decimal(v.substr(6), &c.scale) || c.scale > MAX_SCALE)
            bad_setting(name, v, "scale:F needs a decimal F from 0 to 1000");
        return Sleep::SCALED;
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
        return Sleep::STEP;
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

// The file that opening PATH for writing reaches: symlinks followed, also
// one whose target does not exist yet (the open creates the target), and
// the directory made canonical. Where it cannot be resolved, the path as
// spelled.
std::filesystem::path written_file(const std::string &path)
{
    namespace fs = std::filesystem;
    fs::path p = fs::absolute(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); hops++) {
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    fs::path dir = fs::canonical(p.parent_path(), ec);
    return ec ? p.lexically_normal() : dir / p.filename();
}

// Two outputs naming one file would overwrite each other; the same file
// counts however its path is spelled: through symlinks, to a target that
// the run will create, or as another hard link of it.
void refuse_shared_outputs(const Config &c)
{
    const std::pair<const char *, const std::string *> outputs[] = {
        {"OFM_SIM_TRACE", &c.trace_path},
        {"OFM_SIM_PNG", &c.png_path},
        {"OFM_SIM_TEXT", &c.text_path},
        {"OFM_SIM_SUMMARY", &c.summary_path},
    };
    namespace fs = std::filesystem;
    for (size_t i = 0; i < std::size(outputs); i++) {
        for (size_t j = 0; j < i; j++) {
            const std::string &a = *outputs[j].second, &b = *outputs[i].second;
            if (a.empty() || b.empty())
                continue;
            const fs::path fa = written_file(a), fb = written_file(b);
            struct stat sa, sb;
            const bool same_inode = stat(fa.c_str(), &sa) == 0 && stat(fb.c_str(), &sb) == 0 &&
                                    sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
            if (a == b || fa == fb || same_inode)
                bad_setting(outputs[i].first, b,
                            std::string("names the same file as ") + outputs[j].first);
        }
    }
}

std::string board_setting(const char *name, const std::string &v)
{
    std::string known;
    for (const std::string &b : board_names()) {
        if (b == v)
            return v;
        known += (known.empty() ? "" : ", ") + b;
    }
    bad_setting(name, v, "expected one of " + known);
}

// The chips, from either setting: one board or a list of plain chips.
void chip_settings(Config &c, const char *chips, const char *board)
{
    if (chips)
        c.chips = chip_list("OFM_SIM_CHIPS", chips);
    if (board && *board) {
        if (chips)
            bad_setting("OFM_SIM_BOARD", board, "a board has its own chips: unset OFM_SIM_CHIPS");
        c.board = board_setting("OFM_SIM_BOARD", board);
    }
}

// A 7-bit address as 0x and two hex digits (as i2cdetect shows it) or in
// decimal.
int panel_address(const char *name, const std::string &v)
{
    long value = -1;
    if (v.size() == 4 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') && isxdigit(v[2]) &&
        isxdigit(v[3]))
        value = strtol(v.c_str() + 2, nullptr, 16);
    else if (!whole_number(v, 0x7F, &value))
        value = -1;
    if (value < 0 || value > 0x7F)
        bad_setting(name, v, "expected a 7-bit address, e.g. 0x3d or 61");
    return static_cast<int>(value);
}

// "CHIP:LINE:CONSUMER,...": lines another holds, and its name.
std::map<std::pair<int, int>, std::string> held_lines(const char *name, const std::string &v)
{
    std::map<std::pair<int, int>, std::string> held;
    size_t at = 0;
    while (at <= v.size()) {
        size_t end = v.find(',', at);
        if (end == std::string::npos)
            end = v.size();
        std::string one = v.substr(at, end - at);
        size_t a = one.find(':'), b = a == std::string::npos ? a : one.find(':', a + 1);
        long chip = 0, line = 0;
        if (b == std::string::npos || !whole_number(one.substr(0, a), INT32_MAX, &chip) ||
            !whole_number(one.substr(a + 1, b - a - 1), INT32_MAX, &line) || b + 1 == one.size())
            bad_setting(name, v, "expected CHIP:LINE:CONSUMER, separated by commas");
        held[{int(chip), int(line)}] = one.substr(b + 1);
        at = end + 1;
    }
    return held;
}

}  // namespace

std::map<int, ChipModel> chips_from_settings(const char *chips, const char *board)
{
    Config c;
    chip_settings(c, chips, board);
    return chips_of(c);
}

Config config_from_env()
{
    Config c;
    c.record = false;
    c.sleep = Sleep::REAL;
    chip_settings(c, getenv("OFM_SIM_CHIPS"), getenv("OFM_SIM_BOARD"));
    c.i2c_present = env_flag("OFM_SIM_I2C_PRESENT", true);
    c.panel = env_flag("OFM_SIM_PANEL", true);
    c.i2c_write_fails = env_flag("OFM_SIM_I2C_WRITE_FAIL", false);
    if (const char *v = setting("OFM_SIM_I2C_BLOCK_MAX")) {
        long n = 0;
        if (!whole_number(v, 32, &n) || n < 1)
            bad_setting("OFM_SIM_I2C_BLOCK_MAX", v, "expected 1 to 32 bytes");
        c.i2c_block_max = static_cast<int>(n);
    }
    if (const char *v = setting("OFM_SIM_SLEEP"))
        c.sleep = parse_sleep("OFM_SIM_SLEEP", v, c);
    if (const char *v = setting("OFM_SIM_CYCLES")) {
        if (!whole_number(v, LONG_MAX, &c.cycles))
            bad_setting("OFM_SIM_CYCLES", v, "expected a whole number of sleeps");
    }
    if (const char *v = setting("OFM_SIM_PANEL_BUS")) {
        long bus = 0;
        if (!whole_number(v, INT32_MAX, &bus))
            bad_setting("OFM_SIM_PANEL_BUS", v, "expected an I2C bus number");
        c.panel_bus = static_cast<int>(bus);
    }
    if (const char *v = setting("OFM_SIM_PANEL_ADDRESS"))
        c.panel_address = panel_address("OFM_SIM_PANEL_ADDRESS", v);
    if (const char *v = setting("OFM_SIM_CLOCK")) {
        long start = 0;
        if (!whole_number(v, LONG_MAX, &start))
            bad_setting("OFM_SIM_CLOCK", v, "expected whole seconds since 1970");
        c.clock_start = static_cast<double>(start);
    }
    if (const char *v = setting("OFM_SIM_HELD"))
        c.held = held_lines("OFM_SIM_HELD", v);
    c.trace_path = output_path("OFM_SIM_TRACE");
    c.png_path = output_path("OFM_SIM_PNG");
    c.text_path = output_path("OFM_SIM_TEXT");
    c.summary_path = output_path("OFM_SIM_SUMMARY");
    refuse_shared_outputs(c);
    return c;
}

}  // namespace sim
