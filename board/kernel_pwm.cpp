#include "kernel_pwm.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysfs_text.h"

static const char PWM_CLASS[] = "/sys/class/pwm";
static const char DT_BASE[] = "/sys/firmware/devicetree/base";

// A header pin of a PWM block: its channel, the BCM pin function that
// routes it there (the overlay's func=, which RP1's pin controller
// translates) and RP1's own name for that function.
struct PwmPin {
    int32_t pin;
    uint32_t channel;
    uint32_t bcm_function;  // 4: ALT0, 2: ALT5
};
struct PwmBlock {
    const char *compatible;
    const char *function;  // RP1's own pinctrl function, else nullptr
    PwmPin pins[4];
};
// BCM283x and BCM2711's PWM0 (PWM1 of the BCM2711 reaches no header pin);
// RP1's PWM0 on the Pi 5, 500 and CM5.
static const PwmBlock BLOCKS[] = {
    {"brcm,bcm2835-pwm", nullptr, {{12, 0, 4}, {13, 1, 4}, {18, 0, 2}, {19, 1, 2}}},
    {"raspberrypi,rp1-pwm", "pwm0", {{12, 0, 4}, {13, 1, 4}, {18, 2, 2}, {19, 3, 2}}},
};

// The started channel's directory, its period and the duty last asked.
static char channel_dir[sizeof PWM_CLASS + NAME_MAX + 16];
static uint64_t period_ns = 0;
static bool started = false;

// Whether the NUL-separated list of the n bytes at list holds word.
static bool list_has(const char *list, size_t n, const char *word)
{
    size_t len = strlen(word);
    for (size_t i = 0; i < n;) {
        size_t item = strnlen(list + i, n - i);
        if (item == len && memcmp(list + i, word, len) == 0)
            return true;
        i += item + 1;
    }
    return false;
}

static uint32_t be32(const char *p)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

// Looks under dir (a path in a buffer of PATH_MAX) for the node whose
// phandle is `want`; dir then holds its path. The tree is a few hundred
// nodes deep at most a dozen.
static bool find_phandle(char *dir, uint32_t want, int depth)
{
    size_t len = strlen(dir);
    char value[8];
    if (len + 9 < PATH_MAX) {
        memcpy(dir + len, "/phandle", 9);
        ssize_t n = sysfs_read(dir, value, sizeof value);
        dir[len] = '\0';
        if (n == 4 && be32(value) == want)
            return true;
    }
    if (depth == 0)
        return false;
    DIR *d = opendir(dir);
    if (d == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        if (e->d_name[0] == '.' || e->d_type != DT_DIR)
            continue;
        size_t name = strlen(e->d_name);
        if (len + 1 + name >= PATH_MAX)
            continue;
        dir[len] = '/';
        memcpy(dir + len + 1, e->d_name, name + 1);
        found = find_phandle(dir, want, depth - 1);
        if (!found)
            dir[len] = '\0';
    }
    closedir(d);
    return found;
}

// Whether the pin group at `group` routes the pin to the block: the
// overlay's brcm,pins with brcm,function (one for all, or one per pin), or
// RP1's own pins ("gpio18") with its function.
static bool group_routes(char *group, const PwmBlock &b, const PwmPin &p)
{
    size_t len = strlen(group);
    char pins[256], functions[256];
    if (len + 16 >= PATH_MAX)
        return false;
    memcpy(group + len, "/brcm,pins", 11);
    ssize_t np = sysfs_read(group, pins, sizeof pins);
    memcpy(group + len, "/brcm,function", 15);
    ssize_t nf = sysfs_read(group, functions, sizeof functions);
    bool routed = false;
    if (np > 0 && nf > 0 && np % 4 == 0 && nf % 4 == 0)
        for (ssize_t i = 0; i < np / 4; i++) {
            ssize_t f = nf == 4 ? 0 : i;
            if (be32(pins + 4 * i) == uint32_t(p.pin) && f < nf / 4 &&
                be32(functions + 4 * f) == p.bcm_function)
                routed = true;
        }
    if (!routed && b.function != nullptr) {
        memcpy(group + len, "/pins", 6);
        np = sysfs_read(group, pins, sizeof pins);
        memcpy(group + len, "/function", 10);
        nf = sysfs_read(group, functions, sizeof functions);
        char name[16];
        snprintf(name, sizeof name, "gpio%d", p.pin);
        routed = np > 0 && nf > 0 && list_has(pins, size_t(np), name) &&
                 list_has(functions, size_t(nf), b.function);
    }
    group[len] = '\0';
    return routed;
}

// Whether the node's default pin state (pinctrl-0) routes the pin to it.
static bool node_routes(const char *node, const PwmBlock &b, const PwmPin &p)
{
    char path[PATH_MAX + 16];
    char handles[64];
    snprintf(path, sizeof path, "%s/pinctrl-0", node);
    ssize_t n = sysfs_read(path, handles, sizeof handles);
    for (ssize_t i = 0; n > 0 && i + 4 <= n; i += 4) {
        char group[PATH_MAX];
        snprintf(group, sizeof group, "%s", DT_BASE);
        if (find_phandle(group, be32(handles + i), 16) && group_routes(group, b, p))
            return true;
    }
    return false;
}

// What one pwmchip is: its block and pin, where it has the pin, and
// whether the device tree routes the pin to it.
struct ChipFound {
    char name[NAME_MAX + 1];
    char device[NAME_MAX + 1];
    const PwmPin *pin = nullptr;
    bool routed = false;
};

static bool look_at(const char *chip, int32_t pin, ChipFound *out)
{
    char path[PATH_MAX + 16], node[PATH_MAX], device[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s/device", PWM_CLASS, chip);
    if (realpath(path, device) == nullptr)
        return false;
    snprintf(path, sizeof path, "%s/%s/device/of_node", PWM_CLASS, chip);
    if (realpath(path, node) == nullptr)
        return false;
    char compatible[256];
    snprintf(path, sizeof path, "%s/compatible", node);
    ssize_t n = sysfs_read(path, compatible, sizeof compatible);
    if (n <= 0)
        return false;
    for (const PwmBlock &b : BLOCKS) {
        if (!list_has(compatible, size_t(n), b.compatible))
            continue;
        for (const PwmPin &p : b.pins) {
            if (p.pin != pin)
                continue;
            snprintf(out->name, sizeof out->name, "%s", chip);
            snprintf(out->device, sizeof out->device, "%s", strrchr(device, '/') + 1);
            out->pin = &p;
            out->routed = node_routes(node, b, p);
            return true;
        }
    }
    return false;
}

// The chip whose block routes the pin, else the first with the pin at all.
static bool find_chip(int32_t pin, ChipFound *out)
{
    DIR *d = opendir(PWM_CLASS);
    if (d == nullptr)
        return false;
    bool any = false;
    while (const struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "pwmchip", 7) != 0)
            continue;
        ChipFound c;
        if (!look_at(e->d_name, pin, &c))
            continue;
        if (!any || (c.routed && !out->routed))
            *out = c;
        any = true;
        if (c.routed)
            break;
    }
    closedir(d);
    return any;
}

bool kernel_pwm_routed(int32_t pin, char *chip, size_t size)
{
    ChipFound c;
    if (!find_chip(pin, &c) || !c.routed)
        return false;
    snprintf(chip, size, "%s (%s)", c.name, c.device);
    return true;
}

size_t kernel_pwm_plan(const PwmState *now, uint64_t period, uint64_t duty, PwmWrite *out)
{
    size_t n = 0;
    bool enabled = now->enabled;
    if (now->inversed) {
        if (enabled)
            out[n++] = {"enable", 0};
        enabled = false;
        out[n++] = {"polarity", 0};
    }
    // While enabled every step must keep duty <= period: the period first
    // when it still covers the old duty, else the duty first.
    if (enabled && period < now->duty) {
        out[n++] = {"duty_cycle", duty};
        out[n++] = {"period", period};
    } else {
        out[n++] = {"period", period};
        out[n++] = {"duty_cycle", duty};
    }
    if (!enabled)
        out[n++] = {"enable", 1};
    return n;
}

static int32_t write_number(const char *file, uint64_t value)
{
    char path[sizeof channel_dir + 16], text[24];
    snprintf(path, sizeof path, "%s/%s", channel_dir, file);
    if (strcmp(file, "polarity") == 0)
        snprintf(text, sizeof text, "normal\n");
    else
        snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(value));
    return sysfs_write(path, text);
}

// The channel's files exist as soon as the export returns; udev may take a
// moment longer to make them writable for the service's group.
static bool wait_for_channel(void)
{
    char path[sizeof channel_dir + 16];
    snprintf(path, sizeof path, "%s/enable", channel_dir);
    const struct timespec pause = {0, 20000000L};
    for (int i = 0; i < 250; i++) {
        if (access(path, W_OK) == 0)
            return true;
        nanosleep(&pause, nullptr);
    }
    return access(path, F_OK) == 0;
}

int32_t kernel_pwm_start(int32_t pin, float frequency)
{
    const PwmPin *known = nullptr;
    for (const PwmPin &p : BLOCKS[0].pins)
        if (p.pin == pin)
            known = &p;
    if (known == nullptr) {
        printf("GPIO %d has no hardware PWM channel: driver = kernel-pwm needs GPIO 12, 13, 18 "
               "or 19\n",
               pin);
        return -1;
    }
    ChipFound c;
    if (!find_chip(pin, &c) || !c.routed) {
        printf("no PWM channel is routed to GPIO %d: add \"dtoverlay=pwm,pin=%d,func=%u\" to "
               "config.txt and reboot\n",
               pin, pin, known->bcm_function);
        return -1;
    }
    snprintf(channel_dir, sizeof channel_dir, "%s/%s/pwm%u", PWM_CLASS, c.name, c.pin->channel);
    char path[sizeof channel_dir + 16], text[16];
    snprintf(path, sizeof path, "%s/%s/export", PWM_CLASS, c.name);
    snprintf(text, sizeof text, "%u\n", c.pin->channel);
    // EBUSY with the channel's directory there: exported already, by an
    // earlier run. Without it, a kernel driver holds the channel.
    int32_t exported = sysfs_write(path, text);
    struct stat st;
    if (exported == -EBUSY && stat(channel_dir, &st) != 0) {
        printf("%s channel %u (%s) is held by a kernel driver: set [fan] driver = kernel\n", c.name,
               c.pin->channel, c.device);
        return -1;
    }
    if (exported < 0 && exported != -EBUSY) {
        printf("%s channel %u (%s): export failed (%s)\n", c.name, c.pin->channel, c.device,
               strerror(-exported));
        return -1;
    }
    if (!wait_for_channel()) {
        printf("%s channel %u (%s): no pwm%u after the export\n", c.name, c.pin->channel, c.device,
               c.pin->channel);
        return -1;
    }
    PwmState now = {};
    snprintf(path, sizeof path, "%s/period", channel_dir);
    int64_t v = sysfs_read_number(path);
    now.period = v > 0 ? uint64_t(v) : 0;
    snprintf(path, sizeof path, "%s/duty_cycle", channel_dir);
    v = sysfs_read_number(path);
    now.duty = v > 0 ? uint64_t(v) : 0;
    snprintf(path, sizeof path, "%s/enable", channel_dir);
    now.enabled = sysfs_read_number(path) == 1;
    char polarity[16];
    snprintf(path, sizeof path, "%s/polarity", channel_dir);
    now.inversed =
        sysfs_read(path, polarity, sizeof polarity) > 0 && strncmp(polarity, "inversed", 8) == 0;
    period_ns = static_cast<uint64_t>(llround(1e9 / double(frequency)));
    PwmWrite plan[PWM_PLAN_MAX];
    size_t steps = kernel_pwm_plan(&now, period_ns, 0, plan);
    for (size_t i = 0; i < steps; i++) {
        int32_t result = write_number(plan[i].file, plan[i].value);
        if (result < 0) {
            printf("%s channel %u (%s): %s refused (%s)\n", c.name, c.pin->channel, c.device,
                   plan[i].file, strerror(-result));
            return -1;
        }
    }
    started = true;
    printf("kernel PWM: %s channel %u (%s) on GPIO %d, period %llu ns\n", c.name, c.pin->channel,
           c.device, pin, static_cast<unsigned long long>(period_ns));
    return 0;
}

int32_t kernel_pwm_set(uint32_t duty)
{
    if (!started)
        return -ENODEV;
    if (duty > 100)
        duty = 100;
    return write_number("duty_cycle", period_ns * duty / 100);
}
