// Get_IP over any interface list. The input builds the list:
//
//   byte 0: bit 0 the query fails; bit 1 the wired buffer already holds an
//           address, bit 2 the wireless one does (left by an earlier cycle)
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
// address, or, with none, what it held (a failed query) or the empty text;
// the console has one "eth0" or "wlan0" line per matching IPv4 entry, in
// list order, and nothing else; the list is released once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_io.h"
#include "fuzz_common.h"
#include "oled_087.h"

namespace {

struct ifaddrs *given;  // what the query hands out
bool query_fails;
int frees;

int fake_getifaddrs(struct ifaddrs **list)
{
    if (query_fails)
        return -1;
    *list = given;
    return 0;
}

void fake_freeifaddrs(struct ifaddrs *list)
{
    FUZZ_CHECK(list == given, "released a list that was not handed out");
    frees++;
}

}  // namespace

#define main ofm_program_main
#define getifaddrs(...) fake_getifaddrs(__VA_ARGS__)
#define freeifaddrs(...) fake_freeifaddrs(__VA_ARGS__)
#define printf(...) fuzz_printf(__VA_ARGS__)
#include "../app/main.cpp"
#undef printf
#undef freeifaddrs
#undef getifaddrs
#undef main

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

// The buffer's text, after checking it is terminated within 20 bytes.
std::string text_of(const char *buf, const char *which)
{
    const void *end = memchr(buf, '\0', 20);
    FUZZ_CHECK(end != nullptr, "%s buffer not terminated within 20 bytes", which);
    std::string s(buf);
    FUZZ_CHECK(s.empty() || dotted_quad(s.c_str()), "%s buffer holds '%s'", which, s.c_str());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, data + size};
    uint8_t flags = in.byte();
    query_fails = flags & 1;
    given = build(in, 64);
    frees = 0;
    fuzz_console.clear();

    const std::string eth_before = flags & 2 ? "192.168.1.20" : "";
    const std::string wlan_before = flags & 4 ? "10.0.0.7" : "";
    char *eth = new char[20];
    char *wlan = new char[20];
    memset(eth, 'X', 20);
    memset(wlan, 'X', 20);
    memcpy(eth, eth_before.c_str(), eth_before.size() + 1);
    memcpy(wlan, wlan_before.c_str(), wlan_before.size() + 1);

    Get_IP(eth, wlan);

    std::string lines, eth_want, wlan_want;
    bool eth_seen = false, wlan_seen = false;
    if (!query_fails) {
        for (struct ifaddrs *e = given; e; e = e->ifa_next) {
            if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET)
                continue;
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(e->ifa_addr)->sin_addr, ip,
                      sizeof ip);
            if (strncmp(e->ifa_name, "et", 2) == 0) {
                lines += "eth0\n";
                eth_want = ip;
                eth_seen = true;
            }
            if (strncmp(e->ifa_name, "wl", 2) == 0) {
                lines += "wlan0\n";
                wlan_want = ip;
                wlan_seen = true;
            }
        }
    }
    std::string eth_now = text_of(eth, "wired");
    std::string wlan_now = text_of(wlan, "wireless");
    FUZZ_CHECK(fuzz_console == lines, "console '%s', expected '%s'", fuzz_console.c_str(),
               lines.c_str());
    if (eth_seen)
        FUZZ_CHECK(eth_now == eth_want, "wired '%s', expected '%s'", eth_now.c_str(),
                   eth_want.c_str());
    else if (query_fails)
        FUZZ_CHECK(eth_now == eth_before, "a failed query changed the wired buffer");
    else
        FUZZ_CHECK(eth_now == eth_before || eth_now.empty(), "wired '%s' from no entry",
                   eth_now.c_str());
    if (wlan_seen)
        FUZZ_CHECK(wlan_now == wlan_want, "wireless '%s', expected '%s'", wlan_now.c_str(),
                   wlan_want.c_str());
    else if (query_fails)
        FUZZ_CHECK(wlan_now == wlan_before, "a failed query changed the wireless buffer");
    else
        FUZZ_CHECK(wlan_now == wlan_before || wlan_now.empty(), "wireless '%s' from no entry",
                   wlan_now.c_str());
    FUZZ_CHECK(frees == (given && !query_fails ? 1 : 0), "list released %d times", frees);

    release(given);
    delete[] eth;
    delete[] wlan;
    return 0;
}
