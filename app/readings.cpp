// The readings: the thermal zone's file and the interface list, each read
// afresh every cycle and released within it.
#include "readings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config.h"

char temp_str[TEXT_BUFFER_SIZE];
char eth0_ip[TEXT_BUFFER_SIZE];
char wlan0_ip[TEXT_BUFFER_SIZE];

static const char TEMP_PATH[] = "/sys/class/thermal/thermal_zone0/temp";

// Shown when no reading came; the cycle then runs the fan full, whatever
// the curve.
static const float TEMP_UNKNOWN = 100.0f;

// White space as the C locale's isspace has it.
static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal millidegrees in the n bytes at s: leading white space, one sign,
// digits up to the first other byte; values beyond 32 bits saturate. False
// when no digit follows the white space and sign: such text is no temperature.
static bool parse_millidegrees(const char *s, size_t n, int32_t *out)
{
    size_t i = 0;
    while (i < n && is_space(s[i]))
        i++;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        i++;
    }
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    if (!(i < n && s[i] >= '0' && s[i] <= '9'))
        return false;
    int64_t value = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
        value = value * 10 + (s[i] - '0');
        if (value > limit)
            value = limit;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

static bool temp_known = false;

bool temp_was_read(void)
{
    return temp_known;
}

float temp_from_reading(const char *bytes, size_t n, char *temp)
{
    float value = TEMP_UNKNOWN;
    int32_t milli = 0;
    temp_known = parse_millidegrees(bytes, n, &milli);
    if (temp_known)
        value = static_cast<float>(milli / 1000.0);
    // At most 11 characters, so the text always fits and the console line
    // can carry it as it stands rather than format the value again.
    snprintf(temp, TEXT_BUFFER_SIZE, "%.2lf", static_cast<double>(value));
    return value;
}

float Get_cpu_temp(char *temp)
{
    char buf[TEMP_READ_MAX];
    // Non-blocking, so that a FIFO or any other file with nothing to give
    // reads as nothing rather than stopping the cycle.
    int fd = open(TEMP_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        printf("Failed to open temp path!\n");
    // Read even after a failed open: that read fails as well, and its line
    // is the second of the two by which a missing file is known.
    ssize_t n = read(fd, buf, TEMP_READ_MAX);
    if (n < 0)
        printf("Failed to read temp\n");
    if (fd >= 0)
        close(fd);
    float value = temp_from_reading(buf, n > 0 ? static_cast<size_t>(n) : 0, temp);
    printf("temp:%s\n", temp);
    return value;
}

// Whether an interface name matches one of the patterns (a trailing '*'
// matches any end).
[[gnu::always_inline]] static inline bool name_matches(const struct NamePatterns *p,
                                                       const char *name)
{
    for (size_t i = 0; i < p->count; i++) {
        const char *pat = p->pattern[i];
        // Most names differ at their first letter.
        if (pat[0] != name[0] && pat[0] != '*')
            continue;
        size_t n = strlen(pat);
        if (n > 0 && pat[n - 1] == '*' ? strncmp(name, pat, n - 1) == 0 : strcmp(name, pat) == 0)
            return true;
    }
    return false;
}

void addresses_from_list(const struct ifaddrs *list, const struct InterfaceSettings *rules,
                         char *eth, char *wlan, FILE *console)
{
    // The list replaces what the last one said, so an address the machine
    // no longer has is not shown.
    eth[0] = '\0';
    wlan[0] = '\0';
    for (const struct ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        char ip[16];
        const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(p->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip) == nullptr)
            continue;
        const char *name = p->ifa_name;
        if (name_matches(&rules->wired, name)) {
            fputs("eth0\n", console);
            memcpy(eth, ip, sizeof ip);
        }
        if (name_matches(&rules->wireless, name)) {
            memcpy(wlan, ip, sizeof ip);
            fputs("wlan0\n", console);
        }
    }
}

void Get_IP(char *eth, char *wlan, const struct InterfaceSettings *rules)
{
    struct ifaddrs *list = nullptr;
    // A failed query keeps the old addresses.
    if (getifaddrs(&list) != 0)
        return;
    addresses_from_list(list, rules, eth, wlan, stdout);
    if (list != nullptr)
        freeifaddrs(list);
}
