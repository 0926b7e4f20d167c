// The configuration parser, in process: the packaged file against the
// defaults, each setting's value, and the faults, each with its line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "config.h"
#include "fan.h"
#include "fault_lines.h"
#include "settings_table.h"

namespace {

// The table's rows, as the files state them.
struct Row {
    // The section's name without its brackets.
    const char *section;
    const char *name;
    // The default exactly as a configuration file writes it, not the parsed value.
    const char *default_text;
};
// Picks three of each table row's arguments and makes strings of the first two, so the names here
// are the very ones in the table. The other arguments are taken only to match the row's shape.
#define OFM_ROW(section, name, kind, lo, hi, word, field, default_text, ...)                       \
    {#section, #name, default_text},
// Expands the settings table with the macro above. A setting added to that table joins the tests
// that run over ROWS with no change here, but then needs its line in the packaged file and a row
// in TWICE.
const Row ROWS[] = {OFM_SETTINGS(OFM_ROW)};
#undef OFM_ROW

// A file that cannot be opened gives an empty string, which would parse as the defaults without a
// fault; the test that uses it therefore checks first that it is not empty.
std::string packaged()
{
    std::ifstream f(OFM_PACKAGED_CONF);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The packaged file with every setting's "#" taken away.
std::string uncommented(const std::string &text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // A setting has its name straight after the "#", while prose has a blank there: "#pin =
        // 18" becomes "pin = 18" and "# The pin" stays a comment. The size is checked first
        // because line[1] is read.
        if (line.size() > 1 && line[0] == '#' && line[1] != ' ' &&
            line.find(" = ") != std::string::npos)
            line.erase(0, 1);
        out += line + "\n";
    }
    return out;
}

struct Parsed {
    // What config_parse returned: the number of faults.
    int faults;
    // All it wrote to the stream, each fault's line with its newline.
    std::string lines;
    struct Settings s;
};

// Runs config_parse on a text in memory under the name "test.conf", which is why the expected
// fault lines begin with it. The length is passed along with the pointer, so a text with a NUL
// byte reaches the parser whole.
Parsed parse(const std::string &text)
{
    Parsed p{};
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    p.faults = config_parse("test.conf", text.data(), text.size(), &p.s, out);
    // The buffer and its length are only sure to be up to date once the stream is closed or
    // flushed, so the close comes before the copy. The buffer is then the caller's to free.
    fclose(out);
    p.lines = std::string(buf, len);
    free(buf);
    return p;
}

// Compares the settings field by field, as a comparison of raw bytes would also see padding and
// the unused ends of the arrays. A field that is not named here is not compared, so a new setting
// needs its line, or the tests that rely on this would pass without looking at it.
bool same(const struct Settings &a, const struct Settings &b)
{
    const FanSettings &f = a.fan, &g = b.fan;
    if (f.pin != g.pin || f.frequency != g.frequency || f.step_count != g.step_count ||
        f.hysteresis != g.hysteresis || f.kick_duty != g.kick_duty ||
        f.kick_seconds != g.kick_seconds || f.kick_below != g.kick_below || f.chip != g.chip ||
        f.driver != g.driver || strcmp(f.hwmon, g.hwmon) != 0)
        return false;
    // Only the steps in use are compared. The first has no temperature of its own, being the duty
    // below the first step, so its from is left out.
    for (size_t i = 0; i < f.step_count; i++)
        if (f.steps[i].duty != g.steps[i].duty || (i > 0 && f.steps[i].from != g.steps[i].from))
            return false;
    const PanelSettings &p = a.panel, &q = b.panel;
    if (p.bus != q.bus || p.address != q.address || p.rotation != q.rotation ||
        p.contrast != q.contrast || p.shift_minutes != q.shift_minutes ||
        p.off_from != q.off_from || p.off_to != q.off_to || p.off_contrast != q.off_contrast ||
        p.link != q.link)
        return false;
    // Two lists are the same when they hold the same patterns in the same order; slots past count
    // are not looked at.
    auto names = [](const NamePatterns &x, const NamePatterns &y) {
        if (x.count != y.count)
            return false;
        for (size_t i = 0; i < x.count; i++)
            if (strcmp(x.pattern[i], y.pattern[i]) != 0)
                return false;
        return true;
    };
    return names(a.interfaces.wired, b.interfaces.wired) &&
           names(a.interfaces.wireless, b.interfaces.wireless);
}

// Keeps the packaged file and the settings table in step, both ways: the file changes nothing when
// it is installed as it is or with its settings switched on, and it lists the table's settings and
// no others.
TEST(Config, PackagedFileIsTheDefaultsCommentedOrNot)
{
    std::string text = packaged();
    ASSERT_FALSE(text.empty());
    // Four texts that must all give the defaults: the file as packaged, the file with each setting
    // active, nothing at all, and a comment alone.
    for (const std::string &t : {text, uncommented(text), std::string(), std::string("\n# x\n")}) {
        Parsed p = parse(t);
        EXPECT_EQ(p.faults, 0) << p.lines;
        EXPECT_EQ(p.lines, "");
        EXPECT_TRUE(same(p.s, SETTINGS_DEFAULTS)) << t;
    }
    // Every setting is in the file once, at its default, in its section,
    // and the file holds nothing else.
    size_t keys = 0;
    // Counts each " = " in the file, in prose too, so an explanation written with one would upset
    // the count as much as a setting that is not in the table.
    for (size_t at = 0; (at = text.find(" = ", at)) != std::string::npos; at++)
        keys++;
    EXPECT_EQ(keys, std::size(ROWS));
    for (const Row &r : ROWS) {
        // The newline and "#" in front make the name match whole, and the newline at the end does
        // the same for the default, so "= 1" is not found in "= 100".
        std::string line = std::string("\n#") + r.name + " = " + r.default_text + "\n";
        size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // A second search from just past the first match: the line may stand only once.
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
        // The nearest section line above the setting is the one it belongs to.
        size_t section = text.rfind("\n[", at);
        ASSERT_NE(section, std::string::npos) << line;
        // The three extra characters are the two brackets and the newline: for "fan" the six of
        // "[fan]" and its line's end.
        EXPECT_EQ(text.substr(section + 1, strlen(r.section) + 3),
                  "[" + std::string(r.section) + "]\n")
            << line;
    }
}

// Each row's default text, alone in its section, is taken without a fault
// and gives the defaults: the text the files show is what the program runs.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << "[" << r.section << "] " << r.name;
}

class DefaultText : public testing::TestWithParam<Row> {};

TEST_P(DefaultText, ParsesToTheDefaults)
{
    const Row &r = GetParam();
    // The first round gives the setting once and expects no fault, the second gives it twice and
    // expects one, hence times - 1.
    for (int times = 1; times <= 2; times++) {
        std::string text = std::string("[") + r.section + "]\n";
        for (int i = 0; i < times; i++)
            text += std::string(r.name) + " = " + r.default_text + "\n";
        Parsed p = parse(text);
        // Given twice, neither counts and the default stays.
        EXPECT_EQ(p.faults, times - 1) << text << p.lines;
        EXPECT_TRUE(same(p.s, SETTINGS_DEFAULTS)) << text;
    }
}

// Section and name joined with an underscore, such as fan_pin, which gtest accepts as a test's
// name.
INSTANTIATE_TEST_SUITE_P(Config, DefaultText, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row> &i) {
                             return std::string(i.param.section) + "_" + i.param.name;
                         });

// A setting's text, and what the settings hold after it.
struct Taken {
    // A whole small file, as parse takes it; its last line needs no newline.
    const char *text;
    std::function<bool(const struct Settings &)> holds;
};
// The text itself tells the rows apart, as each one is different.
std::string row_name(const Taken &t)
{
    return t.text;
}
// Keeps gtest's reports readable: without it a failure would show the bytes of the struct, the
// std::function's included.
void PrintTo(const Taken &t, std::ostream *os)
{
    *os << t.text;
}

// Values that must be taken without a fault, many of them at the very end of their range, such as
// pin 0 and contrast 0 and 255. Decimal values are compared with float constants, as 0.1 held in a
// float does not equal the double 0.1. Where one setting's range depends on another, as the 100000
// Hz that needs driver = kernel-pwm, the row gives both.
const Taken TAKEN[] = {
    {"[fan]\npin = 23", [](auto &s) { return s.fan.pin == 23; }},
    {"[fan]\npin = 0", [](auto &s) { return s.fan.pin == 0; }},
    {"[fan]\nfrequency = 0.1", [](auto &s) { return s.fan.frequency == 0.1f; }},
    {"[fan]\nfrequency = 10000", [](auto &s) { return s.fan.frequency == 10000.0f; }},
    {"[fan]\ncurve = 0 45.5:60 70:100",
     [](auto &s) {
         // "0 45.5:60 70:100" makes three steps, not two: the bare 0 is steps[0], the duty below
         // 45.5 degrees, and the pairs follow from steps[1] on.
         return s.fan.step_count == 3 && s.fan.steps[0].duty == 0 && s.fan.steps[1].from == 45.5f &&
                s.fan.steps[1].duty == 60 && s.fan.steps[2].from == 70.0f &&
                s.fan.steps[2].duty == 100;
     }},
    {"[fan]\ncurve = 100",
     [](auto &s) { return s.fan.step_count == 1 && s.fan.steps[0].duty == 100; }},
    {"[fan]\ncurve = 30 -10:40 0:50", [](auto &s) { return s.fan.steps[1].from == -10.0f; }},
    {"[fan]\nhysteresis = 2.5", [](auto &s) { return s.fan.hysteresis == 2.5f; }},
    {"[fan]\nkick_duty = 100\nkick_seconds = 3\nkick_below = 30",
     [](auto &s) {
         // The three kick settings are separate keys, and each must reach its own field.
         return s.fan.kick_duty == 100 && s.fan.kick_seconds == 3 && s.fan.kick_below == 30;
     }},
    {"[fan]\nchip = 4", [](auto &s) { return s.fan.chip == 4; }},
    {"[fan]\ndriver = kernel-pwm\nfrequency = 100000",
     [](auto &s) { return s.fan.driver == FanDriver::KERNEL_PWM && s.fan.frequency == 100000.0f; }},
    {"[fan]\ndriver = kernel", [](auto &s) { return s.fan.driver == FanDriver::KERNEL; }},
    {"[fan]\ndriver = none", [](auto &s) { return s.fan.driver == FanDriver::NONE; }},
    {"[fan]\ndriver = lgpio", [](auto &s) { return s.fan.driver == FanDriver::LGPIO; }},
    {"[fan]\nhwmon = emc2305", [](auto &s) { return strcmp(s.fan.hwmon, "emc2305") == 0; }},
    {"[fan]\nhwmon = none", [](auto &s) { return strcmp(s.fan.hwmon, "none") == 0; }},
    {"[fan]\nhwmon = auto", [](auto &s) { return s.fan.hwmon[0] == '\0'; }},
    {"[panel]\nbus = 3\naddress = 0x3d",
     [](auto &s) { return s.panel.bus == 3 && s.panel.address == 0x3D; }},
    {"[panel]\naddress = 61", [](auto &s) { return s.panel.address == 61; }},
    {"[panel]\nrotation = 180", [](auto &s) { return s.panel.rotation == 180; }},
    {"[panel]\ncontrast = 0", [](auto &s) { return s.panel.contrast == 0; }},
    {"[panel]\ncontrast = 255", [](auto &s) { return s.panel.contrast == 255; }},
    {"[panel]\nshift_minutes = 10", [](auto &s) { return s.panel.shift_minutes == 10; }},
    {"[panel]\noff_from = 23:30\noff_to = 07:00\noff_contrast = 1",
     [](auto &s) {
         // Times of day are held as minutes after midnight: 23:30 is 1410 and 07:00 is 420. The
         // span may run over midnight.
         return s.panel.off_from == 23 * 60 + 30 && s.panel.off_to == 7 * 60 &&
                s.panel.off_contrast == 1;
     }},
    {"[panel]\noff_from = 23:30\noff_to = 07:00\noff_contrast = 0",
     [](auto &s) { return s.panel.off_contrast == 0; }},
    {"[panel]\nlink = compact", [](auto &s) { return s.panel.link == 1; }},
    {"[panel]\nlink = described", [](auto &s) { return s.panel.link == 0; }},
    {"[interfaces]\nwired = end0 enx*\nwireless =",
     [](auto &s) {
         // An empty list is a value here and not a fault: "wireless =" leaves no pattern at all,
         // not the default one.
         auto &w = s.interfaces.wired;
         return w.count == 2 && strcmp(w.pattern[0], "end0") == 0 &&
                strcmp(w.pattern[1], "enx*") == 0 && s.interfaces.wireless.count == 0;
     }},
    {"[fan]\ncurve = 0 1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9:9 10:10 11:11 12:12 13:13 14:14 15:15",
     [](auto &s) { return s.fan.step_count == 16 && s.fan.steps[15].from == 15.0f; }},
    // GPIO 2 and 3 are free where the panel is on another bus, or no fan is driven.
    {"[fan]\npin = 2\n[panel]\nbus = 3", [](auto &s) { return s.fan.pin == 2; }},
    {"[fan]\npin = 3\ndriver = none", [](auto &s) { return s.fan.pin == 3; }},
    {"[fan]\npin = 3\ndriver = kernel", [](auto &s) { return s.fan.pin == 3; }},
    // A section line's end-of-line comment, and a byte-order mark.
    {"[fan] # the fan\npin = 5\n[panel]\t# the panel\nbus = 3",
     [](auto &s) { return s.fan.pin == 5 && s.panel.bus == 3; }},
    {"\xEF\xBB\xBF[fan]\npin = 5", [](auto &s) { return s.fan.pin == 5; }},
    // Blanks, CR LF, an end-of-line comment and sections in any order.
    {"\r\n  [panel]  \r\n\taddress=0x3D   # the other one\r\n[fan]\npin=5\n",
     [](auto &s) { return s.panel.address == 0x3D && s.fan.pin == 5; }},
};

class EachSetting : public testing::TestWithParam<Taken> {};

// Both halves count: a value can be refused and reported, or taken without a word but stored
// wrongly.
TEST_P(EachSetting, TakesItsValue)
{
    const Taken &c = GetParam();
    Parsed p = parse(c.text);
    EXPECT_EQ(p.faults, 0) << p.lines;
    EXPECT_TRUE(c.holds(p.s));
}

INSTANTIATE_TEST_SUITE_P(Config, EachSetting, testing::ValuesIn(TAKEN), cases::ByName());

// A fault costs its own setting and nothing else: each case has a good line
// besides, which must still apply.
struct Fault {
    const char *text;
    const char *line;  // the start of the fault's line, after "oled-fan-monitor: "
    // What must hold besides the general checks; nullptr where those are enough.
    std::function<bool(const struct Settings &)> holds;
};
std::string row_name(const Fault &f)
{
    // The case's text is its name as well, so no two rows should have the same one.
    return f.text;
}
void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.text;
}

const Fault FAULTS[] = {
    {"[fan]\nfrequency = 50\nspeed = 3", "test.conf:3: unknown key \"speed\" in [fan]", nullptr},
    {"[fan]\nfrequency = 50\npin = 54", "test.conf:3: [fan] pin: not a GPIO pin",
     [](auto &s) { return s.fan.pin == 18; }},
    {"[fan]\nfrequency = 50\npin = -1", "test.conf:3: [fan] pin:", nullptr},
    {"[fan]\nfrequency = 50\npin = 18x", "test.conf:3: [fan] pin:", nullptr},
    {"[fan]\nfrequency = 50\npin = 99999999999", "test.conf:3: [fan] pin:", nullptr},
    {"[fan]\nfrequency = 50\npin = 17\npin = 23",
     "test.conf:4: [fan] pin: given again (first on line 3)",
     [](auto &s) { return s.fan.pin == 18; }},
    {"[fan]\npin = 5\nfrequency = 10001", "test.conf:3: [fan] frequency: not a PWM frequency",
     [](auto &s) { return s.fan.frequency == 100.0f && s.fan.pin == 5; }},
    {"[fan]\npin = 5\nfrequency = 0.09", "test.conf:3: [fan] frequency:", nullptr},
    {"[fan]\npin = 5\nfrequency = 1e3", "test.conf:3: [fan] frequency:", nullptr},
    {"[fan]\npin = 5\nfrequency = nan", "test.conf:3: [fan] frequency:", nullptr},
    {"[fan]\npin = 5\ncurve = 40 50:75 40:50",
     "test.conf:3: [fan] curve: the steps' temperatures must rise",
     [](auto &s) { return s.fan.step_count == 5 && s.fan.steps[4].duty == 100; }},
    {"[fan]\npin = 5\ncurve = 40 50:75 50:80",
     "test.conf:3: [fan] curve: the steps' temperatures must rise", nullptr},
    {"[fan]\npin = 5\ncurve = 40 50:30", "test.conf:3: [fan] curve: the duty must not fall",
     nullptr},
    {"[fan]\npin = 5\ncurve = 40 50:101", "test.conf:3: [fan] curve:", nullptr},
    {"[fan]\npin = 5\ncurve = 40 50", "test.conf:3: [fan] curve: a step must be", nullptr},
    {"[fan]\npin = 5\ncurve =", "test.conf:3: [fan] curve: no duty", nullptr},
    {"[fan]\npin = 5\ncurve = 0 1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9:9 10:10 11:11 12:12 13:13 "
     "14:14 15:15 16:16",
     "test.conf:3: [fan] curve: more than 15 steps", nullptr},
    {"[fan]\npin = 5\nhysteresis = 21", "test.conf:3: [fan] hysteresis:", nullptr},
    {"[fan]\npin = 5\nkick_seconds = 0", "test.conf:3: [fan] kick_seconds:", nullptr},
    {"[fan]\npin = 5\nchip = -1", "test.conf:3: [fan] chip:", nullptr},
    {"[panel]\nbus = 2\naddress = 0x78", "test.conf:3: [panel] address: not an I2C address",
     [](auto &s) { return s.panel.address == 0x3C && s.panel.bus == 2; }},
    {"[panel]\nbus = 2\naddress = 0x07", "test.conf:3: [panel] address:", nullptr},
    {"[panel]\nbus = 2\naddress = 0x", "test.conf:3: [panel] address:", nullptr},
    {"[panel]\nbus = 2\naddress = 0x003c", "test.conf:3: [panel] address:", nullptr},
    {"[panel]\nbus = 2\nrotation = 90", "test.conf:3: [panel] rotation: not 0 or 180", nullptr},
    {"[panel]\nbus = 2\ncontrast = 256", "test.conf:3: [panel] contrast:", nullptr},
    {"[panel]\nbus = 2\noff_from = 24:00", "test.conf:3: [panel] off_from:",
     [](auto &s) { return s.panel.off_from == -1 && s.panel.off_to == -1; }},
    {"[panel]\nbus = 2\noff_to = 07:00", "test.conf:3: [panel] off_from and off_to go together",
     [](auto &s) { return s.panel.off_to == -1; }},
    {"[panel]\nbus = 2\noff_from = 07:00\noff_to = 07:00",
     "test.conf:3: [panel] off_from and off_to are the same", nullptr},
    {"[interfaces]\nwireless = wlan*\nwired = eth0 e*x", "test.conf:3: [interfaces] wired:",
     [](auto &s) { return s.interfaces.wired.count == 1 && s.interfaces.wireless.count == 1; }},
    {"[interfaces]\nwireless = wlan*\nwired = abcdefghijklmnop",
     "test.conf:3: [interfaces] wired:", nullptr},
    {"[panel]\nbus = 2\npin = 5", "test.conf:3: unknown key \"pin\" in [panel]",
     [](auto &s) { return s.fan.pin == 18; }},
    {"[fan]\npin = 5\n[fans]\npin = 6", "test.conf:3: unknown section [fans]",
     [](auto &s) { return s.fan.pin == 5; }},
    {"[fan]\npin = 5\n[fan", "test.conf:3: a section must be [NAME]", nullptr},
    {"pin = 5\n[fan]\nfrequency = 50", "test.conf:1: \"pin\" comes before any section", nullptr},
    {"[fan]\nfrequency = 50\njust words", "test.conf:3: not a setting", nullptr},
    {"[fan]\nfrequency = 50\npin = 2",
     "test.conf:3: [fan] pin: GPIO 2 is the SDA line of I2C bus 1, the panel's bus; the default "
     "is used: pin = 18",
     [](auto &s) { return s.fan.pin == 18; }},
    {"[fan]\nfrequency = 50\ndriver = kernel-pwm\npin = 3\n[panel]\nbus = 1",
     "test.conf:4: [fan] pin: GPIO 3 is the SCL line of I2C bus 1, the panel's bus; the default "
     "is used: pin = 18",
     [](auto &s) { return s.fan.pin == 18 && s.fan.driver == FanDriver::KERNEL_PWM; }},
    {"[fan]\npin = 5\n[panel]\noff_from = 22.30", "test.conf:4: [panel] off_from:", nullptr},
    {"[fan]\npin = 5\n[panel]\noff_to = 22:60", "test.conf:4: [panel] off_to:", nullptr},
    {"[fan]\npin = 5\n[panel]\noff_to = 7:00", "test.conf:4: [panel] off_to:", nullptr},
    // A mark is skipped at the start of the file alone.
    {"\xEF\xBB\xBF[fan]\npin = 5\n\xEF\xBB\xBF[panel]", "test.conf:3: not a setting", nullptr},
    {"[fan]\npin = 5\n[panel]# no blank", "test.conf:3: a section must be [NAME]", nullptr},
    {"[fan]\nfrequency = 50\npin = 5\x01", "test.conf:3: a control character", nullptr},
    {"[fan]\nfrequency = 50\n# \x1b[31m", "test.conf:3: a control character", nullptr},
};

// The test itself follows further down, after the tests of keys given twice.
class EachFault : public testing::TestWithParam<Fault> {};

// A value with no digit before it, or none at all, is no number: for each
// whole and decimal setting and for a curve step's temperature.
struct NoDigit {
    // The case's name, such as "pin minus", and the text to parse.
    std::string name, text;
};
void PrintTo(const NoDigit &c, std::ostream *os)
{
    *os << c.name;
}

// Puts each of the eight values under each of the five keys, 40 cases in all, so that whole
// numbers, decimals and the curve's temperatures are held to one rule.
std::vector<NoDigit> no_digit_cases()
{
    std::vector<NoDigit> out;
    // Each value with the words that stand for it in the case's name, as signs and points would
    // not tell the cases apart there.
    const std::pair<const char *, const char *> values[] = {
        {"-", "minus"},           {"+", "plus"},     {".", "point"}, {".5", "point 5"},
        {"-.5", "minus point 5"}, {"5.", "5 point"}, {"", "empty"},  {"+5", "plus 5"},
    };
    for (const char *key : {"pin", "kick_duty", "frequency", "hysteresis", "curve"})
        for (auto [value, said] : values) {
            // For the curve the value goes where a step's temperature stands, within a line that
            // is otherwise right: ".5" gives "40 .5:50" and the empty value gives "40 :50". For
            // the other keys it is the whole value.
            std::string v = strcmp(key, "curve") == 0 ? std::string("40 ") + value + ":50" : value;
            out.push_back(
                {std::string(key) + " " + said, "[fan]\n" + std::string(key) + " = " + v + "\n"});
        }
    return out;
}

class NoDigitValue : public testing::TestWithParam<NoDigit> {};

TEST_P(NoDigitValue, IsAFaultAndTheDefault)
{
    Parsed p = parse(GetParam().text);
    EXPECT_EQ(p.faults, 1) << p.lines;
    // The line must say that the default is used, not only that the value is wrong.
    EXPECT_NE(p.lines.find("; the default is used: "), std::string::npos) << p.lines;
    EXPECT_TRUE(same(p.s, SETTINGS_DEFAULTS));
}

INSTANTIATE_TEST_SUITE_P(Config, NoDigitValue, testing::ValuesIn(no_digit_cases()),
                         cases::ByName());

// A key given twice is neither value: it takes its own default, whatever
// its kind. Each row has a value other than its default, and a line the
// section needs beside it (off_from goes with off_to).
struct Twice {
    // also is a further line for the same section, or empty when the setting stands alone.
    const char *name, *value, *also;
};
// One row for each setting in the table, found by its name alone and not by its section. The
// values only have to be valid and not the default; the test below checks both before it relies on
// them.
const Twice TWICE[] = {
    {"pin", "17", ""},
    {"frequency", "50", ""},
    {"curve", "0 30:100", ""},
    {"hysteresis", "2", ""},
    {"kick_duty", "50", ""},
    {"kick_seconds", "3", ""},
    {"kick_below", "20", ""},
    {"chip", "4", ""},
    {"driver", "none", ""},
    {"hwmon", "pwmfan", ""},
    {"bus", "3", ""},
    {"address", "0x3D", ""},
    {"rotation", "180", ""},
    {"contrast", "10", ""},
    {"shift_minutes", "5", ""},
    {"off_from", "22:00", "off_to = 06:00\n"},
    {"off_to", "06:00", "off_from = 22:00\n"},
    {"off_contrast", "10", ""},
    {"link", "compact", ""},
    {"wired", "eth1", ""},
    {"wireless", "wlan1", ""},
};

class GivenTwice : public testing::TestWithParam<Row> {};

// Parses three texts that differ only in how often the key is given. Given twice must come out the
// same as not given at all, which holds for the settings that go in pairs as well, since the
// companion line is in all three.
TEST_P(GivenTwice, TakesItsOwnDefault)
{
    const Row &row = GetParam();
    const Twice *t = std::find_if(std::begin(TWICE), std::end(TWICE),
                                  [&](const Twice &x) { return strcmp(x.name, row.name) == 0; });
    // A setting that is in the table but not in TWICE fails here, and the message says what to
    // add. Without this check the line after it would read past the array's end.
    ASSERT_NE(t, std::end(TWICE)) << "give the row " << row.name << " a value in TWICE";
    const std::string section = std::string("[") + row.section + "]\n";
    const std::string line = std::string(row.name) + " = " + t->value + "\n";
    // The section line comes first, then the companion line, then the key no times, once and
    // twice.
    Parsed without = parse(section + t->also), once = parse(section + t->also + line),
           twice = parse(section + t->also + line + line);
    ASSERT_EQ(once.faults, 0) << once.lines;
    // If the value were the default, the settings would be the same with it and without it, and
    // the last check would pass whatever the parser did with the second line.
    ASSERT_FALSE(same(once.s, without.s)) << t->value << " is the default";
    // Looked for anywhere in the lines, as a key that goes with another can lead to a fault line
    // about the pair too. The bracket in front makes the name match from its start.
    EXPECT_NE(twice.lines.find("] " + std::string(row.name) + ": given again"), std::string::npos)
        << twice.lines;
    EXPECT_TRUE(same(twice.s, without.s)) << twice.lines;
}

INSTANTIATE_TEST_SUITE_P(Config, GivenTwice, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row> &i) {
                             return std::string(i.param.section) + "_" + i.param.name;
                         });

// Checks what every row of FAULTS has in common: one fault, one line that starts as the row says,
// and the good line still applied. The row's own check comes last.
TEST_P(EachFault, NamesItsLineAndKeepsTheDefault)
{
    const Fault &c = GetParam();
    Parsed p = parse(c.text);
    EXPECT_EQ(p.faults, 1) << p.lines;
    // rfind with position 0 can only match at the very start, so this asks whether the line begins
    // with the text; the rest of it is left to the whole-line cases.
    EXPECT_EQ(p.lines.rfind(std::string("oled-fan-monitor: ") + c.line, 0), 0u) << p.lines;
    // The count returned and the lines written must agree: one fault is one line.
    EXPECT_EQ(std::count(p.lines.begin(), p.lines.end(), '\n'), 1) << p.lines;
    // Picks the rows whose fault is about one setting, recognised by a section in brackets
    // straight after the line number, as in ": [fan] pin:". Such a line must name the default.
    // Lines about an unknown key or section have no default to name.
    if (strstr(c.line, "]") && strstr(c.line, ": [") && !strstr(c.line, "off_to go") &&
        !strstr(c.line, "same")) {
        EXPECT_NE(p.lines.find("; the default is used: "), std::string::npos) << p.lines;
    }
    // The good line of each case still applies.
    const struct Settings &s = p.s;
    // One of the good values is enough, since each row has one of its own. None of them is a
    // default, so a parser that dropped the whole file after a fault would fail here.
    bool good = s.fan.frequency == 50.0f || s.fan.pin == 5 || s.panel.bus == 2 ||
                (s.interfaces.wireless.count == 1 &&
                 strcmp(s.interfaces.wireless.pattern[0], "wlan*") == 0);
    EXPECT_TRUE(good);
    if (c.holds) {
        EXPECT_TRUE(c.holds(s));
    }
}

INSTANTIATE_TEST_SUITE_P(Config, EachFault, testing::ValuesIn(FAULTS), cases::ByName());

// A long line is one fault and no more; the next line is read.
TEST(Config, LongLineIsOneFault)
{
    // The second line has 308 bytes. It is dropped whole, so the 5 at its start is not used and
    // the pin stays 18, while the frequency on the line after it is taken.
    Parsed longer = parse("[fan]\npin = 5 " + std::string(300, 'x') + "\nfrequency = 50\n");
    EXPECT_EQ(longer.faults, 1);
    EXPECT_EQ(longer.lines.rfind("oled-fan-monitor: test.conf:2: longer than 255 bytes", 0), 0u);
    EXPECT_EQ(longer.s.fan.frequency, 50.0f);
    EXPECT_EQ(longer.s.fan.pin, 18);
}

// A NUL byte: no text at all, so nothing of it is used.
TEST(Config, NulByteMeansNoTextAtAll)
{
    // The length is given because a string made from the pointer alone would end at the NUL. The
    // literal is split after \x7f since the E that follows is a hex digit and would be read as
    // part of the escape.
    std::string binary("[fan]\npin = 5\n\0\x7f"
                       "ELF",
                       17);
    Parsed b = parse(binary);
    EXPECT_EQ(b.faults, 1);
    EXPECT_EQ(
        b.lines,
        "oled-fan-monitor: test.conf:3: a NUL byte: not a text file; running on the defaults\n");
    // The pin = 5 before the NUL byte is sound by itself but must not be applied either: the
    // defaults stand as a whole.
    EXPECT_TRUE(same(b.s, SETTINGS_DEFAULTS));
}

// Each reason's whole line, word for word: the bounds and defaults in them
// come from the table and the limits, and must read as they always have.
struct FaultLine {
    // Used as it is for the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::string text;
    const char *line;  // after "oled-fan-monitor: test.conf:"
};

void PrintTo(const FaultLine &f, std::ostream *os)
{
    *os << f.name;
}

class FaultText : public testing::TestWithParam<FaultLine> {};

TEST_P(FaultText, ReadsWordForWord)
{
    Parsed p = parse(GetParam().text);
    // The whole output is compared, so a second fault or a missing newline fails as well.
    EXPECT_EQ(p.lines, std::string("oled-fan-monitor: test.conf:") + GetParam().line + "\n");
}

const FaultLine FAULT_LINES[] = {
    {"pin", "[fan]\npin = 54",
     "2: [fan] pin: not a GPIO pin (0 to 53); the default is used: pin = 18"},
    {"frequency", "[fan]\nfrequency = 0",
     "2: [fan] frequency: not a PWM frequency (0.1 to 100000 Hz; above 10000 only with driver = "
     "kernel-pwm); the default is used: frequency = 100"},
    {"frequency_lgpio", "[fan]\nfrequency = 10001\ndriver = lgpio",
     "2: [fan] frequency: not a PWM frequency for driver = lgpio (0.1 to 10000 Hz); the default "
     "is used: frequency = 100"},
    {"driver", "[fan]\ndriver = kernel-pwm2",
     "2: [fan] driver: not one of: lgpio kernel-pwm kernel none; the default is used: driver = "
     "lgpio"},
    {"driver_empty", "[fan]\ndriver =",
     "2: [fan] driver: not one of: lgpio kernel-pwm kernel none; the default is used: driver = "
     "lgpio"},
    {"hwmon", "[fan]\nhwmon = hwmon/2",
     "2: [fan] hwmon: not \"auto\" or a hwmon device's name (at most 31 bytes, no blank or /); "
     "the default is used: hwmon = auto"},
    {"hwmon_long", "[fan]\nhwmon = " + std::string(32, 'x'),
     "2: [fan] hwmon: not \"auto\" or a hwmon device's name (at most 31 bytes, no blank or /); "
     "the default is used: hwmon = auto"},
    {"curve_first", "[fan]\ncurve = x",
     "2: [fan] curve: the first word must be the duty below the first step (0 to 100); the "
     "default is used: curve = 40 40:50 50:75 55:90 60:100"},
    {"curve_temperature", "[fan]\ncurve = 0 201:5",
     "2: [fan] curve: a step's temperature must be -100 to 200; the default is used: curve = 40 "
     "40:50 50:75 55:90 60:100"},
    {"curve_duty", "[fan]\ncurve = 0 20:101",
     "2: [fan] curve: a step's duty must be 0 to 100; the default is used: curve = 40 40:50 "
     "50:75 55:90 60:100"},
    {"curve_steps",
     "[fan]\ncurve = 0 1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9:9 10:10 11:11 12:12 "
     "13:13 14:14 15:15 16:16",
     "2: [fan] curve: more than 15 steps after the first duty; the default is used: curve = 40 "
     "40:50 50:75 55:90 60:100"},
    {"hysteresis", "[fan]\nhysteresis = 20.5",
     "2: [fan] hysteresis: not a number of degrees from 0 to 20; the default is used: "
     "hysteresis = 0"},
    {"kick_duty", "[fan]\nkick_duty = 101",
     "2: [fan] kick_duty: not a duty (0 to 100; 0: no kick); the default is used: kick_duty = 0"},
    {"kick_seconds", "[fan]\nkick_seconds = 61",
     "2: [fan] kick_seconds: not a number of seconds from 1 to 60; the default is used: "
     "kick_seconds = 1"},
    {"kick_below", "[fan]\nkick_below = 0",
     "2: [fan] kick_below: not a duty from 1 to 100; the default is used: kick_below = 1"},
    {"chip", "[fan]\nchip = 64",
     "2: [fan] chip: not \"auto\" or a GPIO chip number (0 to 63); the default is used: chip = "
     "auto"},
    {"bus", "[panel]\nbus = 256",
     "2: [panel] bus: not an I2C bus number (0 to 255); the default is used: bus = 1"},
    {"address", "[panel]\naddress = 0x78",
     "2: [panel] address: not an I2C address (0x08 to 0x77); the default is used: address = "
     "0x3C"},
    {"rotation", "[panel]\nrotation = 00",
     "2: [panel] rotation: not 0 or 180; the default is used: rotation = 0"},
    {"contrast", "[panel]\ncontrast = 256",
     "2: [panel] contrast: not a contrast (0 to 255); the default is used: contrast = default"},
    {"shift_minutes", "[panel]\nshift_minutes = 1441",
     "2: [panel] shift_minutes: not a number of minutes from 0 (off) to 1440; the default is "
     "used: shift_minutes = 0"},
    {"off_from", "[panel]\noff_from = 7:00",
     "2: [panel] off_from: not \"never\" or a time of day HH:MM (00:00 to 23:59); the default "
     "is used: off_from = never"},
    {"off_to_alone", "[panel]\noff_to = 07:00",
     "2: [panel] off_from and off_to go together; the default is used: never"},
    {"off_from_alone", "[panel]\noff_to = never\noff_from = 07:00",
     "3: [panel] off_from and off_to go together; the default is used: never"},
    {"off_same", "[panel]\noff_from = 07:00\noff_to = 07:00",
     "2: [panel] off_from and off_to are the same time; the default is used: never"},
    {"off_contrast", "[panel]\noff_contrast = default",
     "2: [panel] off_contrast: not a contrast (0 to 255); the default is used: off_contrast = "
     "off"},
    {"link", "[panel]\nlink = Compact",
     "2: [panel] link: not one of: described compact; the default is used: link = described"},
    {"names_many", "[interfaces]\nwired = a b c d e f g h i",
     "2: [interfaces] wired: more than 8 names; the default is used: wired = et*"},
    {"names_long", "[interfaces]\nwireless = abcdefghijklmnop",
     "2: [interfaces] wireless: a name is longer than an interface name (15 characters); the "
     "default is used: wireless = wl*"},
    {"unknown_section", "[fans]",
     "1: unknown section [fans] (known: [fan], [panel], [interfaces]); its lines are ignored"},
    {"before_any_section", "pin = 5",
     "1: \"pin\" comes before any section ([fan], [panel], [interfaces]); ignored"},
    {"long_line", "[fan]\n#" + std::string(255, 'x'), "2: longer than 255 bytes; ignored"},
};

// The row's own name is used, since the texts would be far too long and hold characters that gtest
// does not take.
INSTANTIATE_TEST_SUITE_P(Config, FaultText, testing::ValuesIn(FAULT_LINES),
                         [](const testing::TestParamInfo<FaultLine> &i) {
                             return std::string(i.param.name);
                         });

// A configuration file of each kind that cannot be read, in a directory of
// its own: missing, the directory itself, a FIFO, a socket, one byte too
// large, and one just small enough.
struct Unreadable : testing::Test {
    std::string dir;
    // -1 until the socket is made, so that TearDown knows whether there is one to close.
    int sock = -1;

    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char tmpl[] = "/tmp/ofm-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before a test reads it.
        std::ofstream(dir + "/huge") << "[fan]\npin = 5\n" << std::string(CONFIG_MAX_BYTES, '#');
        std::string comments;
        // The section and pin lines take 14 bytes and each comment line two, so the file comes to
        // CONFIG_MAX_BYTES exactly: 14 + 2 * 32761 = 65536. Short lines are used because a single
        // long one would be a fault of its own.
        for (size_t i = 0; i < (CONFIG_MAX_BYTES - 14) / 2; i++)
            comments += "#\n";
        std::ofstream(dir + "/exact") << "[fan]\npin = 5\n" << comments;
        // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever;
        // the case also shows that the loader does not hang on one.
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // One byte less than the field is copied, and the structure was zeroed above, so the path
        // ends in a NUL whatever its length.
        strncpy(addr.sun_path, (dir + "/sock").c_str(), sizeof addr.sun_path - 1);
        // Binding is what creates the socket's file. Nothing listens on it, as the test only needs
        // the file to be there.
        ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, possibly before the socket was
        // made.
        if (sock >= 0)
            close(sock);
        std::filesystem::remove_all(dir);
    }
};

struct UnreadableCase {
    const char *name;
    const char *file;  // in the directory; "" is the directory itself
    // Passed on to config_load: whether a file that is not there counts as a fault.
    bool missing_ok;
    int faults;
    const char *line;  // after the path; "" for none
    // 18 is the default and 5 the value in the files, so the pin tells whether the file was used.
    int pin;           // the setting that results
};
void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

// The same path is tried both ways: a file that is not there is passed over in silence where that
// is allowed, and is a fault where it is not. The last row is the counterpart to "too large": a
// file of exactly the limit must still be read, which its pin of 5 shows.
const UnreadableCase UNREADABLE[] = {
    {"missing where that is no fault", "/missing", true, 0, "", 18},
    {"missing", "/missing", false, 1,
     ": cannot open it (No such file or directory); running on the defaults", 18},
    {"a directory", "", false, 1, ": a directory, not a file; running on the defaults", 18},
    {"a FIFO", "/fifo", false, 1,
     ": not a plain file (a FIFO, a device or a socket); running on the defaults", 18},
    {"a socket", "/sock", false, 1,
     ": cannot open it (No such device or address); running on the defaults", 18},
    {"too large", "/huge", false, 1, ": larger than 65536 bytes; running on the defaults", 18},
    {"just small enough", "/exact", false, 0, "", 5},
};

class FileThatCannotBeRead : public Unreadable,
                             public testing::WithParamInterface<UnreadableCase> {};

TEST_P(FileThatCannotBeRead, MeansTheDefaults)
{
    const UnreadableCase &c = GetParam();
    const std::string path = dir + c.file;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    // Left without a value on purpose of the check below: config_load has to fill in the settings
    // on the paths that fail too, or the pin read afterwards would be anything.
    struct Settings st;
    int n = config_load(path.c_str(), c.missing_ok, &st, out);
    fclose(out);
    std::string lines(buf, len);
    free(buf);
    EXPECT_EQ(n, c.faults);
    // An empty line in the table means that nothing at all may be written; otherwise the output is
    // the program's name, the path and the reason, and no more.
    EXPECT_EQ(lines, *c.line ? "oled-fan-monitor: " + path + c.line + "\n" : "");
    EXPECT_EQ(st.fan.pin, c.pin);
}

INSTANTIATE_TEST_SUITE_P(Config, FileThatCannotBeRead, testing::ValuesIn(UNREADABLE),
                         cases::ByName());

// The curve with hysteresis and the kick, cycle by cycle. The module keeps
// its state from one call to the next, as the program does, so this is one
// sequence from start-up's standstill.
TEST(Config, HysteresisAndKickFollowTheCycles)
{
    // Other tests in the same process may have moved the fan module's state, and this sequence
    // only holds from standstill.
    fan_reset();
    struct Settings s = SETTINGS_DEFAULTS;
    // The duty is 0 below 40 degrees, 20 from 40 and 60 from 50. A step is left only when the
    // temperature is more than 2 degrees below its start. A rise from a duty below 30 puts 100 on
    // the pin for two cycles.
    Parsed p = parse("[fan]\ncurve = 0 40:20 50:60\nhysteresis = 2\nkick_duty = 100\n"
                     "kick_seconds = 2\nkick_below = 30\n");
    ASSERT_EQ(p.faults, 0) << p.lines;
    s = p.s;
    struct Step {
        float t;
        // curve is the duty the curve asks for after hysteresis; pin is what goes out, which
        // differs from it during a kick.
        uint32_t curve, pin;
    } steps[] = {
        {35, 0, 0},     {40, 20, 100},         {39, 20, 100},  {38.5f, 20, 20},
        {37.99f, 0, 0}, {49.99f, 0 + 20, 100}, {50, 60, 100},  {48.01f, 60, 100},
        {48, 60, 60},   {47.99f, 20, 20},      {100, 60, 100}, {100, 60, 100},
        {100, 60, 60},
    };
    // At 40 the kick covers two cycles, 40 and 39, and 38.5 shows the plain 20. At 49.99 a new
    // kick starts from 0, and the rise to 60 at 50 starts it over, as 20 is still below 30: so 50
    // and 48.01 both give 100. At 48 the step still holds, being exactly 2 below 50, and 47.99
    // lets it go to 20, a fall and so no kick. At 100 the rise from 20 is kicked for two cycles
    // once more.
    for (const Step &st : steps) {
        // Both functions keep state and count calls as cycles, so each is called once a step, the
        // curve first, as its result is what the kick works from.
        uint32_t curve = fan_curve_duty(&s.fan, st.t);
        EXPECT_EQ(curve, st.curve) << st.t;
        EXPECT_EQ(fan_pin_duty(&s.fan, curve), st.pin) << st.t;
    }
}

// After fan_reset the module starts from start-up's standstill, whatever
// the cycles before left: each case leaves one part of that memory behind
// and takes one step after the reset.
struct FanReset {
    // Also the test's name, so letters and digits only.
    const char *name;
    const char *conf;
    // The temperatures of the cycles before the reset, which leave the state that it has to clear.
    std::vector<float> before;
    float t;
    // The duties expected for t, the first cycle after the reset.
    uint32_t curve, pin;
};

// Each row is chosen so that a reset that forgot one part gives another number. In the first, 49
// is within 2 degrees of 50, so a remembered step would give 60 where standstill gives 20; no kick
// is set there, so the pin follows the curve. In the last, one cycle at 45 uses up half of a kick
// of two.
const FanReset FAN_RESETS[] = {
    // Held at 60 by the hysteresis without the reset; from standstill 49 is
    // the 40 step's.
    {"HeldStepForgotten", "[fan]\ncurve = 0 40:20 50:60\nhysteresis = 2\n", {50}, 49, 20, 20},
    // The fan was at 60; from standstill rising to 60 is kicked again.
    {"RiseFromStandstillKicked",
     "[fan]\ncurve = 0 40:20 50:60\nkick_duty = 100\nkick_seconds = 2\nkick_below = 30\n",
     {50, 50, 50},
     50,
     60,
     100},
    // A kick with a cycle left ends: 95 is above the kick's duty, so it is
    // on the pin at once.
    {"KickUnderWayEnded",
     "[fan]\ncurve = 0 40:20 50:95\nkick_duty = 90\nkick_seconds = 2\nkick_below = 30\n",
     {45},
     55,
     95,
     95},
};

// Named in the test's name by its case, not by its bytes.
void PrintTo(const FanReset &c, std::ostream *os)
{
    *os << c.name;
}

class FanResetCase : public ::testing::TestWithParam<FanReset> {};

TEST_P(FanResetCase, StartsFromStandstill)
{
    const FanReset &c = GetParam();
    Parsed p = parse(c.conf);
    ASSERT_EQ(p.faults, 0) << p.lines;
    // Two resets with different tasks: this one clears what earlier tests left, so that the cycles
    // in before have a known start; the second is the one under test.
    fan_reset();
    for (float t : c.before)
        fan_pin_duty(&p.s.fan, fan_curve_duty(&p.s.fan, t));
    fan_reset();
    // Taken once and kept, as a second call would count as another cycle.
    uint32_t curve = fan_curve_duty(&p.s.fan, c.t);
    EXPECT_EQ(curve, c.curve);
    EXPECT_EQ(fan_pin_duty(&p.s.fan, curve), c.pin);
}

// These names hold letters and digits only, so they serve as they are.
INSTANTIATE_TEST_SUITE_P(Fan, FanResetCase, ::testing::ValuesIn(FAN_RESETS),
                         [](const ::testing::TestParamInfo<FanReset> &i) { return i.param.name; });

// The fault lines the monitor holds and says: the first ten whole lines
// that fit, then one line that counts the rest; nothing held after.
struct HeldFaults {
    const char *name;
    // How many fault lines are written to the held stream.
    int lines;
    size_t length;  // of each line, its newline included
    // How many of them must come out whole, from the first on.
    size_t shown;
    const char *rest;  // the count line's middle, or nullptr for none
};

// The first two rows stand on either side of the limit of ten: ten lines need no count, and the
// eleventh brings one, in the singular. With 5000 lines the count is 5000 - 10 = 4990. In the last
// row room runs out before ten are reached, so 8 - 5 = 3 are counted, the cut line among them.
const HeldFaults HELD_FAULTS[] = {
    {"TenAllShown", 10, 80, 10, nullptr},
    {"ElevenOneMore", 11, 80, 10, ": 1 more fault, not shown"},
    {"ThousandsCounted", 5000, 80, 10, ": 4990 more faults, not shown"},
    // Five of 3000 bytes fill the room; the sixth is cut, and not shown.
    {"LongLinesThatDoNotFit", 8, 3000, 5, ": 3 more faults, not shown"},
};

void PrintTo(const HeldFaults &c, std::ostream *os)
{
    *os << c.name;
}

class HeldFaultsCase : public ::testing::TestWithParam<HeldFaults> {};

// Writes the lines into the held stream as the parser would, has them said to a stream in memory,
// and compares that with the start of what was written, followed by the count line where one is
// due.
TEST_P(HeldFaultsCase, FirstLinesThenTheCount)
{
    const HeldFaults &c = GetParam();
    FILE *held = fault_lines_hold();
    std::string written;
    for (int i = 0; i < c.lines; i++) {
        std::string line = "fault " + std::to_string(i) + " ";
        // Pads the line with x to one byte short of its length and then adds the newline, so each
        // line has exactly c.length bytes and the expected part can be cut out by multiplying. The
        // number at its start keeps the lines apart.
        line.resize(c.length - 1, 'x');
        line += '\n';
        fputs(line.c_str(), held);
        written += line;
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    fault_lines_say(out, "/p.conf");
    // Brings buf and len up to date while the stream stays open, so that the first output can be
    // copied before the second call.
    fflush(out);
    std::string said(buf, len);
    // Said a second time, nothing may be added: the held lines are gone after the first. The close
    // below updates buf and len again for the comparison.
    fault_lines_say(out, "/p.conf");
    fclose(out);
    EXPECT_EQ(std::string(buf, len), said) << "held after it was said";
    free(buf);
    // Ten lines of 80 bytes are the first 800 bytes written; five of 3000 are the first 15000.
    std::string expected = written.substr(0, c.shown * c.length);
    // The count line also names the command that lists every fault, with the same path as the one
    // passed to fault_lines_say.
    if (c.rest)
        expected += std::string("oled-fan-monitor: /p.conf") + c.rest +
                    " (oled-fan-monitor --check-config /p.conf lists them all)\n";
    EXPECT_EQ(said, expected);
}

INSTANTIATE_TEST_SUITE_P(Config, HeldFaultsCase, ::testing::ValuesIn(HELD_FAULTS), cases::ByName());

}  // namespace
