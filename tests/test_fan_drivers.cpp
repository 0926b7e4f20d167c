// What drives the fan ([fan] driver), through the whole program on the
// simulated board with a /sys of the run's own, laid out as each model's
// kernel lays out its PWM chips, hwmon devices and device tree; and the
// order of a PWM channel's writes against a small model of the kernel's
// rules.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cases.h"
#include "config.h"
#include "fan.h"
#include "harness.h"
#include "kernel_pwm.h"

namespace {

using namespace harness::names;

// A device-tree cell as printf's octal escapes.
std::string cell(uint32_t v)
{
    char s[24];
    snprintf(s, sizeof s, "\\%03o\\%03o\\%03o\\%03o", v >> 24, (v >> 16) & 255, (v >> 8) & 255,
             v & 255);
    return s;
}

std::string cells(const std::vector<uint32_t> &vs)
{
    std::string s;
    for (uint32_t v : vs)
        s += cell(v);
    return s;
}

// printf's text into a file, as the kernel's files hold it.
std::string put(const std::string &path, const std::string &printf_text)
{
    return "printf '" + printf_text + "' > '" + path + "'\n";
}

const std::string BASE = "/sys/firmware/devicetree/base";

// One PWM block as the kernel shows it: its platform device, its chip in
// /sys/class/pwm and its device-tree node, with the pin group its
// pinctrl-0 names (none: no overlay routes a pin to it).
struct PwmBlock {
    std::string parent;  // the device's directory, under /sys/devices
    std::string device;  // "fe20c000.pwm"
    std::string node;    // under the tree's base
    std::string compatible;
    int chip = 0;  // pwmchipN
    int npwm = 0;
    // The overlay's group: brcm,pins and brcm,function; or RP1's own.
    std::vector<uint32_t> pins;
    uint32_t function = 0;
    std::string rp1_pins, rp1_function;
    std::string group;  // the group's node, under the base
    uint32_t phandle = 0;
};

PwmBlock block(const std::string &parent, const std::string &device, const std::string &node,
               const std::string &compatible, int chip, int npwm)
{
    PwmBlock b;
    b.parent = parent;
    b.device = device;
    b.node = node;
    b.compatible = compatible;
    b.chip = chip;
    b.npwm = npwm;
    return b;
}

std::string lay_out(const PwmBlock &b)
{
    std::string dev = b.parent + "/" + b.device;
    std::string chip = dev + "/pwm/pwmchip" + std::to_string(b.chip);
    std::string node = BASE + "/" + b.node;
    std::string s = "mkdir -p '" + node + "' '" + chip + "' /sys/class/pwm\n";
    s += put(node + "/compatible", b.compatible + "\\000");
    s += put(node + "/status", "okay\\000");
    s += "ln -s '" + node + "' '" + dev + "/of_node'\n";
    s += "ln -s ../../../" + b.device + " '" + chip + "/device'\n";
    s += put(chip + "/npwm", std::to_string(b.npwm) + "\\n");
    s += ": > '" + chip + "/export'; : > '" + chip + "/unexport'\n";
    s += "ln -s '" + chip + "' /sys/class/pwm/pwmchip" + std::to_string(b.chip) + "\n";
    if (b.group.empty())
        return s;
    std::string group = BASE + "/" + b.group;
    s += "mkdir -p '" + group + "'\n";
    s += put(group + "/phandle", cell(b.phandle));
    if (!b.pins.empty()) {
        s += put(group + "/brcm,pins", cells(b.pins));
        s += put(group + "/brcm,function", cell(b.function));
    } else {
        s += put(group + "/pins", b.rp1_pins + "\\000");
        s += put(group + "/function", b.rp1_function + "\\000");
    }
    s += put(node + "/pinctrl-0", cell(b.phandle));
    return s;
}

// Groups elsewhere in the tree, each with its phandle, so that the one
// looked for must be found by it.
// Made before the block's and after it, so that whichever order the
// directory lists them in, one comes before the group looked for.
std::string other_groups(uint32_t first)
{
    std::string s;
    for (uint32_t h : {first, first + 1, first + 2}) {
        std::string g = BASE + "/soc/gpio@7e200000/group" + std::to_string(h);
        s += "mkdir -p '" + g + "'\n" + put(g + "/phandle", cell(h));
        s += put(g + "/brcm,pins", cells({h}));
        s += put(g + "/brcm,function", cell(2));
    }
    return s;
}

const char SOC[] = "/sys/devices/platform/soc";
const char RP1[] = "/sys/devices/platform/axi/1000120000.pcie/1f00000000.rp1";

PwmBlock pi4_pwm0(int chip, bool overlay, uint32_t function = 2)
{
    PwmBlock b = block(SOC, "fe20c000.pwm", "soc/pwm@7e20c000", "brcm,bcm2835-pwm", chip, 2);
    if (overlay) {
        b.pins = {18};
        b.function = function;
        b.group = "soc/gpio@7e200000/pwm_pins";
        b.phandle = 0x9a;
    }
    return b;
}

// The BCM2711's second block, for the audio jack on GPIO 40 and 41.
PwmBlock pi4_audio(int chip)
{
    PwmBlock b = block(SOC, "fe20c800.pwm", "soc/pwm@7e20c800", "brcm,bcm2835-pwm", chip, 2);
    b.pins = {40, 41};
    b.function = 4;
    b.group = "soc/gpio@7e200000/audio_pins";
    b.phandle = 0x3c;
    return b;
}

PwmBlock pi3_pwm0(int chip)
{
    PwmBlock b = block(SOC, "3f20c000.pwm", "soc/pwm@7e20c000", "brcm,bcm2835-pwm", chip, 2);
    b.pins = {18};
    b.function = 2;
    b.group = "soc/gpio@7e200000/pwm_pins";
    b.phandle = 0x7f;
    return b;
}

// RP1's PWM0, routed by the overlay's BCM numbers or by RP1's own group.
PwmBlock pi5_rp1(int chip, bool own_group)
{
    PwmBlock b = block(RP1, "1f00098000.pwm", "axi/pcie@120000/rp1/pwm@98000",
                       "raspberrypi,rp1-pwm", chip, 4);
    b.group = "axi/pcie@120000/rp1/gpio@d0000/pwm0_gpio18";
    b.phandle = 0x2b;
    if (own_group) {
        b.rp1_pins = "gpio18";
        b.rp1_function = "pwm0";
    } else {
        b.pins = {18};
        b.function = 2;
    }
    return b;
}

// The BCM2712's own PWM, which reaches no header pin.
PwmBlock pi5_brcmstb(int chip)
{
    return block("/sys/devices/platform/soc@107c000000", "107d517a80.pwm",
                 "soc@107c000000/pwm@7d517a80", "brcm,bcm7038-pwm", chip, 2);
}

// The channel directory as export makes it: a FIFO in export's place, read
// by a stand-in for the kernel that makes pwmN with the kernel's files for
// the channel written there. Waited for until it holds the FIFO open.
std::string fresh_export(const std::string &chip)
{
    return "rm '" + chip + "/export' && mkfifo '" + chip +
           "/export'\n"
           "( cd '" +
           chip +
           "' && exec timeout 60 sh -c 'exec 3<>export; : > ready; read -r n <&3; "
           "mkdir .new; echo 0 > .new/period; echo 0 > .new/duty_cycle; echo 0 > .new/enable; "
           "echo normal > .new/polarity; mv .new pwm$n' ) </dev/null >/dev/null 2>&1 &\n"
           "while [ ! -e '" +
           chip + "/ready' ]; do sleep 0.01; done\n";
}

// A channel an earlier run exported and left running.
std::string exported_before(const std::string &chip, int channel, const std::string &period,
                            const std::string &duty, const std::string &polarity)
{
    std::string dir = chip + "/pwm" + std::to_string(channel);
    return "mkdir '" + dir + "'\n" + put(dir + "/period", period + "\\n") +
           put(dir + "/duty_cycle", duty + "\\n") + put(dir + "/enable", "1\\n") +
           put(dir + "/polarity", polarity + "\\n");
}

std::string chip_dir(const PwmBlock &b)
{
    return b.parent + "/" + b.device + "/pwm/pwmchip" + std::to_string(b.chip);
}

// The channel's files after the run, as "period duty enable polarity".
std::string channel_after(const std::string &channel)
{
    return "cd '" + channel +
           "' 2>/dev/null && cat period duty_cycle enable polarity | tr '\\n' ' ' > "
           "\"$RUN_DIR/channel\" || : > \"$RUN_DIR/channel\"";
}

std::string read_run_file(const Result &r, const std::string &name)
{
    std::ifstream f(r.dir + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The frames the panel gets in this many cycles with no configuration.
long frames_as_usual(size_t cycles)
{
    static std::map<size_t, long> made;
    if (!made.count(cycles)) {
        Scenario sc;
        sc.cycles = std::vector<World>(cycles, temp("45000\n"));
        made[cycles] = harness::run(sc).summary["frames"];
    }
    return made[cycles];
}

const char NOT_ROUTED[] = "no PWM channel is routed to GPIO 18: add "
                          "\"dtoverlay=pwm,pin=18,func=2\" to config.txt and reboot\n";

// The program drove nothing: no GPIO chip opened, no software PWM.
void expect_no_gpio(const Result &r)
{
    for (const std::string &call : hardware_calls(r))
        EXPECT_EQ(call.find("lgGpio"), std::string::npos) << call;
    EXPECT_TRUE(harness::calls(r, "lgTxPwm").empty());
}

// A run with a /sys of its own and this configuration.
Scenario on_own_sys(const std::string &config)
{
    Scenario sc;
    sc.private_sys = true;
    sc.config = config;
    return sc;
}

const std::string KERNEL_PWM = "[fan]\ndriver = kernel-pwm\nfrequency = 25000\n";

// The models' layouts, with and without the overlay, on the kernels'
// numberings; the start line each gives, and the channel it drives.
struct ModelCase {
    const char *name;
    std::vector<PwmBlock> blocks;
    int driven;  // the block of blocks that gets the fan; -1: none
    int channel;
    const char *start;
};
void PrintTo(const ModelCase &k, std::ostream *os)
{
    *os << k.name;
}

const ModelCase MODELS[] = {
    {"pi4",
     {pi4_pwm0(0, true)},
     0,
     0,
     "kernel PWM: pwmchip0 channel 0 (fe20c000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi4-audio-chip-first",
     {pi4_audio(0), pi4_pwm0(1, true)},
     1,
     0,
     "kernel PWM: pwmchip1 channel 0 (fe20c000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi4-audio-chip-last",
     {pi4_pwm0(1, true), pi4_audio(0)},
     0,
     0,
     "kernel PWM: pwmchip1 channel 0 (fe20c000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi4-pin-18-a-gpio-output", {pi4_pwm0(0, true, 1)}, -1, 0, NOT_ROUTED},
    {"pi3",
     {pi3_pwm0(0)},
     0,
     0,
     "kernel PWM: pwmchip0 channel 0 (3f20c000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi5-6.6",
     {pi5_brcmstb(0), pi5_brcmstb(1), pi5_rp1(2, false)},
     2,
     2,
     "kernel PWM: pwmchip2 channel 2 (1f00098000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi5-6.12",
     {pi5_rp1(0, true), pi5_brcmstb(1)},
     0,
     2,
     "kernel PWM: pwmchip0 channel 2 (1f00098000.pwm) on GPIO 18, period 40000 ns\n"},
    {"pi4-no-overlay", {pi4_pwm0(0, false), pi4_audio(1)}, -1, 0, NOT_ROUTED},
    {"pi5-brcmstb-only", {pi5_brcmstb(0)}, -1, 0, NOT_ROUTED},
    {"no-pwm-chip", {}, -1, 0, NOT_ROUTED},
};

class KernelPwmFindsTheChannel : public testing::TestWithParam<ModelCase> {};

TEST_P(KernelPwmFindsTheChannel, ByItsDeviceOnEachModel)
{
    REQUIRE_NAMESPACES();
    const ModelCase &k = GetParam();
    Scenario sc = on_own_sys(KERNEL_PWM);
    sc.setup = other_groups(0x11);
    for (const PwmBlock &b : k.blocks)
        sc.setup += lay_out(b);
    sc.setup += other_groups(0x21);
    std::string channel = "/sys/class/pwm/none";
    if (k.driven >= 0) {
        const PwmBlock &b = k.blocks[size_t(k.driven)];
        sc.setup += fresh_export(chip_dir(b));
        channel = chip_dir(b) + "/pwm" + std::to_string(k.channel);
    }
    sc.after = channel_after(channel);
    sc.cycles = {temp("45000\n"), temp("65000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cycles_done, 2);
    std::string pwm = k.driven >= 0 ? "pwm:0\r\n" : "pwm:-19\r\n";
    EXPECT_EQ(r.out, std::string(k.start) + "temp:45.00\nspeed:50 %\n" + pwm +
                         "temp:65.00\nspeed:100 %\n" + pwm);
    EXPECT_EQ(read_run_file(r, "channel"), k.driven >= 0 ? "40000 40000 1 normal " : "");
    // The kernel drives the pin: lgpio opens no GPIO chip.
    expect_no_gpio(r);
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, KernelPwmFindsTheChannel, testing::ValuesIn(MODELS),
                         cases::ByName());

// A channel left running by an earlier run, at a longer period, is taken
// over at the new one; an inversed one is made normal.
struct PolarityCase {
    const char *name;  // the polarity it was left at
};
void PrintTo(const PolarityCase &k, std::ostream *os)
{
    *os << k.name;
}

const PolarityCase POLARITIES[] = {{"normal"}, {"inversed"}};

class KernelPwmTakesOver : public testing::TestWithParam<PolarityCase> {};

TEST_P(KernelPwmTakesOver, AChannelExportedBefore)
{
    REQUIRE_NAMESPACES();
    const char *polarity = GetParam().name;
    PwmBlock b = pi4_pwm0(0, true);
    Scenario sc = on_own_sys(KERNEL_PWM);
    sc.setup = lay_out(b) + exported_before(chip_dir(b), 0, "10000000", "7500000", polarity);
    sc.after = channel_after(chip_dir(b) + "/pwm0");
    sc.cycles = {temp("52000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, "kernel PWM: pwmchip0 channel 0 (fe20c000.pwm) on GPIO 18, period "
                     "40000 ns\ntemp:52.00\nspeed:75 %\npwm:0\r\n");
    EXPECT_EQ(read_run_file(r, "channel"), "40000 30000 1 normal ");
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, KernelPwmTakesOver, testing::ValuesIn(POLARITIES),
                         cases::ByName());

// What the fan does when the program stops: with kernel-pwm the kernel
// keeps the channel at the duty last set, after a clean stop as after a
// crash.
struct StopCase {
    const char *name;
    int signal;
};
void PrintTo(const StopCase &k, std::ostream *os)
{
    *os << k.name;
}

const StopCase STOPS[] = {{"stop", SIGTERM}, {"crash", SIGKILL}};

class KernelPwmKeepsTheLastDuty : public testing::TestWithParam<StopCase> {};

TEST_P(KernelPwmKeepsTheLastDuty, AfterAStopOrACrash)
{
    REQUIRE_NAMESPACES();
    int sig = GetParam().signal;
    PwmBlock b = pi4_pwm0(0, true);
    Scenario sc = on_own_sys(KERNEL_PWM + "curve = 40 40:50 50:75 55:90 60:100\n");
    sc.setup = lay_out(b) + fresh_export(chip_dir(b));
    sc.after = channel_after(chip_dir(b) + "/pwm0");
    sc.cycles = {temp("61000\n"), temp("56000\n")};
    sc.stop_signal = sig;
    Result r = harness::run(sc);
    ASSERT_EQ(r.cycles_done, 2);
    EXPECT_EQ(read_run_file(r, "channel"), "40000 36000 1 normal ");
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, KernelPwmKeepsTheLastDuty, testing::ValuesIn(STOPS),
                         cases::ByName());

// With lgpio a clean stop does to the fan what a crash does: nothing; the
// line goes with the process. The last fan call is the last cycle's PWM.
TEST(FanDrivers, LgpioLeavesTheFanToTheLinesReleaseOnAStop)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.cycles = {temp("61000\n"), temp("56000\n")};
    sc.stop_signal = SIGTERM;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    std::vector<std::string> calls = hardware_calls(r);
    ASSERT_FALSE(calls.empty());
    size_t last_pwm = 0;
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].rfind("lgTxPwm", 0) == 0)
            last_pwm = i;
    EXPECT_EQ(calls[last_pwm], "lgTxPwm 1 18 100 90 0 0 = 8");
    for (size_t i = last_pwm + 1; i < calls.size(); i++)
        EXPECT_EQ(calls[i].rfind("lgGpio", 0), std::string::npos) << calls[i];
}

// The frequencies each driver takes: lgTxPwm's 10 kHz at most, the
// kernel's channel to 100 kHz.
struct FrequencyCase {
    const char *name;
    const char *config;
    const char *fault;  // on standard error; empty: none
};
void PrintTo(const FrequencyCase &k, std::ostream *os)
{
    *os << k.name;
}

const FrequencyCase FREQUENCIES[] = {
    {"lgpio 25 kHz", "[fan]\nfrequency = 25000\n",
     "oled-fan-monitor: /etc/oled-fan-monitor.conf:2: [fan] frequency: not a PWM frequency "
     "for driver = lgpio (0.1 to 10000 Hz); the default is used: frequency = 100\n"},
    {"kernel-pwm 25 kHz", "[fan]\nfrequency = 25000\ndriver = kernel-pwm\n", ""},
    {"kernel-pwm 100 kHz", "[fan]\nfrequency = 100000\ndriver = kernel-pwm\n", ""},
    {"kernel-pwm 100001 Hz", "[fan]\nfrequency = 100001\ndriver = kernel-pwm\n",
     "oled-fan-monitor: /etc/oled-fan-monitor.conf:2: [fan] frequency: not a PWM frequency "
     "(0.1 to 100000 Hz; above 10000 only with driver = kernel-pwm); the default is used: "
     "frequency = 100\n"},
};

class FrequencyRange : public testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyRange, IsTheDrivers)
{
    REQUIRE_NAMESPACES();
    const FrequencyCase &k = GetParam();
    Scenario sc;
    sc.config = k.config;
    sc.keep_stderr = true;
    sc.cycles = {temp("30000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.err, k.fault);
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, FrequencyRange, testing::ValuesIn(FREQUENCIES),
                         cases::ByName());

// A hwmon device as a kernel fan driver or a sensor chip makes it.
struct Hwmon {
    int number;
    std::string device;  // its device's directory under /sys/devices
    std::string name;
    int pwm = -1;  // pwm1; -1: none
    int rpm = -1;  // fan1_input; -1: none
};

std::string lay_out(const Hwmon &h)
{
    std::string dir = h.device + "/hwmon/hwmon" + std::to_string(h.number);
    std::string s = "mkdir -p '" + dir + "' /sys/class/hwmon\n";
    s += put(dir + "/name", h.name + "\\n");
    if (h.pwm >= 0)
        s += put(dir + "/pwm1", std::to_string(h.pwm) + "\\n");
    if (h.rpm >= 0)
        s += put(dir + "/fan1_input", std::to_string(h.rpm) + "\\n");
    s += "ln -s '" + dir + "' /sys/class/hwmon/hwmon" + std::to_string(h.number) + "\n";
    return s;
}

const Hwmon CPU_THERMAL{0, "/sys/devices/virtual/thermal/thermal_zone0", "cpu_thermal"};

// With the kernel driver the program drives nothing and shows what the
// kernel's fan does.
struct KernelFanCase {
    const char *name;
    std::vector<Hwmon> hwmon;
    const char *setting;
    const char *out;
};
void PrintTo(const KernelFanCase &k, std::ostream *os)
{
    *os << k.name;
}

const KernelFanCase KERNEL_FANS[] = {
    {"pi5-fan-connector",
     {CPU_THERMAL, {2, "/sys/devices/platform/cooling_fan", "pwmfan", 175, 2910}},
     "",
     "kernel fan: hwmon2\ntemp:45.00\nspeed:69 %\npwm:175\r\nrpm:2910\n"},
    {"gpio-fan",
     {CPU_THERMAL, {1, "/sys/devices/platform/gpio-fan", "gpio_fan", 255, 5000}},
     "",
     "kernel fan: hwmon1\ntemp:45.00\nspeed:100 %\npwm:255\r\nrpm:5000\n"},
    {"pwm-fan-without-tachometer",
     {{3, "/sys/devices/platform/pwm-fan", "pwmfan", 0, -1}, CPU_THERMAL},
     "",
     "kernel fan: hwmon3\ntemp:45.00\nspeed:0 %\npwm:0\r\n"},
    {"named",
     {{4, "/sys/devices/platform/fan", "pwmfan", 10}, {5, "/x", "emc2305", 64, 900}},
     "hwmon = emc2305\n",
     "kernel fan: hwmon5\ntemp:45.00\nspeed:25 %\npwm:64\r\nrpm:900\n"},
    {"two-fans-the-lowest-first",
     {{3, "/sys/devices/platform/pwm-fan", "pwmfan", 100, -1},
      {1, "/sys/devices/platform/gpio-fan", "gpio_fan", 255, -1}},
     "",
     "kernel fan: hwmon1\ntemp:45.00\nspeed:100 %\npwm:255\r\n"},
    {"none-loaded",
     {CPU_THERMAL},
     "",
     "no kernel fan driver is loaded (no hwmon pwmfan or gpio_fan): add "
     "\"dtoverlay=gpio-fan,gpiopin=18\" to config.txt, or set [fan] driver = none\n"
     "temp:45.00\npwm:-19\r\n"},
};

class KernelDriver : public testing::TestWithParam<KernelFanCase> {};

TEST_P(KernelDriver, IsShownNotDriven)
{
    REQUIRE_NAMESPACES();
    const KernelFanCase &k = GetParam();
    Scenario sc = on_own_sys(std::string("[fan]\ndriver = kernel\n") + k.setting);
    for (const Hwmon &h : k.hwmon)
        sc.setup += lay_out(h);
    // The kernel's files as the program found them, to compare after.
    sc.setup += "cd /sys/class/hwmon && cat */pwm1 > /sys/.pwm1-before 2>/dev/null; cd /\n";
    sc.after = "cd /sys/class/hwmon && cat */pwm1 2>/dev/null | cmp -s - /sys/.pwm1-before && "
               "echo same > \"$RUN_DIR/pwm1\"";
    sc.cycles = {temp("45000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, k.out);
    expect_no_gpio(r);
    EXPECT_EQ(read_run_file(r, "pwm1"), "same\n");
    EXPECT_EQ(r.summary["frames"], frames_as_usual(1));
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, KernelDriver, testing::ValuesIn(KERNEL_FANS), cases::ByName());

// No fan: no GPIO chip opened, no fan lines; the panel as with lgpio.
TEST(FanDrivers, NoneIsAPanelOnlyMonitor)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.config = "[fan]\ndriver = none\n";
    sc.cycles = {temp("45000\n"), temp("65000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, "temp:45.00\ntemp:65.00\n");
    expect_no_gpio(r);
    EXPECT_EQ(r.summary["frames"], frames_as_usual(2));
}

// The fan's speed from a tachometer hwmon named by the setting, and one
// line when a fan driven to turn stands for five seconds, one when it
// turns again; none for a fan at a duty too low to start it.
// A cycle at this temperature whose tachometer reads this speed.
World rpm(const char *t, int v)
{
    return temp(t, "echo " + std::to_string(v) +
                       " > /sys/devices/platform/emc/hwmon/hwmon1/fan1_input");
}

struct SpeedCase {
    const char *name;
    const char *config;
    std::vector<World> cycles;
    std::vector<std::string> lines;  // the speed lines, in order
};
void PrintTo(const SpeedCase &k, std::ostream *os)
{
    *os << k.name;
}

const SpeedCase SPEEDS[] = {
    {"stalls-and-turns-again",
     "",
     {rpm("45000\n", 900), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0),
      rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 1200)},
     {"rpm:900", "rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:0", "fan stalled: 0 rpm at 50 % for 5 s",
      "rpm:0", "rpm:1200", "fan turns again: 1200 rpm"}},
    {"four-seconds-is-no-stall",
     "",
     {rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0),
      rpm("45000\n", 800)},
     {"rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:800"}},
    {"off-is-no-stall",
     "curve = 0 60:100\n",
     {rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0),
      rpm("45000\n", 0)},
     {"rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:0"}},
    {"below-its-start-duty-is-no-stall",
     "kick_below = 60\n",
     {rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0), rpm("45000\n", 0),
      rpm("45000\n", 0)},
     {"rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:0", "rpm:0"}},
};

class Speed : public testing::TestWithParam<SpeedCase> {};

TEST_P(Speed, IsShownAndAStallSaidOnce)
{
    REQUIRE_NAMESPACES();
    const SpeedCase &k = GetParam();
    Scenario sc = on_own_sys(std::string("[fan]\nhwmon = emc2305\n") + k.config);
    sc.setup =
        lay_out(CPU_THERMAL) + lay_out(Hwmon{1, "/sys/devices/platform/emc", "emc2305", -1, 0});
    sc.cycles = k.cycles;
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rpm:", 0) == 0 || line.rfind("fan ", 0) == 0)
            lines.push_back(line);
    EXPECT_EQ(lines, k.lines);
    // lgpio drives the fan as it always does.
    EXPECT_EQ(harness::calls(r, "lgTxPwm").size(), k.cycles.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, Speed, testing::ValuesIn(SPEEDS), cases::ByName());

// With lgpio, a pin the device tree routes to the PWM is the kernel's: the
// program opens no GPIO chip and says which driver setting fits.
struct RoutedCase {
    const char *name;
    bool kernel_fan;
    const char *line;
};
void PrintTo(const RoutedCase &k, std::ostream *os)
{
    *os << k.name;
}

const RoutedCase ROUTED[] = {
    {"pwm-fan-on-it", true,
     "GPIO 18 is routed to the PWM of pwmchip0 (fe20c000.pwm): set [fan] driver = kernel\n"},
    {"overlay-alone", false,
     "GPIO 18 is routed to the PWM of pwmchip0 (fe20c000.pwm): set [fan] driver = "
     "kernel-pwm\n"},
};

class APinRoutedToThePwm : public testing::TestWithParam<RoutedCase> {};

TEST_P(APinRoutedToThePwm, IsLeftToTheKernel)
{
    REQUIRE_NAMESPACES();
    const RoutedCase &k = GetParam();
    Scenario sc;
    sc.private_sys = true;
    sc.setup = lay_out(pi4_pwm0(0, true));
    if (k.kernel_fan)
        sc.setup += lay_out(Hwmon{2, "/sys/devices/platform/pwm-fan", "pwmfan", 100, -1});
    sc.cycles = {temp("45000\n"), temp("65000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, std::string(k.line) + "temp:45.00\ntemp:65.00\n");
    expect_no_gpio(r);
    EXPECT_EQ(r.summary["frames"], frames_as_usual(2));
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, APinRoutedToThePwm, testing::ValuesIn(ROUTED),
                         cases::ByName());

// Routed to another pin: the fan's is a GPIO, driven by lgpio.
TEST(FanDrivers, APinRoutedElsewhereLeavesTheFansAGpio)
{
    REQUIRE_NAMESPACES();
    Scenario sc;
    sc.private_sys = true;
    PwmBlock b = pi4_pwm0(0, true);
    b.pins = {12};
    b.function = 4;
    sc.setup = lay_out(b);
    sc.cycles = {temp("45000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, "open pi gpiochip\npwm:9\r\ntemp:45.00\nspeed:50 %\npwm:8\r\n");
}

// With lgpio, a fan line another holds is left to it: one line names the
// holder and the setting that fits, the panel runs, nothing retries.
struct HeldCase {
    const char *name;
    const char *holder;
    bool kernel_fan;
    const char *line;
};
void PrintTo(const HeldCase &k, std::ostream *os)
{
    *os << k.name;
}

const HeldCase HOLDERS[] = {
    {"kernel-fan-driver", "pwm-fan", true,
     "GPIO 18 is held by \"pwm-fan\", the kernel's fan driver (hwmon2): set [fan] driver "
     "= kernel\n"},
    {"another-program", "lg", false,
     "GPIO 18 is held by \"lg\": set [fan] driver = none to leave the fan to it\n"},
};

class APinAnotherHolds : public testing::TestWithParam<HeldCase> {};

TEST_P(APinAnotherHolds, IsLeftToIt)
{
    REQUIRE_NAMESPACES();
    const HeldCase &k = GetParam();
    Scenario sc;
    sc.private_sys = true;
    sc.env["OFM_SIM_HELD"] = std::string("0:18:") + k.holder;
    if (k.kernel_fan)
        sc.setup = lay_out(Hwmon{2, "/sys/devices/platform/pwm-fan", "pwmfan", 100, -1});
    sc.cycles = {temp("45000\n"), temp("65000\n")};
    Result r = harness::run(sc);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, std::string("open pi gpiochip\n") + k.line + "temp:45.00\ntemp:65.00\n");
    std::vector<std::string> gpio;
    for (const std::string &call : hardware_calls(r))
        if (call.rfind("lgGpio", 0) == 0 || call.rfind("lgTxPwm", 0) == 0)
            gpio.push_back(call);
    EXPECT_EQ(gpio, (std::vector<std::string>{
                        "lgGpiochipOpen 0 = 1",
                        "lgGpioGetChipInfo 1 \"gpio-sim.0-node0\" = 0",
                        "lgGpioGetLineInfo 1 18 = 0",
                        "lgGpioClaimOutput 1 0 18 0 = -79",
                        "lgGpioGetLineInfo 1 18 = 0",
                    }));
    EXPECT_EQ(r.summary["frames"], frames_as_usual(2));
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, APinAnotherHolds, testing::ValuesIn(HOLDERS), cases::ByName());

// The kernel's rules for a channel's writes (pwm_apply): while enabled,
// duty <= period and period > 0; the polarity only while disabled.
struct Channel {
    PwmState s;
    bool apply(const PwmWrite &w)
    {
        PwmState next = s;
        std::string f = w.file;
        if (f == "period")
            next.period = w.value;
        else if (f == "duty_cycle")
            next.duty = w.value;
        else if (f == "enable")
            next.enabled = w.value == 1;
        else if (f == "polarity") {
            if (s.enabled)
                return false;
            next.inversed = w.value != 0;
        } else
            return false;
        if (next.enabled && (next.period == 0 || next.duty > next.period))
            return false;
        s = next;
        return true;
    }
};

struct PlanCase {
    const char *name;
    PwmState now;
    uint64_t period, duty;
};
void PrintTo(const PlanCase &k, std::ostream *os)
{
    *os << k.name;
}

const PlanCase PLANS[] = {
    {"fresh", {0, 0, false, false}, 40000, 0},
    {"shorter-period-under-a-long-duty", {10000000, 7500000, true, false}, 40000, 20000},
    {"longer-period-over-a-full-duty", {40000, 40000, true, false}, 10000000, 10000000},
    {"same", {40000, 20000, true, false}, 40000, 20000},
    {"inversed-and-running", {10000000, 9000000, true, true}, 40000, 40000},
    {"inversed-and-stopped", {0, 0, false, true}, 40000, 0},
    {"stopped-with-a-duty-over-the-period", {1000, 900000, false, false}, 40000, 10000},
};

class KernelPwmWrites : public testing::TestWithParam<PlanCase> {};

TEST_P(KernelPwmWrites, InAnOrderTheKernelTakes)
{
    const PlanCase &k = GetParam();
    PwmWrite plan[PWM_PLAN_MAX];
    size_t n = kernel_pwm_plan(&k.now, k.period, k.duty, plan);
    ASSERT_LE(n, PWM_PLAN_MAX);
    Channel c{k.now};
    for (size_t i = 0; i < n; i++)
        EXPECT_TRUE(c.apply(plan[i]))
            << "step " << i << ": " << plan[i].file << " " << plan[i].value;
    EXPECT_EQ(c.s.period, k.period);
    EXPECT_EQ(c.s.duty, k.duty);
    EXPECT_TRUE(c.s.enabled);
    EXPECT_FALSE(c.s.inversed);
}

INSTANTIATE_TEST_SUITE_P(FanDrivers, KernelPwmWrites, testing::ValuesIn(PLANS), cases::ByName());

// After fan_reset the speed's watch starts afresh: neither the seconds
// a fan stood nor a stall already said carry over.
TEST(FanDrivers, StallWatchStartsAfreshAfterAReset)
{
    struct FanSettings f = SETTINGS_DEFAULTS.fan;
    fan_reset();
    for (uint32_t i = 1; i < FAN_STALL_SECONDS; i++)
        EXPECT_EQ(fan_stall_watch(&f, 50, 0), FanStall::SAME);
    fan_reset();
    EXPECT_EQ(fan_stall_watch(&f, 50, 0), FanStall::SAME);
    fan_reset();
    for (uint32_t i = 1; i < FAN_STALL_SECONDS; i++)
        fan_stall_watch(&f, 50, 0);
    EXPECT_EQ(fan_stall_watch(&f, 50, 0), FanStall::STALLED);
    fan_reset();
    EXPECT_EQ(fan_stall_watch(&f, 50, 900), FanStall::SAME);
}

}  // namespace
