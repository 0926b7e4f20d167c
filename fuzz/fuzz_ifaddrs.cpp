// The addresses and console lines from any interface list. The input
// builds the list:
//
//   byte 0: bit 1 the wired buffer already holds an address, bit 2 the
//           wireless one does (left by an earlier cycle); other bits unused
//   then per entry:
//     kind % 5: 0 no address, 1 IPv4 (4 address bytes follow), 2 IPv6
//               (16 bytes), 3 link layer, 4 another family (2 bytes follow)
//     name length % 17, then the name's bytes
//
// Every name, address and node is its own allocation of exactly its size,
// so a read past any of them is caught.
//
// Checks: both buffers stay zero-terminated within their 20 bytes and hold
// the empty text or a dotted quad; a buffer holds the last matching IPv4
// address, or, with none, the empty text; the console has one "eth0" or
// "wlan0" line per matching IPv4 entry, in list order, and nothing else.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "fuzz_common.h"
#include "readings.h"

namespace {

struct Input {
    const uint8_t *p, *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
    bool empty() const { return p >= end; }
};

template <typename T> T *exactly()
{
    return static_cast<T *>(calloc(1, sizeof(T)));
}

struct ifaddrs *build(Input &in, size_t max_entries)
{
    struct ifaddrs *head = nullptr, **tail = &head;
    for (size_t i = 0; i < max_entries && !in.empty(); i++) {
        struct ifaddrs *e = exactly<struct ifaddrs>();
        uint8_t kind = in.byte() % 5;
        struct sockaddr *addr = nullptr;
        if (kind == 1) {
            auto *a = exactly<struct sockaddr_in>();
            a->sin_family = AF_INET;
            uint8_t *b = reinterpret_cast<uint8_t *>(&a->sin_addr);
            for (int k = 0; k < 4; k++)
                b[k] = in.byte();
            addr = reinterpret_cast<struct sockaddr *>(a);
        } else if (kind == 2) {
            auto *a = exactly<struct sockaddr_in6>();
            a->sin6_family = AF_INET6;
            for (auto &b : a->sin6_addr.s6_addr)
                b = in.byte();
            addr = reinterpret_cast<struct sockaddr *>(a);
        } else if (kind == 3) {
            auto *a = exactly<struct sockaddr_ll>();
            a->sll_family = AF_PACKET;
            addr = reinterpret_cast<struct sockaddr *>(a);
        } else if (kind == 4) {
            addr = exactly<struct sockaddr>();
            addr->sa_family = sa_family_t(in.byte() | in.byte() << 8);
        }
        e->ifa_addr = addr;
        size_t len = in.byte() % 17;
        char *name = static_cast<char *>(malloc(len + 1));
        for (size_t k = 0; k < len; k++)
            name[k] = char(in.byte());
        name[len] = '\0';
        e->ifa_name = name;
        *tail = e;
        tail = &e->ifa_next;
    }
    return head;
}

void release(struct ifaddrs *list)
{
    while (list) {
        struct ifaddrs *next = list->ifa_next;
        free(list->ifa_name);
        free(list->ifa_addr);
        free(list);
        list = next;
    }
}

bool dotted_quad(const char *s)
{
    for (int octet = 0; octet < 4; octet++) {
        if (octet > 0 && *s++ != '.')
            return false;
        int digits = 0, value = 0;
        const char *start = s;
        for (; *s >= '0' && *s <= '9'; s++, digits++)
            value = value * 10 + (*s - '0');
        if (digits < 1 || digits > 3 || value > 255 || (digits > 1 && *start == '0'))
            return false;
    }
    return *s == '\0';
}

// The buffer's text, after checking it is terminated within the buffer.
std::string text_of(const char *buf, const char *which)
{
    const void *end = memchr(buf, '\0', TEXT_BUFFER_SIZE);
    FUZZ_CHECK(end != nullptr, "%s buffer not terminated within %zu bytes", which,
               TEXT_BUFFER_SIZE);
    std::string s(buf);
    FUZZ_CHECK(s.empty() || dotted_quad(s.c_str()), "%s buffer holds '%s'", which, s.c_str());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, data + size};
    uint8_t flags = in.byte();
    struct ifaddrs *list = build(in, 64);

    const char *eth_before = flags & 2 ? "192.168.1.20" : "";
    const char *wlan_before = flags & 4 ? "10.0.0.7" : "";
    char *eth = new char[TEXT_BUFFER_SIZE];
    char *wlan = new char[TEXT_BUFFER_SIZE];
    memset(eth, 'X', TEXT_BUFFER_SIZE);
    memset(wlan, 'X', TEXT_BUFFER_SIZE);
    memcpy(eth, eth_before, strlen(eth_before) + 1);
    memcpy(wlan, wlan_before, strlen(wlan_before) + 1);
    char *console_text = nullptr;
    size_t console_size = 0;
    FILE *console = open_memstream(&console_text, &console_size);
    FUZZ_CHECK(console != nullptr, "no memory stream");

    addresses_from_list(list, &SETTINGS_DEFAULTS.interfaces, eth, wlan, console);
    fclose(console);

    std::string lines, eth_want, wlan_want;
    for (struct ifaddrs *e = list; e; e = e->ifa_next) {
        if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET)
            continue;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(e->ifa_addr)->sin_addr, ip, sizeof ip);
        if (strncmp(e->ifa_name, "et", 2) == 0) {
            lines += "eth0\n";
            eth_want = ip;
        }
        if (strncmp(e->ifa_name, "wl", 2) == 0) {
            lines += "wlan0\n";
            wlan_want = ip;
        }
    }
    std::string eth_now = text_of(eth, "wired");
    std::string wlan_now = text_of(wlan, "wireless");
    std::string printed(console_text, console_size);
    FUZZ_CHECK(printed == lines, "console '%s', expected '%s'", printed.c_str(), lines.c_str());
    FUZZ_CHECK(eth_now == eth_want, "wired '%s', expected '%s'", eth_now.c_str(), eth_want.c_str());
    FUZZ_CHECK(wlan_now == wlan_want, "wireless '%s', expected '%s'", wlan_now.c_str(),
               wlan_want.c_str());

    free(console_text);
    release(list);
    delete[] eth;
    delete[] wlan;
    return 0;
}
