/*
 * Picks one fan among the kernel's hwmon devices and reads its speed and duty from that device's
 * directory. A search matches candidates by their name file and keeps the winner's path in
 * fan_dir, with found_one telling whether that path is valid. The readers return -ENODEV until a
 * search has succeeded, and a failed search discards the fan found earlier.
 */
#include "hwmon_fan.h"

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sysfs_text.h"

static const char HWMON_CLASS[] = "/sys/class/hwmon";
static const char *const KERNEL_FAN_NAMES[] = {"pwmfan", "gpio_fan"};

static char fan_dir[sizeof HWMON_CLASS + NAME_MAX + 1];
static bool found_one = false;

// "hwmonN" with N decimal, into *number.
static bool hwmon_number(const char *name, long *number)
{
    if (strncmp(name, "hwmon", 5) != 0 || name[5] == '\0')
        return false;
    long n = 0;
    for (const char *p = name + 5; *p; p++) {
        // Testing n before the multiplication caps it at 99999999, which fits even a 32-bit long.
        if (*p < '0' || *p > '9' || n > 9999999)
            return false;
        n = n * 10 + (*p - '0');
    }
    *number = n;
    return true;
}

static bool name_fits(const char *entry, const char *want)
{
    char path[64 + NAME_MAX], name[64];
    snprintf(path, sizeof path, "%s/%s/name", HWMON_CLASS, entry);
    ssize_t n = sysfs_read(path, name, sizeof name);
    if (n <= 0)
        return false;
    // The kernel ends the name with a line feed, which would defeat strcmp.
    if (name[n - 1] == '\n')
        name[n - 1] = '\0';
    if (*want != '\0')
        return strcmp(name, want) == 0;
    for (const char *known : KERNEL_FAN_NAMES)
        if (strcmp(name, known) == 0)
            return true;
    return false;
}

bool hwmon_fan_find(const char *name, char *found, size_t size)
{
    found_one = false;
    DIR *d = opendir(HWMON_CLASS);
    if (d == nullptr)
        return false;
    long best = -1;
    char best_name[NAME_MAX + 1] = "";
    while (const struct dirent *e = readdir(d)) {
        long number;
        // readdir promises no order, so a later, lower number replaces the match: after hwmon5,
        // hwmon2 is still examined and hwmon7 is skipped unread.
        if (!hwmon_number(e->d_name, &number) || (best >= 0 && number > best))
            continue;
        if (!name_fits(e->d_name, name))
            continue;
        best = number;
        snprintf(best_name, sizeof best_name, "%s", e->d_name);
    }
    closedir(d);
    if (best < 0)
        return false;
    snprintf(fan_dir, sizeof fan_dir, "%s/%s", HWMON_CLASS, best_name);
    snprintf(found, size, "%s", best_name);
    found_one = true;
    return true;
}

static int32_t read_attribute(const char *attribute)
{
    if (!found_one)
        return -ENODEV;
    char path[sizeof fan_dir + 16];
    snprintf(path, sizeof path, "%s/%s", fan_dir, attribute);
    int64_t v = sysfs_read_number(path);
    // A larger value could turn negative in the cast and pass for an error; negative errnos go
    // through unchanged.
    if (v > INT32_MAX)
        v = INT32_MAX;
    return static_cast<int32_t>(v);
}

int32_t hwmon_fan_rpm(void)
{
    return read_attribute("fan1_input");
}

int32_t hwmon_fan_pwm(void)
{
    return read_attribute("pwm1");
}
