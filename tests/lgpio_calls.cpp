// One fixed table of lgpio calls, printed one line per call with its
// result, so that the simulated board and the real lgpio can be compared
// line by line. It links whichever board the build links.
//
// The world it expects: GPIO chips 0 and 4 with 54 lines each, no chip 9;
// I2C bus 1 with a device answering only at 0x3C, no bus 7; no SPI device
// 9.0 and no serial port /dev/ofm-no-such-tty. Nothing in it depends on
// timing.
#include <cstdio>
#include <string>
#include <vector>

#include "lgpio_api.h"

namespace {

std::string bytes(const std::vector<char> &b)
{
    std::string s = "[";
    char hex[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(hex, sizeof hex, i ? " %02x" : "%02x", static_cast<unsigned char>(b[i]));
        s += hex;
    }
    return s + "]";
}

int show(const char *call, const std::string &args, int result)
{
    printf("%s(%s) = %d\n", call, args.c_str(), result);
    return result;
}

std::string list(std::initializer_list<long> v)
{
    std::string s;
    for (long x : v)
        s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s;
}

void note(const char *text)
{
    printf("# %s\n", text);
}

int chip_open(int dev)
{
    return show("lgGpiochipOpen", list({dev}), lgGpiochipOpen(dev));
}
int chip_close(int h)
{
    return show("lgGpiochipClose", list({h}), lgGpiochipClose(h));
}
int claim_out(int h, int flags, int gpio, int level)
{
    return show("lgGpioClaimOutput", list({h, flags, gpio, level}),
                lgGpioClaimOutput(h, flags, gpio, level));
}
int claim_in(int h, int flags, int gpio)
{
    return show("lgGpioClaimInput", list({h, flags, gpio}), lgGpioClaimInput(h, flags, gpio));
}
int gpio_read(int h, int gpio)
{
    return show("lgGpioRead", list({h, gpio}), lgGpioRead(h, gpio));
}
int gpio_write(int h, int gpio, int level)
{
    return show("lgGpioWrite", list({h, gpio, level}), lgGpioWrite(h, gpio, level));
}
int pwm(int h, int gpio, float frequency, float duty, int offset = 0, int cycles = 0)
{
    char args[128];
    snprintf(args, sizeof args, "%d, %d, %g, %g, %d, %d", h, gpio, double(frequency), double(duty),
             offset, cycles);
    return show("lgTxPwm", args, lgTxPwm(h, gpio, frequency, duty, offset, cycles));
}
int i2c_open(int bus, int addr, int flags)
{
    return show("lgI2cOpen", list({bus, addr, flags}), lgI2cOpen(bus, addr, flags));
}
int i2c_close(int h)
{
    return show("lgI2cClose", list({h}), lgI2cClose(h));
}
int i2c_block(int h, int reg, const std::vector<char> &data, int count)
{
    return show("lgI2cWriteI2CBlockData",
                list({h, reg}) + ", " + bytes(data) + ", " + std::to_string(count),
                lgI2cWriteI2CBlockData(h, reg, data.data(), count));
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
    show("lgSpiOpen", "9, 0, 1000000, 0", lgSpiOpen(9, 0, 1000000, 0));
    show("lgSpiWrite", "99, [01 02], 2", lgSpiWrite(99, two.data(), 2));
    show("lgSpiWrite", "99, [01 02], 0", lgSpiWrite(99, two.data(), 0));
    show("lgSpiWrite", "99, [01 02], 65537", lgSpiWrite(99, two.data(), 65537));
    show("lgSpiClose", "99", lgSpiClose(99));
    show("lgSerialOpen", "\"/dev/ofm-no-such-tty\", 115200, 0",
         lgSerialOpen("/dev/ofm-no-such-tty", 115200, 0));
    show("lgSerialOpen", "\"/dev/ttyS0\", 12345, 0", lgSerialOpen("/dev/ttyS0", 12345, 0));
    show("lgSerialOpen", "\"/dev/ttyS0\", 115200, 1", lgSerialOpen("/dev/ttyS0", 115200, 1));
    show("lgSerialWriteByte", "99, 65", lgSerialWriteByte(99, 65));
    show("lgSerialWriteByte", "99, 256", lgSerialWriteByte(99, 256));
    show("lgSerialWriteByte", "99, -1", lgSerialWriteByte(99, -1));
    show("lgSerialReadByte", "99", lgSerialReadByte(99));
    show("lgSerialWrite", "99, [01 02], 2", lgSerialWrite(99, two.data(), 2));
    show("lgSerialWrite", "99, [01 02], 0", lgSerialWrite(99, two.data(), 0));
    show("lgSerialRead", "99, 4", lgSerialRead(99, rx, 4));
    show("lgSerialRead", "99, 0", lgSerialRead(99, rx, 0));
    show("lgSerialClose", "99", lgSerialClose(99));
    lguSleep(0.001);
    printf("lguSleep(0.001)\n");
}

}  // namespace

int main()
{
    gpio_table();
    i2c_table();
    spi_serial_table();
    return 0;
}
