#include "fan.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "board_io.h"
#include "config.h"
#include "hwmon_fan.h"
#include "kernel_pwm.h"

// What drives the fan this run: the setting, or nothing when the pin is
// another's.
static FanDriver active = FanDriver::LGPIO;
// A hwmon device reads the fan's speed.
static bool speed_read = false;
static bool chip_found = true;
// The pin was another's at the start.
static bool pin_left = false;

static const int32_t GPIO_BUSY = -79;  // lgpio's LG_GPIO_BUSY

// The pin held by another, named by the line's consumer: a kernel fan
// driver where one has a hwmon device, else another program. The fan is
// left to it.
static void leave_the_pin(const struct FanSettings *f, const char *holder)
{
    char hwmon[16];
    if (hwmon_fan_find("", hwmon, sizeof hwmon))
        printf("GPIO %d is held by \"%s\", the kernel's fan driver (%s): set [fan] driver = "
               "kernel\n",
               f->pin, holder, hwmon);
    else
        printf("GPIO %d is held by \"%s\": set [fan] driver = none to leave the fan to it\n",
               f->pin, holder);
    active = FanDriver::NONE;
    pin_left = true;
}

static void start_lgpio(const struct FanSettings *f)
{
    // A pin the overlay gave to the PWM is no GPIO request the claim would
    // meet: taking it as a GPIO would end the kernel's PWM on it.
    char chip[NAME_MAX * 2 + 8], hwmon[16];
    if (kernel_pwm_routed(f->pin, chip, sizeof chip)) {
        bool kernel_fan = hwmon_fan_find("", hwmon, sizeof hwmon);
        printf("GPIO %d is routed to the PWM of %s: set [fan] driver = %s\n", f->pin, chip,
               kernel_fan ? "kernel" : "kernel-pwm");
        active = FanDriver::NONE;
        return;
    }
    lgpio_use_chip(f->chip);
    chip_found = Lgpio_export(f->pin) == 0;
    char holder[40];
    if (lgpio_claim_output(f->pin, holder, sizeof holder) == GPIO_BUSY) {
        leave_the_pin(f, holder);
        return;
    }
    LG_PWM(f->pin, 1000.0f, 0.0f);
}

// The kernel's fan: its hwmon device, by the name set or as the kernel's
// fan drivers name theirs.
static void start_kernel(const struct FanSettings *f)
{
    const char *name = strcmp(f->hwmon, "none") == 0 ? "" : f->hwmon;
    char found[16];
    if (!hwmon_fan_find(name, found, sizeof found)) {
        if (*name != '\0')
            printf("no hwmon device is named \"%s\": the kernel's fan is not shown\n", name);
        else
            printf("no kernel fan driver is loaded (no hwmon pwmfan or gpio_fan): add "
                   "\"dtoverlay=gpio-fan,gpiopin=%d\" to config.txt, or set [fan] driver = "
                   "none\n",
                   f->pin);
        return;
    }
    printf("kernel fan: %s\n", found);
    speed_read = hwmon_fan_rpm() >= 0;
}

// A tachometer of the fan driven here, only where the setting names it.
static void start_speed(const struct FanSettings *f)
{
    if (f->hwmon[0] == '\0' || strcmp(f->hwmon, "none") == 0)
        return;
    char found[16];
    if (!hwmon_fan_find(f->hwmon, found, sizeof found)) {
        printf("no hwmon device is named \"%s\": the fan's speed is not shown\n", f->hwmon);
        return;
    }
    speed_read = hwmon_fan_rpm() >= 0;
    if (!speed_read)
        printf("%s (\"%s\") reads no fan speed\n", found, f->hwmon);
}

bool fan_chip_found(void)
{
    return chip_found;
}

bool fan_driven(void)
{
    return active != FanDriver::NONE;
}

void fan_take_back(const struct FanSettings *f)
{
    char holder[40];
    if (!pin_left || lgpio_claim_output(f->pin, holder, sizeof holder) != 0)
        return;
    pin_left = false;
    active = FanDriver::LGPIO;
}

void fan_start(const struct FanSettings *f)
{
    active = f->driver;
    speed_read = false;
    chip_found = true;
    pin_left = false;
    switch (f->driver) {
    case FanDriver::LGPIO: start_lgpio(f); break;
    case FanDriver::KERNEL_PWM: kernel_pwm_start(f->pin, f->frequency); break;
    case FanDriver::KERNEL: start_kernel(f); return;
    case FanDriver::NONE: return;
    }
    if (active != FanDriver::NONE)
        start_speed(f);
}

// The speed line, and one line when the fan stops turning under a duty
// that turns it, one when it turns again.
static void show_speed(const struct FanSettings *f, uint32_t duty)
{
    if (!speed_read)
        return;
    int32_t rpm = hwmon_fan_rpm();
    printf("rpm:%d\n", rpm);
    switch (fan_stall_watch(f, duty, rpm)) {
    case FanStall::STALLED:
        printf("fan stalled: 0 rpm at %u %% for %u s\n", static_cast<unsigned>(duty),
               static_cast<unsigned>(FAN_STALL_SECONDS));
        break;
    case FanStall::TURNS_AGAIN: printf("fan turns again: %d rpm\n", rpm); break;
    case FanStall::SAME: break;
    }
}

void fan_step(const struct FanSettings *f, uint32_t curve)
{
    uint32_t duty = 0;
    switch (active) {
    case FanDriver::LGPIO:
        duty = fan_pin_duty(f, curve);
        printf("speed:%u %%\n", static_cast<unsigned>(duty));
        LG_PWM(f->pin, f->frequency, static_cast<float>(duty));
        break;
    case FanDriver::KERNEL_PWM:
        duty = fan_pin_duty(f, curve);
        printf("speed:%u %%\n", static_cast<unsigned>(duty));
        printf("pwm:%d\r\n", kernel_pwm_set(duty));
        break;
    case FanDriver::KERNEL: {
        // The kernel's duty, 0 to 255, as the percent nearest to it.
        int32_t pwm = hwmon_fan_pwm();
        if (pwm >= 0) {
            duty = static_cast<uint32_t>((pwm * 100 + 127) / 255);
            printf("speed:%u %%\n", static_cast<unsigned>(duty));
        }
        printf("pwm:%d\r\n", pwm);
        break;
    }
    case FanDriver::NONE: return;
    }
    show_speed(f, duty);
}
