// The built program, run as a process on the simulated board inside private
// namespaces, with real files at the real paths and real (down) interfaces.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "board_io.h"
#include "cases.h"
#include "harness.h"
#include "oled_087.h"
#include "readings.h"
#include "sim.h"
#include "wire_counts.h"

namespace {

using namespace harness::names;

const char PI5[] = "processor\t: 0\nModel\t\t: Raspberry Pi 5 Model B Rev 1.0\n";

// Fields of a trace line: call name, arguments..., "=", result, "@time".
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream s(line);
    for (std::string f; s >> f;)
        out.push_back(f);
    return out;
}

TEST(Program, WiredAddressAndTemperatureCycleByCycle)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.setup = harness::veth_pair("eth0", "192.168.1.20/24", "peer0", "");
    sc.cycles = {temp("48312\n"), temp("48312\n"), temp("48312\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 3);
    EXPECT_EQ(r.out, START_LINES + repeat("temp:48.31\neth0\nspeed:50 %\npwm:8\r\n", 3));

    // Display start, then the fan output, then per cycle the frame, the
    // fan request and one second of sleep.
    auto calls = hardware_calls(r);
    std::vector<std::string> expected = {
        "lgI2cOpen 1 60 0 = 0",
        "lgGpiochipOpen 0 = 1",
        // What the chip is: a plain chip's label tells nothing, its line
        // 18 has no name.
        "lgGpioGetChipInfo 1 \"gpio-sim.0-node0\" = 0",
        "lgGpioGetLineInfo 1 18 = 0",
        "lgGpioClaimOutput 1 0 18 0 = 0",
        "lgTxPwm 1 18 1000 0 0 0 = 9",
    };
    for (int i = 0; i < 3; i++) {
        expected.push_back("lgTxPwm 1 18 100 50 0 0 = 8");
        expected.push_back("lguSleep 1");
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(harness::calls(r, "lgI2cWriteI2CBlockData").size(), wire::STARTUP + 3 * wire::FRAME);
}

TEST(Program, FanCurveBoundaries)
{
    REQUIRE_NAMESPACES();
    struct Case {
        const char *millidegrees;
        const char *shown;
        int duty;
    } cases[] = {
        {"39990", "39.99", 40}, {"40000", "40.00", 50},  {"49990", "49.99", 50},
        {"50000", "50.00", 75}, {"54990", "54.99", 75},  {"55000", "55.00", 90},
        {"59990", "59.99", 90}, {"60000", "60.00", 100}, {"87500", "87.50", 100},
        {"-5000", "-5.00", 40}, {"0", "0.00", 40},
    };
    Scenario sc;
    for (const Case &c : cases)
        sc.cycles.push_back(temp(std::string(c.millidegrees) + "\n"));
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(std::size(cases)));
    auto pwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(pwm.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string lines =
            "temp:" + std::string(c.shown) + "\nspeed:" + std::to_string(c.duty) + " %\npwm:8\r\n";
        if (i == 0)
            lines = START_LINES + lines;
        EXPECT_EQ(r.cycle_out[i], lines) << c.millidegrees;
        auto f = fields(pwm[i + 1]);
        EXPECT_EQ(f[3], "100") << c.millidegrees;
        EXPECT_EQ(f[4], std::to_string(c.duty)) << c.millidegrees;
    }
}

TEST(Program, TemperatureFileContents)
{
    REQUIRE_NAMESPACES();
    struct Case {
        std::optional<std::string> file;  // nullopt: missing
        bool directory;
        std::string lines;  // up to and including "temp:"
        int duty;
    } cases[] = {
        {"50000\n", false, "temp:50.00\n", 75},
        {"-500\n", false, "temp:-0.50\n", 40},
        {"  \t+42000\n", false, "temp:42.00\n", 50},
        // Bytes without a number are no temperature: unknown, fan full.
        {"abc\n", false, "temp:100.00\n", 100},
        {"\n", false, "temp:100.00\n", 100},
        {"   ", false, "temp:100.00\n", 100},
        {"- 5\n", false, "temp:100.00\n", 100},  // the sign must touch the digits
        {"48312xyz", false, "temp:48.31\n", 50},
        {"", false, "temp:100.00\n", 100},  // nothing read: unknown, fan full
        {std::nullopt, false, "Failed to open temp path!\nFailed to read temp\ntemp:100.00\n", 100},
        {std::nullopt, true, "Failed to read temp\ntemp:100.00\n", 100},
        {"99999999999\n", false, "temp:2147483.75\n", 100},
        {"-99999999999\n", false, "temp:-2147483.75\n", 40},
        {"2147483647\n", false, "temp:2147483.75\n", 100},
        // Only the bytes asked for count.
        {std::string(TEMP_READ_MAX - 3, ' ') + "45000\n", false, "temp:0.45\n", 40},
        {std::string(TEMP_READ_MAX, ' ') + "45000\n", false, "temp:100.00\n", 100},
    };
    Scenario sc;
    for (const Case &c : cases) {
        World w;
        w.thermal = c.file;
        w.thermal_is_directory = c.directory;
        sc.cycles.push_back(w);
    }
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string expected =
            cases[i].lines + "speed:" + std::to_string(cases[i].duty) + " %\npwm:8\r\n";
        if (i == 0)
            expected = START_LINES + expected;
        EXPECT_EQ(r.cycle_out[i], expected) << "case " << i;
    }
}

// The chip the board's model names, and what is opened, asked and closed on
// the way to it.
struct ModelCase {
    const char *name;
    std::optional<std::string> cpuinfo;
    const char *chips;
    std::string lines;
    std::vector<std::string> opens;
    size_t closes;  // the chips opened only to be asked what they are
    const char *pwm_handle;
    int first_pwm, pwm;  // what lgTxPwm returns at start-up and then
};
void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

// The chips are plain ones, which say nothing of what they are: the
// model's is kept only where cpuinfo names no Raspberry Pi.
const ModelCase MODEL_CASES[] = {
    {"Pi 4 on chip 0",
     "Hardware\t: BCM2835\nModel\t: Pi 4 Model B\n",
     "0,4",
     "open pi gpiochip\n",
     {"lgGpiochipOpen 0 = 1"},
     0,
     "1",
     9,
     8},
    {"Pi 5 on chip 4",
     "Model\t: Pi 5 Model B\n",
     "0,4",
     "open pi 5 gpiochip\n",
     {"lgGpiochipOpen 4 = 1"},
     0,
     "1",
     9,
     8},
    // The model's chip missing: the others are asked what they are,
    // closed again, and named.
    {"Pi 5 without chip 4",
     PI5,
     "0",
     "no GPIO chip is the header's: gpiochip0 [gpio-sim.0-node0] (54 lines)\n"
     "gpiochip4 open failed\n",
     {"lgGpiochipOpen 4 = -78", "lgGpiochipOpen 0 = 1"},
     1,
     "-78",
     -5,
     -5},
    {"Pi 4 without chip 0",
     "model name\t: Pi 4\n",
     "4,7",
     "no GPIO chip is the header's: gpiochip4 [gpio-sim.0-node4] (54 lines), "
     "gpiochip7 [gpio-sim.0-node7] (54 lines)\ngpiochip0 open failed\n",
     {"lgGpiochipOpen 0 = -78", "lgGpiochipOpen 4 = 1", "lgGpiochipOpen 7 = 1"},
     2,
     "-78",
     -5,
     -5},
    // Unknown model: only a chip that is the header's would do; the
    // handle keeps its start value 0, which is no GPIO chip here.
    {"no model",
     std::nullopt,
     "0",
     "The Raspberry PI model is not determine!\n",
     {"lgGpiochipOpen 0 = 1"},
     1,
     "0",
     -5,
     -5},
};

class BoardModel : public testing::TestWithParam<ModelCase> {};

TEST_P(BoardModel, ChoosesTheChip)
{
    REQUIRE_NAMESPACES();
    const ModelCase &c = GetParam();
    Scenario sc;
    sc.cpuinfo.text = c.cpuinfo;
    sc.env["OFM_SIM_CHIPS"] = c.chips;
    sc.cycles = {warm()};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    std::string first = "pwm:" + std::to_string(c.first_pwm) + "\r\n";
    std::string pwm = "pwm:" + std::to_string(c.pwm) + "\r\n";
    EXPECT_EQ(r.out, c.lines + first + "temp:45.00\nspeed:50 %\n" + pwm);
    std::vector<std::string> opens;
    for (const std::string &o : harness::calls(r, "lgGpiochipOpen"))
        opens.push_back(o.substr(0, o.rfind(" @")));
    EXPECT_EQ(opens, c.opens);
    // Every chip opened only to be asked is closed again.
    EXPECT_EQ(harness::calls(r, "lgGpiochipClose").size(), c.closes);
    auto txpwm = harness::calls(r, "lgTxPwm");
    ASSERT_EQ(txpwm.size(), 2u);
    for (const auto &p : txpwm)
        EXPECT_EQ(fields(p)[1], c.pwm_handle);
    auto claim = harness::calls(r, "lgGpioClaimOutput");
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(fields(claim[0])[1], c.pwm_handle);
}

INSTANTIATE_TEST_SUITE_P(Program, BoardModel, testing::ValuesIn(MODEL_CASES), cases::ByName());

// The chip and line of every call that claims or drives a line, from the
// trace: handles are followed from their open (a link's names the chip it
// opened) to their close.
std::set<std::string> lines_driven(const Result &r)
{
    std::map<std::string, std::string> chip_of;  // handle -> gpiochipN
    std::set<std::string> driven;
    for (const std::string &line : r.trace) {
        auto f = fields(line);
        auto eq = std::find(f.begin(), f.end(), "=");
        if (eq == f.end() || eq + 1 == f.end())
            continue;
        const std::string &result = *(eq + 1);
        if (f[0] == "lgGpiochipOpen" && result[0] != '-') {
            chip_of[result] = f[2][0] == '"' ? f[2].substr(1, f[2].size() - 2) : "gpiochip" + f[1];
        } else if (f[0] == "lgGpiochipClose") {
            chip_of.erase(f[1]);
        } else if (f[0] == "lgGpioClaimOutput" || f[0] == "lgGpioClaimInput") {
            driven.insert((chip_of.count(f[1]) ? chip_of[f[1]] : "handle " + f[1]) + ":" + f[3]);
        } else if (f[0] == "lgTxPwm" || f[0] == "lgGpioWrite") {
            driven.insert((chip_of.count(f[1]) ? chip_of[f[1]] : "handle " + f[1]) + ":" + f[2]);
        }
    }
    return driven;
}

// GPIO 18 of the 40-pin header on a model and a kernel's numbering of the
// chips, and no line of any other chip.
struct HeaderCase {
    const char *board;
    const char *model;   // nullptr: /proc/cpuinfo cannot be read
    std::string start;   // the start-up lines before the first pwm:
    const char *header;  // the chip driven; nullptr: none
    std::string name;    // the board and the model
};
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<HeaderCase> header_cases()
{
    const char *const pi5[] = {"Raspberry Pi 5 Model B Rev 1.0", "Raspberry Pi 500 Rev 1.0"};
    const char *const cm5 = "Raspberry Pi Compute Module 5 Rev 1.0";  // the cases keep it
    const char *const pi3 = "Raspberry Pi 3 Model B Plus Rev 1.3";
    std::vector<HeaderCase> cases;
    auto add = [&cases](const char *board, const char *model, const std::string &start,
                        const char *header) {
        cases.push_back({board, model, start, header,
                         std::string(board) + ", " + (model ? model : "no cpuinfo")});
    };
    for (const char *model : pi5) {
        add("pi5-6.6", model, "open pi 5 gpiochip\n", "gpiochip4");
        add("pi5-6.6.45", model, "open gpiochip0 [pinctrl-rp1] (54 lines), line 18\n", "gpiochip0");
        add("pi5-6.6.45-link", model, "open pi 5 gpiochip\n", "gpiochip0");
        add("pi5-6.12.96", model, "open gpiochip15 [pinctrl-rp1] (54 lines), line 18\n",
            "gpiochip15");
    }
    add("pi5-6.6", cm5, "open gpiochip4 [pinctrl-rp1] (54 lines), line 18\n", "gpiochip4");
    add("pi5-6.6.45", cm5, "open pi gpiochip\n", "gpiochip0");
    add("pi5-6.6.45-link", cm5, "open pi gpiochip\n", "gpiochip0");
    add("pi5-6.12.96", cm5, "open gpiochip15 [pinctrl-rp1] (54 lines), line 18\n", "gpiochip15");
    for (const char *model : {"Raspberry Pi 4 Model B Rev 1.5", "Raspberry Pi 400 Rev 1.1",
                              "Raspberry Pi Compute Module 4 Rev 1.0"})
        add("pi4", model, "open pi gpiochip\n", "gpiochip0");
    add("pi3", pi3, "open pi gpiochip\n", "gpiochip0");
    add("zero2w", "Raspberry Pi Zero 2 W Rev 1.0", "open pi gpiochip\n", "gpiochip0");
    for (const char *model : {"Raspberry Pi Zero W Rev 1.1", "Raspberry Pi Model B Plus Rev 1.2"})
        add("pi1", model, "open pi gpiochip\n", "gpiochip0");
    // No model: the header is found all the same, by its label alone.
    add("pi1", nullptr,
        "The Raspberry PI model is not determine!\n"
        "open gpiochip0 [pinctrl-bcm2835] (54 lines), line 18\n",
        "gpiochip0");
    // Known by its line's name alone, after a plain chip it passes over.
    add("renamed", pi5[0], "open gpiochip1 [rp1-gpio] (54 lines), line 18 \"GPIO18\"\n",
        "gpiochip1");
    // Only chips known not to be the header's: none is driven.
    const std::string soc = "gpiochip0 [gpio-brcmstb@107d508500] (32 lines), "
                            "gpiochip1 [gpio-brcmstb@107d508520] (4 lines), "
                            "gpiochip2 [gpio-brcmstb@107d517c00] (17 lines), "
                            "gpiochip3 [gpio-brcmstb@107d517c20] (6 lines)";
    add("pi5-no-rp1", cm5, "no GPIO chip is the header's: " + soc + "\n", nullptr);
    add("pi5-no-rp1", pi5[0], "no GPIO chip is the header's: " + soc + "\ngpiochip4 open failed\n",
        nullptr);
    // A chip of the Pi's own is passed over whatever its line 18 is named.
    add("pi5-6.6-soc-named", cm5, "open gpiochip4 [pinctrl-rp1] (54 lines), line 18\n",
        "gpiochip4");
    // A chip that cannot be opened is named as such.
    add("pi5-6.6-rp1-shut", cm5,
        "no GPIO chip is the header's: " + soc + ", gpiochip4 (open failed: -78)\n", nullptr);
    // On a Pi, an expander at the model's chip is passed over.
    add("pi5-6.12.96-expanders", cm5, "open gpiochip15 [pinctrl-rp1] (54 lines), line 18\n",
        "gpiochip15");
    add("pi5-6.12.96-expanders", pi5[0], "open gpiochip15 [pinctrl-rp1] (54 lines), line 18\n",
        "gpiochip15");
    // The header after more than 32 chips.
    add("pi5-many-chips", cm5, "open gpiochip36 [pinctrl-rp1] (54 lines), line 18\n", "gpiochip36");
    // A header's label on a chip without line 18 is not the header, on a Pi
    // or a PC.
    add("short-header", pi3, "open gpiochip1 [pinctrl-bcm2835] (54 lines), line 18\n", "gpiochip1");
    const std::string cut =
        "no GPIO chip is the header's: gpiochip0 [pinctrl-bcm2835] (16 lines, no line 18)\n";
    add("short-header-alone", pi3, cut, nullptr);
    add("short-header-alone", "Standard PC (Q35 + ICH9, 2009)", cut, nullptr);
    // A label's bytes that are no character are shown as '?'.
    add("odd-label", pi3, "no GPIO chip is the header's: gpiochip0 [exp-\xc3\xa9??] (16 lines)\n",
        nullptr);
    return cases;
}

class HeaderChip : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderChip, OnlyItsLine18Driven)
{
    REQUIRE_NAMESPACES();
    const HeaderCase &c = GetParam();
    Scenario sc;
    sc.cpuinfo.text = c.model ? std::optional<std::string>(
                                    std::string("processor\t: 0\nModel\t\t: ") + c.model + "\n")
                              : std::nullopt;
    sc.env["OFM_SIM_BOARD"] = c.board;
    sc.cycles = {warm()};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    std::string pwm = c.header ? "pwm:9\r\n" : "pwm:-5\r\n";
    std::string again = c.header ? "pwm:8\r\n" : "pwm:-5\r\n";
    EXPECT_EQ(r.out, c.start + pwm + "temp:45.00\nspeed:50 %\n" + again);
    std::set<std::string> want;
    if (c.header)
        want.insert(std::string(c.header) + ":18");
    std::set<std::string> driven = lines_driven(r);
    // A failed claim on no chip is no line driven.
    std::erase_if(driven, [](const std::string &d) { return d.rfind("handle -", 0) == 0; });
    EXPECT_EQ(driven, want);
    // Each chip asked and not chosen is closed again.
    size_t opened = 0;
    for (const std::string &o : harness::calls(r, "lgGpiochipOpen"))
        opened += o.find(" = -") == std::string::npos;
    EXPECT_EQ(harness::calls(r, "lgGpiochipClose").size(), opened - (c.header ? 1 : 0));
    // Where the model's chip is the header's, the only call more than
    // before is the chip query: its label tells.
    if (c.start.rfind("open pi", 0) == 0) {
        EXPECT_EQ(harness::calls(r, "lgGpioGetChipInfo").size(), 1u);
        EXPECT_EQ(harness::calls(r, "lgGpioGetLineInfo").size(), 0u);
        EXPECT_EQ(opened, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Program, HeaderChip, testing::ValuesIn(header_cases()), cases::ByName());

// The discovery asks about the fan's pin, whichever it is: a header known
// only by its lines' names is found by the pin's (GPIO12 for pin 12).
class HeaderFoundByTheNameOfTheFansPinsLine : public testing::TestWithParam<int> {};

TEST_P(HeaderFoundByTheNameOfTheFansPinsLine, AskedForThatPin)
{
    REQUIRE_NAMESPACES();
    const int pin = GetParam();
    int status = 0;
    std::string out = harness::in_child(
        [pin] {
            std::string why = harness::private_world_in_child(PI5);
            if (!why.empty())
                return "no world: " + why;
            sim::Config c;
            c.board = "renamed";  // chip 0 plain, chip 1 RP1 under another label
            sim::reset(c);
            for (const auto &[number, model] : sim::chips_of(c))
                std::ofstream("/dev/gpiochip" + std::to_string(number));
            testing::internal::CaptureStdout();
            int32_t result = Lgpio_export(pin);
            fflush(stdout);
            return testing::internal::GetCapturedStdout() + "result " + std::to_string(result);
        },
        &status);
    EXPECT_EQ(out, "open gpiochip1 [rp1-gpio] (54 lines), line " + std::to_string(pin) + " \"GPIO" +
                       std::to_string(pin) + "\"\nresult 0");
}

INSTANTIATE_TEST_SUITE_P(Program, HeaderFoundByTheNameOfTheFansPinsLine, testing::Values(18, 12),
                         [](const testing::TestParamInfo<int> &info) {
                             return "pin_" + std::to_string(info.param);
                         });

// "Pi 5" and "Raspberry Pi" wherever they lie: split across two of the
// program's reads of /proc/cpuinfo, each must still be found. The program
// reads 512 bytes at a time on top of the 11 it carries from the read
// before, so its k-th boundary lies at the k-th multiple of 512; offsets
// around each, up to 4 KiB, are tried.
// (The end of what is read, 1 MiB, is held by the cycling faults' cpuinfo cases.)
TEST(Program, Pi5FoundAtEveryOffsetAcrossReads)
{
    REQUIRE_NAMESPACES();
    // 4.5 KiB of 64-byte lines with the name at the offset.
    auto cpuinfo_with = [](const std::string &name, size_t offset) {
        std::string text(4608, 'x');
        for (size_t i = 63; i < text.size(); i += 64)
            text[i] = '\n';
        return text.replace(offset, name.size(), name);
    };
    // One run with NAME at OFFSET of cpuinfo, on the board KEY=VALUE sets.
    auto run_with = [&cpuinfo_with](const char *name, size_t offset, const char *key,
                                    const char *value) {
        Scenario sc;
        sc.cpuinfo.text = cpuinfo_with(name, offset);
        sc.env[key] = value;
        sc.cycles = {warm()};
        return harness::run(sc);
    };
    auto chip_opened = [&run_with](size_t offset) {
        Result r = run_with("Pi 5", offset, "OFM_SIM_CHIPS", "0,4");
        auto opens = harness::calls(r, "lgGpiochipOpen");
        if (!r.error.empty() || opens.size() != 1)
            return std::string("no single open: ") + r.error;
        return fields(opens[0])[1];
    };
    for (size_t k = 1; k <= 8; k++)
        for (size_t at = 512 * k - 4; at <= 512 * k + 2 * k + 4; at++)
            EXPECT_EQ(chip_opened(at), "4") << "\"Pi 5\" at offset " << at;
    // A Pi's name keeps the expander at chip 0 from being taken.
    auto chip_driven = [&run_with](size_t offset) {
        Result r = run_with("Raspberry Pi", offset, "OFM_SIM_BOARD", "pi5-6.12.96-expanders");
        std::set<std::string> driven = lines_driven(r);
        if (!r.error.empty() || driven.size() != 1)
            return std::string("not one line driven: ") + r.error;
        return *driven.begin();
    };
    // Each offset where it straddles one of the first three boundaries.
    for (size_t k = 1; k <= 3; k++)
        for (size_t at = 512 * k - 11; at < 512 * k; at++)
            EXPECT_EQ(chip_driven(at), "gpiochip15:18") << "\"Raspberry Pi\" at offset " << at;
}

}  // namespace

namespace {

// Rows 0 to 15 of the panel (pages 0 and 1) as the top line with this
// label and address gives them.
std::vector<unsigned char> top_line(const char *label, const std::string &address)
{
    memset(gram, 0, sizeof gram);
    draw_string(0, 2, label, 12, 1);
    std::string padded = address + std::string(15 - address.size(), ' ');
    draw_string(35, 2, padded.c_str(), 12, 1);
    std::vector<unsigned char> out;
    for (int p = 0; p < 2; p++)
        for (int x = 0; x < 128; x++)
            out.push_back(gram[x][p]);
    return out;
}

std::vector<unsigned char> top_line_of(const std::vector<unsigned char> &frame)
{
    return std::vector<unsigned char>(frame.begin(), frame.begin() + 256);
}

const char WIRED[] = "Eth0:               ";
const char WIRELESS[] = "Wlan:               ";

// The panel's bus as the kernel names its adapter: a line only where the
// bus is likely wrong (bus 1 not one of the SoC's own controllers, or any
// bus a multiplexer's channel), and the bus is opened all the same.
struct AdapterCase {
    const char *name;
    const char *file;  // the name file's content
    const char *line;  // what the program says before the chip line
    int bus = 1;       // the panel's bus, as the file sets it
    // The name of the other of buses 1 and 3, which must not be read.
    const char *other = "bcm2835 (i2c@7e804000)\n";
};
void PrintTo(const AdapterCase &c, std::ostream *os)
{
    *os << c.name;
}

const AdapterCase ADAPTERS[] = {
    {"mux channel", "i2c-0-mux (chan_id 0)\n",
     "/dev/i2c-1 is \"i2c-0-mux (chan_id 0)\", not a BCM2835 BSC controller\n"},
    {"BCM2835 BSC", "bcm2835 (i2c@7e804000)\n", ""},
    {"Pi 5 DesignWare", "Synopsys DesignWare I2C adapter\n", ""},
    {"bcm2835 without its address", "bcm2835\n",
     "/dev/i2c-1 is \"bcm2835\", not a BCM2835 BSC controller\n"},
    {"control characters", "mux\tx\x1b[2J\n",
     "/dev/i2c-1 is \"mux?x?[2J\", not a BCM2835 BSC controller\n"},
    {"empty name", "", ""},
    {"bus 3 of i2c-gpio", "3.i2c\n", "", 3, "i2c-0-mux (chan_id 0)\n"},
    {"bus 3 a BCM2835 BSC", "bcm2835 (i2c@7e205600)\n", "", 3, "i2c-0-mux (chan_id 0)\n"},
    {"bus 3 a mux channel", "i2c-1-mux (chan_id 2)\n",
     "/dev/i2c-3 is \"i2c-1-mux (chan_id 2)\", not a BCM2835 BSC controller\n", 3},
};

class SaysWhichAdapterTheBusIs : public testing::TestWithParam<AdapterCase> {};

TEST_P(SaysWhichAdapterTheBusIs, AtStart)
{
    REQUIRE_NAMESPACES();
    const AdapterCase &c = GetParam();
    Scenario sc;
    // No i2c-dev on the test machine: a class directory of its own,
    // with the thermal zone the cycles write.
    const std::string bus = std::to_string(c.bus), other = c.bus == 1 ? "3" : "1";
    sc.setup = "mount -t tmpfs class /sys/class && mkdir -p /sys/class/thermal/thermal_zone0 "
               "/sys/class/i2c-dev/i2c-1 /sys/class/i2c-dev/i2c-3 && printf '%b' '" +
               std::string(c.file) + "' >/sys/class/i2c-dev/i2c-" + bus + "/name && printf '%b' '" +
               c.other + "' >/sys/class/i2c-dev/i2c-" + other + "/name";
    if (c.bus != 1) {
        sc.config = "[panel]\nbus = " + bus + "\n";
        sc.setup += " && : >/dev/ofm-sim-i2c-" + bus;
        sc.env["OFM_SIM_PANEL_BUS"] = bus;
    }
    sc.cycles = {warm()};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, std::string(c.line) + START_LINES + WARM_LINES);
    EXPECT_EQ(harness::calls(r, "lgI2cOpen").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Program, SaysWhichAdapterTheBusIs, testing::ValuesIn(ADAPTERS),
                         cases::ByName());

// Every line goes out as UTF-8 text: bytes that are no character (a
// Latin-1 file's, an argument's) and control characters become '?', byte
// for byte; characters stay, also where a long line goes out in pieces.
struct TextCase {
    const char *name;
    std::optional<std::string> config;
    std::vector<std::string> args;
    std::string first_err;  // standard error's first line
};
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<TextCase> text_cases()
{
    std::string long_word = "x";
    for (int i = 0; i < 700; i++)
        long_word += "\xc3\xa9";
    return {
        {"a Latin-1 key",
         "[fan]\nt\xe9mp = 1\n",
         {"--check-config"},
         "oled-fan-monitor: /etc/oled-fan-monitor.conf:2: unknown key \"t?mp\" in [fan]; ignored"},
        // DEL, C1's CSI, a surrogate, one above U+10FFFF, overlong forms of '/'
        // and of U+FFFF.
        {"controls and broken characters",
         std::nullopt,
         {"\xc3\xa9\x7f\xc2\x9b\xe2\x82\xac\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf\xff\xe0\x80\xaf"
          "\xf0\x8f\xbf\xbf"},
         "oled-fan-monitor: \xc3\xa9???\xe2\x82\xac?????????????????: unexpected argument"},
        {"a long line",
         std::nullopt,
         {long_word},
         "oled-fan-monitor: " + long_word + ": unexpected argument"},
    };
}

class ConsoleLines : public testing::TestWithParam<TextCase> {};

TEST_P(ConsoleLines, AreText)
{
    REQUIRE_NAMESPACES();
    const TextCase &c = GetParam();
    Scenario sc;
    sc.config = c.config;
    sc.args = c.args;
    sc.keep_stderr = true;
    Result r = harness::run(sc);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_err);
    EXPECT_TRUE(r.trace.empty());
}

INSTANTIATE_TEST_SUITE_P(Program, ConsoleLines, testing::ValuesIn(text_cases()), cases::ByName());

TEST(Program, InterfaceWalk)
{
    REQUIRE_NAMESPACES();
    struct Step {
        const char *shell;
        const char *lines;    // between the temp and speed lines
        const char *address;  // drawn on this cycle's screen
    } steps[] = {
        {"", "eth0\nwlan0\n", "192.168.1.20"},  // lo is ignored
        {"", "eth0\nwlan0\n", "10.0.0.7"},
        // Two addresses: a line each, the last in the list wins.
        {"ip addr add 192.168.1.21/24 dev eth0", "eth0\neth0\nwlan0\n", "192.168.1.21"},
        // IPv6 only on eth0: no line, and the old address is not shown.
        {"ip addr flush dev eth0 && ip -6 addr add 2001:db8::5/64 dev eth0", "wlan0\n", "10.0.0.7"},
        {"", "wlan0\n", ""},
        {"ip addr flush dev wlan0", "", ""},
        // The first two characters decide, whatever the rest of the name.
        {"ip link set eth0 name eth1 && ip link set wlan0 name wlp2s0 && "
         "ip addr add 172.16.0.1/16 dev eth1 && ip addr add 10.1.2.3/8 dev wlp2s0",
         "eth0\nwlan0\n", "172.16.0.1"},
        {"", "eth0\nwlan0\n", "10.1.2.3"},
        // A failed query keeps both addresses (every open fails as well).
        {"", "", "172.16.0.1"},
        {"", "", "10.1.2.3"},
    };
    const size_t failing = 2;
    Scenario sc;
    // The peer is listed first, so eth0 comes before wlan0.
    sc.setup = "ip addr add 127.0.0.1/8 dev lo && " +
               harness::veth_pair("wlan0", "10.0.0.7/8", "eth0", "192.168.1.20/24");
    for (size_t i = 0; i < std::size(steps); i++) {
        World w = warm(steps[i].shell);
        w.no_free_descriptors = i + failing == std::size(steps);
        sc.cycles.push_back(w);
    }
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, int(std::size(steps)));
    auto f = harness::frames(r);
    ASSERT_EQ(f.size(), 2 + std::size(steps));
    for (size_t i = 0; i < std::size(steps); i++) {
        bool last = i + failing >= std::size(steps);
        std::string temp_lines =
            last ? "Failed to open temp path!\nFailed to read temp\ntemp:100.00\n" : "temp:45.00\n";
        std::string expected =
            temp_lines + steps[i].lines + (last ? "speed:100 %\n" : "speed:50 %\n") + "pwm:8\r\n";
        if (i == 0)
            expected = START_LINES + expected;
        EXPECT_EQ(r.cycle_out[i], expected) << "cycle " << i + 1;
        EXPECT_EQ(top_line_of(f[2 + i]), top_line(i % 2 ? WIRELESS : WIRED, steps[i].address))
            << "cycle " << i + 1 << " should show '" << steps[i].address << "'";
    }
}

// A name is wired when it begins "et" and wireless when it begins "wl", both
// letters lower case. Names that get one of the two letters right, or both in
// the wrong case or order, have addresses on the first two cycles and must
// never be shown; then the shortest names that pass get addresses.
TEST(Program, InterfaceNameRules)
{
    REQUIRE_NAMESPACES();
    const char *near_misses[][2] = {
        {"e", "w"},     {"ens3", "enp1s0"}, {"wwan0", "wg0"}, {"Eth0", "Wlan0"},
        {"eT0", "wL0"}, {"xt0", "xl0"},     {"ew0", "wt0"},   {"te0", "lw0"},
    };
    std::string setup;
    int n = 1;
    for (const auto &pair : near_misses) {
        setup += (setup.empty() ? "" : " && ") +
                 harness::veth_pair(pair[0], "10.9." + std::to_string(n) + ".1/24", pair[1],
                                    "10.9." + std::to_string(n) + ".2/24");
        n++;
    }
    Scenario sc;
    sc.setup = setup;
    sc.cycles = {warm(), warm(),
                 // The peer is listed first, so "et" comes before "wl".
                 warm(harness::veth_pair("wl", "10.7.0.1/8", "et", "192.168.7.1/24")), warm()};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 4);
    auto f = harness::frames(r);
    ASSERT_EQ(f.size(), 2u + 4);
    const char *lines[] = {"", "", "eth0\nwlan0\n", "eth0\nwlan0\n"};
    const char *shown[] = {"", "", "192.168.7.1", "10.7.0.1"};
    for (size_t i = 0; i < 4; i++) {
        std::string expected = std::string("temp:45.00\n") + lines[i] + "speed:50 %\npwm:8\r\n";
        if (i == 0)
            expected = START_LINES + expected;
        EXPECT_EQ(r.cycle_out[i], expected) << "cycle " << i + 1;
        EXPECT_EQ(top_line_of(f[2 + i]), top_line(i % 2 ? WIRELESS : WIRED, shown[i]))
            << "cycle " << i + 1 << " should show '" << shown[i] << "'";
    }
}

// In a plain directory chroot "/" is no mount point, so mounts cannot be
// made private there: the probe must name that step, so that the program
// tests skip instead of failing.
TEST(Harness, ProbeNamesWhatFailsInAPlainChroot)
{
    REQUIRE_NAMESPACES();
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ofm-chroot-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    uid_t uid = getuid();
    gid_t gid = getgid();
    int status = 0;
    std::string why = harness::in_child(
        [&]() -> std::string {
            if (uid != 0) {
                if (unshare(CLONE_NEWUSER) != 0)
                    return "no user namespace";
                std::ofstream("/proc/self/setgroups") << "deny";
                std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
                std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
            }
            if (chroot(dir.c_str()) != 0 || chdir("/") != 0)
                return "chroot failed";
            return harness::probe_namespaces();
        },
        &status);
    rmdir(dir.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(why.find("cannot make mounts private"), std::string::npos) << why;
}

}  // namespace
