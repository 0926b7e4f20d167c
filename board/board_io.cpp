#include "board_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lgpio_api.h"

static int32_t Gpio_handle = 0;
int32_t I2C_handle = 0;
static int32_t SPI_handle = 0;
static int32_t UART_handle = 0;

static const int32_t I2C_BUS = 1;
static const int32_t PULL_UP = 32;  // lgpio's pull-up line flag

void delay(uint32_t ms)
{
    lguSleep(ms / 1000.0);
}

// 1: some line of /proc/cpuinfo names a Pi 5; 0: none does; -1: unreadable.
// The file is read directly rather than through a shell pipeline, so no
// program is looked up through PATH in a daemon that may run as root.
// Reading stops after CPUINFO_MAX bytes, so a file that never ends cannot
// hold start-up back; the choice is made on what was read. Non-blocking, so
// that a FIFO in its place is not waited on (as the thermal file).
static int32_t board_is_pi5(void)
{
    static const size_t CPUINFO_MAX = 1 << 20;
    static const char needle[] = "Pi 5";
    const size_t keep = sizeof(needle) - 2;  // tail carried across reads
    int fd = open("/proc/cpuinfo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[512 + sizeof(needle)];
    size_t held = 0;
    size_t total = 0;
    int32_t found = 0;
    while (total < CPUINFO_MAX) {
        size_t room = sizeof(buf) - held;
        if (room > CPUINFO_MAX - total)
            room = CPUINFO_MAX - total;
        ssize_t n = read(fd, buf + held, room);
        if (n < 0) {
            found = -1;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
        size_t len = held + static_cast<size_t>(n);
        if (memmem(buf, len, needle, sizeof(needle) - 1) != nullptr) {
            found = 1;
            break;
        }
        held = len < keep ? len : keep;
        memmove(buf, buf + len - held, held);
    }
    close(fd);
    return found;
}

int32_t Lgpio_export(void)
{
    int32_t pi5 = board_is_pi5();
    if (pi5 < 0) {
        printf("The Raspberry PI model is not determine!\n");
        return -1;
    }
    if (pi5) {
        Gpio_handle = lgGpiochipOpen(4);
        if (Gpio_handle < 0) {
            printf("gpiochip4 open failed\n");
            return -1;
        }
        printf("open pi 5 gpiochip\n");
        return 0;
    }
    Gpio_handle = lgGpiochipOpen(0);
    if (Gpio_handle < 0) {
        printf("gpiochip0 open failed\n");
        return -1;
    }
    printf("open pi gpiochip\n");
    return 0;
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

void LG_I2C_Init(uint8_t address)
{
    I2C_handle = lgI2cOpen(I2C_BUS, address, 0);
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
