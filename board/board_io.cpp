#include "board_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lgpio_api.h"

static int32_t Gpio_handle = 0;
int32_t I2C_handle = 0;
static int32_t SPI_handle = 0;
static int32_t UART_handle = 0;

// The panel's bus: 1 unless the settings name another.
static int32_t i2c_bus = 1;
static const int32_t PULL_UP = 32;  // lgpio's pull-up line flag

void delay(uint32_t ms)
{
    lguSleep(ms / 1000.0);
}

// What /proc/cpuinfo names: MODEL_PI where a line names a Raspberry Pi,
// MODEL_PI5 where one names a Pi 5; -1: unreadable before a Pi 5 was seen.
// The file is read directly rather than through a shell pipeline, so no
// program is looked up through PATH in a daemon that may run as root.
// Reading stops after cpuinfo_max bytes, so a file that never ends cannot
// hold start-up back; the choice is made on what was read. Non-blocking, so
// that a FIFO in its place is not waited on (as the thermal file).
static const int32_t MODEL_PI = 1;
static const int32_t MODEL_PI5 = 2;

static int32_t board_model(void)
{
    static const size_t cpuinfo_max = 1 << 20;
    static const size_t read_size = 512;
    static const char pi_name[] = "Raspberry Pi";
    static const char pi5_name[] = "Pi 5";
    // The tail carried across reads, so that a name split by them is seen.
    const size_t keep = sizeof(pi_name) - 2;
    int fd = open("/proc/cpuinfo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[read_size + sizeof(pi_name)];
    size_t held = 0;
    size_t total = 0;
    int32_t found = 0;
    while (total < cpuinfo_max && found != (MODEL_PI | MODEL_PI5)) {
        size_t room = read_size;
        if (room > cpuinfo_max - total)
            room = cpuinfo_max - total;
        ssize_t n = read(fd, buf + held, room);
        if (n < 0) {
            if ((found & MODEL_PI5) == 0)
                found = -1;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
        size_t len = held + static_cast<size_t>(n);
        if (memmem(buf, len, pi_name, sizeof(pi_name) - 1) != nullptr)
            found |= MODEL_PI;
        if (memmem(buf, len, pi5_name, sizeof(pi5_name) - 1) != nullptr)
            found |= MODEL_PI5;
        held = len < keep ? len : keep;
        memmove(buf, buf + len - held, held);
    }
    close(fd);
    return found;
}

// -1: choose the chip by what it is; else the chip to open, as set.
static int32_t forced_chip = -1;

void lgpio_use_chip(int32_t chip)
{
    forced_chip = chip;
}

// What a GPIO chip is for the fan's pin.
enum class ChipKind {
    HEADER,   // the 40-pin header's: a known label, or the pin's line named GPIO<pin>
    SHORT,    // labelled as the header's but without the pin's line
    OTHER,    // a Raspberry Pi's chip that is not the header's
    UNKNOWN,  // nothing tells: a PC's, a simulated one, an expander
};

// The header's chip on Pi 5, 500 and CM5; Pi 4, 400 and CM4; the others.
static const char *const HEADER_LABELS[] = {"pinctrl-rp1", "pinctrl-bcm2711", "pinctrl-bcm2835"};
// The Raspberry Pi chips that are never the header's: the BCM2712's own
// (one per block, gpio-brcmstb@ADDRESS) and the firmware's expanders.
static const char *const OTHER_LABEL_PREFIXES[] = {"gpio-brcmstb@", "raspberrypi-exp-gpio",
                                                   "brcmvirt-gpio"};

// The chip's label and line count, kept for the start line that names them.
struct ChipSeen {
    int32_t number;
    bool opened;
    int32_t result;  // of the open when it failed, else of the chip query
    ChipKind kind;
    lgChipInfo_t info;
};

// A text from lgpio's fixed fields, as a console line may show it: to the
// field's end at most, control bytes as '?'.
static void printable(char *out, const char *in, size_t size)
{
    size_t i = 0;
    for (; i < size && in[i]; i++)
        out[i] = (static_cast<unsigned char>(in[i]) < 0x20 || in[i] == 0x7f) ? '?' : in[i];
    out[i] = 0;
}

// Asks what the open chip is; the line query only where the label does
// not tell. The line's name is kept in `line` for the start line. A chip
// that a label places among the Pi's others is never the header's, whatever
// its lines are named.
static ChipKind chip_kind(int32_t handle, int32_t pin, ChipSeen *seen, lgLineInfo_t *line)
{
    memset(&seen->info, 0, sizeof seen->info);
    memset(line, 0, sizeof *line);
    seen->kind = ChipKind::UNKNOWN;
    seen->result = lgGpioGetChipInfo(handle, &seen->info);
    if (seen->result < 0)
        return seen->kind;
    const char *label = seen->info.label;
    size_t label_len = strnlen(label, sizeof seen->info.label);
    const bool has_pin = pin >= 0 && static_cast<uint32_t>(pin) < seen->info.lines;
    for (const char *known : HEADER_LABELS)
        if (label_len == strlen(known) && memcmp(label, known, label_len) == 0)
            return seen->kind = has_pin ? ChipKind::HEADER : ChipKind::SHORT;
    for (const char *prefix : OTHER_LABEL_PREFIXES)
        if (strncmp(label, prefix, strlen(prefix)) == 0)
            return seen->kind = ChipKind::OTHER;
    if (has_pin && lgGpioGetLineInfo(handle, pin, line) == 0) {
        char want[16];
        snprintf(want, sizeof want, "GPIO%d", pin);
        if (strncmp(line->name, want, sizeof line->name) == 0)
            seen->kind = ChipKind::HEADER;
    }
    return seen->kind;
}

// "gpiochipN" with N decimal digits only, into *number.
static bool chip_name_number(const char *name, int32_t *number)
{
    if (strncmp(name, "gpiochip", 8) != 0 || name[8] == 0)
        return false;
    int64_t n = 0;
    for (const char *p = name + 8; *p; p++) {
        if (*p < '0' || *p > '9' || n > INT32_MAX / 10)
            return false;
        n = n * 10 + (*p - '0');
    }
    if (n > INT32_MAX)
        return false;
    *number = static_cast<int32_t>(n);
    return true;
}

// The chip a /dev entry stands for: a link (udev's gpiochip4 on
// Raspberry Pi OS) counts as the chip it points to. -1: none.
static int32_t chip_behind(const char *entry)
{
    char path[64 + NAME_MAX];
    char real[PATH_MAX];
    snprintf(path, sizeof path, "/dev/%s", entry);
    if (realpath(path, real) == nullptr)
        return -1;
    const char *base = strrchr(real, '/');
    int32_t number;
    if (strncmp(real, "/dev/", 5) != 0 || !chip_name_number(base + 1, &number))
        return -1;
    return number;
}

// The lowest chip in /dev above `after`; -1: none. Each is found by a walk
// of its own, so that as many chips as the kernel has are asked, lowest
// first, with nothing kept between the walks.
static int32_t chip_after(int32_t after)
{
    DIR *dir = opendir("/dev");
    if (dir == nullptr)
        return -1;
    int32_t lowest = -1;
    while (const struct dirent *e = readdir(dir)) {
        int32_t named;
        if (!chip_name_number(e->d_name, &named))
            continue;
        int32_t number = chip_behind(e->d_name);
        if (number > after && (lowest < 0 || number < lowest))
            lowest = number;
    }
    closedir(dir);
    return lowest;
}

// "gpiochip0 [pinctrl-rp1] (54 lines)", or the open's failure.
static void describe(char *out, size_t size, const ChipSeen &c, int32_t pin)
{
    if (c.result < 0) {
        snprintf(out, size, "gpiochip%d (%s failed: %d)", c.number, c.opened ? "query" : "open",
                 c.result);
        return;
    }
    char label[sizeof c.info.label + 1];
    printable(label, c.info.label, sizeof c.info.label);
    if (c.kind == ChipKind::SHORT)
        snprintf(out, size, "gpiochip%d [%s] (%u lines, no line %d)", c.number, label,
                 unsigned(c.info.lines), pin);
    else
        snprintf(out, size, "gpiochip%d [%s] (%u lines)", c.number, label, unsigned(c.info.lines));
}

// The chips asked, for the line that says none is the header's; what does
// not fit is cut at a whole chip.
static char chips_asked[4096];
static size_t chips_asked_used = 0;
static bool chips_asked_cut = false;

static void note_asked(const ChipSeen &c, int32_t pin)
{
    char one[96];
    describe(one, sizeof one, c, pin);
    const size_t room = sizeof chips_asked - 8;  // for ", ..."
    int n = snprintf(chips_asked + chips_asked_used, room - chips_asked_used, "%s%s",
                     chips_asked_used ? ", " : "", one);
    if (chips_asked_cut || n < 0 || size_t(n) >= room - chips_asked_used) {
        chips_asked[chips_asked_used] = 0;
        chips_asked_cut = true;
        return;
    }
    chips_asked_used += size_t(n);
}

// Looks through the other chips for the header's, opening each only for
// the query. The header's stays open (its handle returned, *found filled);
// -1: none.
static int32_t find_header(int32_t pin, int32_t skip, ChipSeen *found, lgLineInfo_t *line)
{
    for (int32_t number = chip_after(-1); number >= 0; number = chip_after(number)) {
        if (number == skip)
            continue;
        ChipSeen &c = *found;
        c.number = number;
        c.kind = ChipKind::UNKNOWN;
        memset(&c.info, 0, sizeof c.info);
        int32_t handle = lgGpiochipOpen(c.number);
        c.opened = handle >= 0;
        if (handle < 0) {
            c.result = handle;
            note_asked(c, pin);
            continue;
        }
        if (chip_kind(handle, pin, &c, line) == ChipKind::HEADER)
            return handle;
        note_asked(c, pin);
        lgGpiochipClose(handle);
    }
    return -1;
}

// Where the chip that the board model names is not the header's, the
// header's chip is looked for by what it is, so that the fan is driven on
// every kernel's numbering, and never a line of another chip. On a board
// that names itself a Raspberry Pi, a chip that says nothing (an I2C
// expander) is not the header's; elsewhere the model's chip is kept then.
int32_t Lgpio_export(int32_t pin)
{
    if (forced_chip >= 0) {
        Gpio_handle = lgGpiochipOpen(forced_chip);
        if (Gpio_handle < 0) {
            printf("gpiochip%d open failed\n", forced_chip);
            return -1;
        }
        printf("open gpiochip%d\n", forced_chip);
        return 0;
    }
    const int32_t model = board_model();
    if (model < 0)
        printf("The Raspberry PI model is not determine!\n");
    const bool pi5 = model > 0 && (model & MODEL_PI5) != 0;
    const bool pi = model > 0 && (model & MODEL_PI) != 0;
    const int32_t expected = pi5 ? 4 : 0;
    chips_asked_used = 0;
    chips_asked_cut = false;
    chips_asked[0] = 0;
    ChipSeen c;
    lgLineInfo_t line;
    bool model_opened = false;
    int32_t skip = -1;
    if (model >= 0) {
        Gpio_handle = lgGpiochipOpen(expected);
        if (Gpio_handle >= 0) {
            model_opened = true;
            c.number = expected;
            c.opened = true;
            ChipKind kind = chip_kind(Gpio_handle, pin, &c, &line);
            if (kind == ChipKind::HEADER || (kind == ChipKind::UNKNOWN && !pi)) {
                printf(pi5 ? "open pi 5 gpiochip\n" : "open pi gpiochip\n");
                return 0;
            }
            note_asked(c, pin);
            // The link's own number would be the same chip again.
            char entry[24];
            snprintf(entry, sizeof entry, "gpiochip%d", expected);
            skip = chip_behind(entry);
            if (skip < 0)
                skip = expected;
            lgGpiochipClose(Gpio_handle);
            Gpio_handle = -1;
        }
    }
    int32_t handle = find_header(pin, skip, &c, &line);
    if (handle >= 0) {
        Gpio_handle = handle;
        char label[sizeof c.info.label + 1], name[sizeof line.name + 1];
        printable(label, c.info.label, sizeof c.info.label);
        printable(name, line.name, sizeof line.name);
        printf("open gpiochip%d [%s] (%u lines), line %d%s%s%s\n", c.number, label,
               unsigned(c.info.lines), pin, *name ? " \"" : "", name, *name ? "\"" : "");
        return 0;
    }
    if (model < 0)
        return -1;
    // None is the header's: one line names what there is, then the open
    // of the board model's chip fails with its own line.
    printf("no GPIO chip is the header's: %s%s\n", chips_asked_used ? chips_asked : "none found",
           chips_asked_cut ? ", ..." : "");
    if (!model_opened)
        printf("gpiochip%d open failed\n", expected);
    return -1;
}

// Mode 1 is an output starting low, mode 0 an input with the pull-up on;
// any other mode claims nothing rather than guess. The result is 0 even when
// the claim fails: the PWM's result, printed every cycle, is what reports it.
int32_t Lgpio_set_pinmode(int32_t pin, int32_t mode)
{
    if (mode == 1)
        lgGpioClaimOutput(Gpio_handle, 0, pin, 0);
    else if (mode == 0)
        lgGpioClaimInput(Gpio_handle, PULL_UP, pin);
    return 0;
}

int32_t lgpio_claim_output(int32_t pin, char *holder, size_t size)
{
    static const int32_t gpio_busy = -79;  // lgpio's LG_GPIO_BUSY
    holder[0] = '\0';
    int32_t result = lgGpioClaimOutput(Gpio_handle, 0, pin, 0);
    lgLineInfo_t line;
    memset(&line, 0, sizeof line);
    if (result == gpio_busy && lgGpioGetLineInfo(Gpio_handle, pin, &line) == 0) {
        char user[sizeof line.user + 1];
        printable(user, line.user, sizeof line.user);
        snprintf(holder, size, "%s", user);
    }
    return result;
}

uint8_t Lgpio_read_pin(int32_t pin)
{
    return static_cast<uint8_t>(lgGpioRead(Gpio_handle, pin));
}

void Lgpio_write_pin(int32_t pin, int32_t level)
{
    lgGpioWrite(Gpio_handle, pin, level);
}

void LG_PWM(int32_t pin, float frequency, float duty)
{
    int result = lgTxPwm(Gpio_handle, pin, frequency, duty, 0, 0);
    printf("pwm:%d\r\n", result);
}

void lg_i2c_use_bus(int32_t bus)
{
    i2c_bus = bus;
}

// Says which adapter the bus's device node is where the bus is likely the
// wrong one: a multiplexer's channel, or a bus 1 that is not one of the
// SoC's own controllers. On a Pi 4 with a multiplexer on BSC0 and no i2c
// aliases, i2c-1 can be one of its channels, and the panel then gets
// nothing while every write looks fine. Another bus that the file names
// (an i2c-gpio one, say) is taken as meant. No other bus is guessed; the
// line only names what the kernel says.
static void say_foreign_adapter(void)
{
    char path[64];
    snprintf(path, sizeof path, "/sys/class/i2c-dev/i2c-%d/name", int(i2c_bus));
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char name[64];
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n <= 0)
        return;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && (name[len - 1] == '\n' || name[len - 1] == ' '))
        len--;
    name[len] = 0;
    // BCM2835's BSC driver names each "bcm2835 (i2c@...)"; the Pi 5's own
    // controllers are RP1's DesignWare ones.
    static const char bsc[] = "bcm2835 (";
    static const char designware[] = "Synopsys DesignWare I2C adapter";
    // The I2C core names each channel "i2c-N-mux (chan_id M)".
    static const char channel[] = "-mux (chan_id ";
    if (len == 0)
        return;
    if (strstr(name, channel) == nullptr &&
        (i2c_bus != 1 || strncmp(name, bsc, sizeof bsc - 1) == 0 || strcmp(name, designware) == 0))
        return;
    for (size_t i = 0; i < len; i++)
        if (name[i] < ' ' || name[i] > '~')
            name[i] = '?';
    printf("/dev/i2c-%d is \"%s\", not a BCM2835 BSC controller\n", int(i2c_bus), name);
}

void LG_I2C_Init(uint8_t address)
{
    say_foreign_adapter();
    I2C_handle = lgI2cOpen(i2c_bus, address, 0);
}

void LG_SPI_Init(int32_t device, int32_t channel, int32_t speed)
{
    SPI_handle = lgSpiOpen(device, channel, speed, 0);
}

void LG_SPI_writebyte(uint8_t byte)
{
    char one = static_cast<char>(byte);
    lgSpiWrite(SPI_handle, &one, 1);
}

void LG_SPI_write_bytes(const uint8_t *buffer, int32_t count)
{
    lgSpiWrite(SPI_handle, reinterpret_cast<const char *>(buffer), count);
}

void LG_UART_Init(const char *device, int32_t baud)
{
    UART_handle = lgSerialOpen(device, baud, 0);
}

void LG_UART_writebyte(uint8_t byte)
{
    lgSerialWriteByte(UART_handle, byte);
}

int32_t LG_UART_readbyte(void)
{
    return lgSerialReadByte(UART_handle);
}

void LG_UART_writebytes(const uint8_t *buffer, int32_t count)
{
    lgSerialWrite(UART_handle, reinterpret_cast<const char *>(buffer), count);
}

void LG_UART_readbytes(uint8_t *buffer, int32_t count)
{
    lgSerialRead(UART_handle, reinterpret_cast<char *>(buffer), count);
}
