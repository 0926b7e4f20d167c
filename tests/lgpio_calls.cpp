// One fixed table of lgpio calls, printed one line per call with its
// result, so that the simulated board and the real lgpio can be compared
// line by line. It links whichever board the build links.
//
// The world it expects: GPIO chips 0 and 4 with 54 lines each, no chip 9;
// I2C bus 1 with a device answering only at 0x3C, no bus 7; no SPI device
// 9.0 and no serial port /dev/ofm-no-such-tty. Nothing in it depends on
// timing but the clock's lines, which allow for a loaded machine.
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "lgpio_api.h"

namespace {

// Every function of the list, by its place in it: the name the table prints
// is the list's, and main checks that the table called each one.
enum Id {
#define OFM_CALL_ID(id, result, function, parameters) id,
    OFM_LGPIO_CALLS(OFM_CALL_ID)
#undef OFM_CALL_ID
};
const char *const NAMES[] = {
#define OFM_CALL_NAME(id, result, function, parameters) #function,
    OFM_LGPIO_CALLS(OFM_CALL_NAME)
#undef OFM_CALL_NAME
};
constexpr int CALLS = std::size(NAMES);
// A function's place, found from the function itself; -1 for one not listed.
template <auto function> constexpr int ID = -1;
#define OFM_CALL_PLACE(id, result, function, parameters)                                           \
    template <> constexpr int ID<function> = id;
OFM_LGPIO_CALLS(OFM_CALL_PLACE)
#undef OFM_CALL_PLACE
int called[CALLS];

// A buffer the call fills: passed, not printed.
struct Into {
    char *buffer;
};

// Each argument as the table prints it: a buffer by its bytes, a path in
// quotes.
std::string shown(int v)
{
    return std::to_string(v);
}
std::string shown(double v)
{
    char s[32];
    snprintf(s, sizeof s, "%g", v);
    return s;
}
std::string shown(const std::vector<char> &b)
{
    std::string s = "[";
    char hex[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(hex, sizeof hex, i ? " %02x" : "%02x", static_cast<unsigned char>(b[i]));
        s += hex;
    }
    return s + "]";
}
std::string shown(const char *path)
{
    return std::string("\"") + path + "\"";
}
std::string shown(Into)
{
    return {};
}
std::string shown(lgChipInfo_p)
{
    return {};
}
std::string shown(lgLineInfo_p)
{
    return {};
}

// And as the function gets it.
template <class T> const T &passed(const T &v)
{
    return v;
}
const char *passed(const std::vector<char> &b)
{
    return b.data();
}
char *passed(Into b)
{
    return b.buffer;
}

// Makes one call and prints it with its arguments and result.
template <auto function, class... Args> auto call(const Args &...args)
{
    std::string list;
    for (const std::string &a : {shown(args)...})
        if (!a.empty())
            list += (list.empty() ? "" : ", ") + a;
    static_assert(ID<function> >= 0, "a function the list does not name");
    called[ID<function>]++;
    const char *name = NAMES[ID<function>];
    if constexpr (std::is_void_v<decltype(function(passed(args)...))>) {
        function(passed(args)...);
        printf("%s(%s)\n", name, list.c_str());
    } else {
        int result = function(passed(args)...);
        printf("%s(%s) = %d\n", name, list.c_str(), result);
        return result;
    }
}

void note(const char *text)
{
    printf("# %s\n", text);
}

int chip_open(int dev)
{
    return call<lgGpiochipOpen>(dev);
}
// The answer is printed on the line after the call's, when there is one.
int chip_info(int h)
{
    lgChipInfo_t info = {};
    int r = call<lgGpioGetChipInfo>(h, &info);
    if (r == 0)
        printf("  lines %u, name \"%.32s\", label \"%.32s\"\n", unsigned(info.lines), info.name,
               info.label);
    return r;
}
int line_info(int h, int gpio)
{
    lgLineInfo_t info = {};
    int r = call<lgGpioGetLineInfo>(h, gpio, &info);
    if (r == 0)
        printf("  offset %u, name \"%.32s\", user \"%.32s\"\n", unsigned(info.offset), info.name,
               info.user);
    return r;
}
int chip_close(int h)
{
    return call<lgGpiochipClose>(h);
}
int claim_out(int h, int flags, int gpio, int level)
{
    return call<lgGpioClaimOutput>(h, flags, gpio, level);
}
int claim_in(int h, int flags, int gpio)
{
    return call<lgGpioClaimInput>(h, flags, gpio);
}
int gpio_read(int h, int gpio)
{
    return call<lgGpioRead>(h, gpio);
}
int gpio_write(int h, int gpio, int level)
{
    return call<lgGpioWrite>(h, gpio, level);
}
int pwm(int h, int gpio, float frequency, float duty, int offset = 0, int cycles = 0)
{
    return call<lgTxPwm>(h, gpio, frequency, duty, offset, cycles);
}
int i2c_open(int bus, int addr, int flags)
{
    return call<lgI2cOpen>(bus, addr, flags);
}
int i2c_close(int h)
{
    return call<lgI2cClose>(h);
}
int i2c_block(int h, int reg, const std::vector<char> &data, int count)
{
    return call<lgI2cWriteI2CBlockData>(h, reg, data, count);
}

void gpio_table()
{
    note("GPIO chips: 9 is absent, handles are the lowest free numbers");
    chip_open(9);
    chip_open(-1);
    int h0 = chip_open(0);
    int h4 = chip_open(4);

    note("the fan pin as the program claims it; a second claim changes nothing");
    claim_out(h0, 0, 18, 0);
    claim_out(h0, 0, 18, 1);
    gpio_read(h0, 18);
    gpio_write(h0, 18, 1);
    gpio_read(h0, 18);
    gpio_write(h0, 18, 0);

    note("inputs follow the pull their claim asks for");
    claim_in(h0, 32, 17);
    gpio_read(h0, 17);
    claim_in(h0, 64, 16);
    gpio_read(h0, 16);
    claim_in(h0, 32, 15);
    claim_in(h0, 64, 15);  // already an input: the first claim stands
    gpio_read(h0, 15);

    note("reading an unclaimed line claims it as an input, writing as an output");
    gpio_read(h0, 14);
    gpio_write(h0, 13, 1);
    gpio_read(h0, 13);
    gpio_write(h0, 17, 0);  // the input becomes an output
    gpio_read(h0, 17);
    claim_in(h0, 0, 13);  // and an output becomes an input again
    gpio_read(h0, 13);

    note("line numbers run 0 to 53");
    gpio_read(h0, 53);
    gpio_read(h0, 54);
    gpio_read(h0, -1);
    gpio_write(h0, 54, 1);
    gpio_write(h0, -1, 1);

    note("the same line of chip 4 is another line");
    gpio_read(h4, 18);

    note("bad handles, among them what the program holds after failed opens");
    gpio_read(99, 18);
    gpio_read(-78, 18);
    claim_out(99, 0, 18, 0);
    claim_out(-78, 0, 18, 0);
    claim_in(-78, 32, 4);
    gpio_write(99, 18, 1);

    note("a second handle on chip 0 finds the first one's lines busy");
    int h0b = chip_open(0);
    claim_out(h0b, 0, 18, 0);
    claim_in(h0b, 32, 18);
    gpio_write(h0b, 18, 1);
    gpio_read(h0b, 18);
    pwm(h0b, 18, 100, 50);
    gpio_read(h0b, 12);  // a free line is its own
    line_info(h0b, 18);  // in use, as an output, in no mode of this handle's

    note("PWM: 10 free places in the queue, one taken by the first request");
    pwm(h0, 18, 1000, 0);
    pwm(h0, 18, 100, 50);
    pwm(h0, 18, 100, 50);
    pwm(h0, 18, 100, 100);
    pwm(h0, 18, 100.5f, 90);

    note("frequency 0 stops a running PWM; with none running there is nothing to stop");
    pwm(h0, 18, 0, 0);
    pwm(h0, 18, 0, 50);
    pwm(h0, 18, 100, 40);
    pwm(h0, 18, 0, 0);

    note("PWM on an unclaimed line claims it as an output");
    pwm(h0, 5, 100, 75);
    claim_out(h0, 0, 5, 0);
    pwm(h0, 5, 0, 0);
    pwm(h0, 6, 0, 0);
    claim_in(h0b, 0, 6);

    note("PWM on the input claims it as an output too");
    pwm(h0, 16, 10000, 50);
    pwm(h0, 16, 0.1f, 50);
    pwm(h0, 16, 0, 0);

    note("frequency 0.1 to 10000 Hz, duty 0 to 100 %, checked before the handle");
    pwm(h0, 18, 0.05f, 50);
    pwm(h0, 18, 10001, 50);
    pwm(h0, 18, -1, 50);
    pwm(h0, 18, 100, -1);
    pwm(h0, 18, 100, 100.5f);
    pwm(99, 18, 0.05f, 50);
    pwm(99, 18, 100, 101);
    pwm(99, 18, 100, 50);
    pwm(-78, 18, 1000, 0);
    pwm(h0, 54, 100, 50);
    pwm(h0, -1, 100, 50);

    note("what a chip is: its lines and label; what a line is: its name and user");
    chip_info(h0);
    chip_info(h4);
    line_info(h0, 18);
    line_info(h0, 19);
    line_info(h0, 53);
    line_info(h0, 54);
    line_info(h0, -1);
    chip_info(99);
    chip_info(-78);
    line_info(99, 18);
    line_info(-78, 18);

    note("the Pi 5 path: the fan on chip 4");
    claim_out(h4, 0, 18, 0);
    pwm(h4, 18, 1000, 0);
    pwm(h4, 18, 100, 50);
    pwm(h4, 18, 0, 0);

    note("closing releases the lines; a closed handle is bad, its number is reused");
    chip_close(h0b);
    chip_close(h0b);
    int h0c = chip_open(0);
    claim_out(h0c, 0, 18, 0);
    chip_close(h0);
    claim_out(h0c, 0, 18, 0);
    gpio_read(h0c, 17);  // a released line falls back to its pull
    gpio_read(h0, 18);
    pwm(h0, 18, 100, 50);
    chip_close(h0c);
    chip_close(h4);
    chip_close(h4);
}

void i2c_table()
{
    note("I2C: bus 7 is absent; address and flags are checked first");
    i2c_open(7, 0x3C, 0);
    i2c_open(-1, 0x3C, 0);
    i2c_open(1, 0x80, 0);
    i2c_open(1, -1, 0);
    i2c_open(1, 0x3C, 1);
    i2c_open(7, 0x80, 1);

    note("the panel as the program drives it");
    int panel = i2c_open(1, 0x3C, 0);
    i2c_block(panel, 0x00, {'\xAE'}, 1);
    i2c_block(panel, 0x40, {'\x00'}, 1);
    i2c_block(panel, 0x40, std::vector<char>(32, '\x55'), 32);
    i2c_block(panel, -1, {'\xE3'}, 1);

    note("register 0 to 255 and 1 to 32 bytes, checked before the handle");
    i2c_block(panel, 0x100, {'\x00'}, 1);
    i2c_block(panel, 0x00, {'\x00'}, 0);
    i2c_block(panel, 0x00, std::vector<char>(33, '\x00'), 33);
    i2c_block(panel, 0x00, {'\x00'}, -1);
    i2c_block(99, 0x00, {'\xAE'}, 1);
    i2c_block(-29, 0x00, {'\xAE'}, 1);
    i2c_block(-29, 0x100, {'\xAE'}, 1);

    note("a GPIO handle is no I2C handle, nor the other way round");
    int chip = chip_open(0);
    i2c_block(chip, 0x00, {'\xAE'}, 1);
    gpio_read(panel, 18);
    chip_close(chip);

    note("an address where nobody answers opens, and every write fails");
    int nobody = i2c_open(1, 0x3D, 0);
    i2c_block(nobody, 0x00, {'\xAE'}, 1);
    i2c_block(nobody, 0x40, {'\x00'}, 1);
    i2c_close(nobody);
    i2c_close(nobody);
    i2c_block(nobody, 0x00, {'\xAE'}, 1);
    int again = i2c_open(1, 0x3C, 0);
    i2c_close(again);
    i2c_close(panel);
    i2c_close(-29);
}

void spi_serial_table()
{
    const std::vector<char> two = {'\x01', '\x02'};
    char rx[4] = {};
    note("SPI and serial: absent devices, bad arguments and bad handles");
    call<lgSpiOpen>(9, 0, 1000000, 0);
    call<lgSpiWrite>(99, two, 2);
    call<lgSpiWrite>(99, two, 0);
    call<lgSpiWrite>(99, two, 65537);
    call<lgSpiClose>(99);
    call<lgSerialOpen>("/dev/ofm-no-such-tty", 115200, 0);
    call<lgSerialOpen>("/dev/ttyS0", 12345, 0);
    call<lgSerialOpen>("/dev/ttyS0", 115200, 1);
    call<lgSerialWriteByte>(99, 65);
    call<lgSerialWriteByte>(99, 256);
    call<lgSerialWriteByte>(99, -1);
    call<lgSerialReadByte>(99);
    call<lgSerialWrite>(99, two, 2);
    call<lgSerialWrite>(99, two, 0);
    call<lgSerialRead>(99, Into{rx}, 4);
    call<lgSerialRead>(99, Into{rx}, 0);
    call<lgSerialClose>(99);
    call<lguSleep>(0.001);
}

// The clock's own figure depends on when the table runs, so what is
// printed is how it relates to the system's clock and to a sleep.
void clock_table()
{
    note("the wall clock: seconds since 1970, moved on by a sleep");
    called[ID<lguTime>]++;
    double before = lguTime();
    call<lguSleep>(0.1);
    called[ID<lguTime>]++;
    double after = lguTime();
    double system = static_cast<double>(time(nullptr));
    printf("lguTime() within a minute of time(): %s\n",
           before > system - 60 && before < system + 60 ? "yes" : "no");
    // At least the sleep (the simulated clock's sum may round a hair below
    // it), and well within a minute on a loaded guest.
    printf("lguTime() after lguSleep(0.1): 0.1 to 60 s later: %s\n",
           after - before > 0.0999 && after - before < 60 ? "yes" : "no");
}

}  // namespace

int main()
{
    gpio_table();
    i2c_table();
    spi_serial_table();
    clock_table();
    int missing = 0;
    for (int i = 0; i < CALLS; i++) {
        if (!called[i]) {
            fprintf(stderr, "the call table never calls %s\n", NAMES[i]);
            missing++;
        }
    }
    return missing ? 1 : 0;
}
