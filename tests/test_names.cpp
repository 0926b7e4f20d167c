// Interface names against the patterns of [interfaces], through the
// reading that uses them: a trailing '*' matches any end, "*" any name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "cases.h"
#include "config.h"
#include "readings.h"

namespace {

struct NameCase {
    const char *name;
    const char *pattern;
    const char *interface;
    bool wired;
};

// GoogleTest finds this overload by argument-dependent lookup and calls it when it prints a
// parameter, so a failing case shows its name instead of the raw bytes of the struct.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

// The last two rows differ from the pattern by one character each way, so a comparison that stops
// at the end of the shorter string fails one of them.
const NameCase NAMES[] = {
    {"star alone takes any name", "*", "end0", true},
    {"star alone takes a one letter name", "*", "x", true},
    {"prefix", "en*", "end0", true},
    {"prefix of another first letter", "en*", "wlan0", false},
    {"prefix of another second letter", "en*", "eth0", false},
    {"exact", "end0", "end0", true},
    {"exact, the name longer", "end0", "end01", false},
    {"exact, the name shorter", "end0", "end", false},
};

class NamePattern : public testing::TestWithParam<NameCase> {};

TEST_P(NamePattern, DecidesTheWiredAddress)
{
    const NameCase &c = GetParam();
    InterfaceSettings rules = {};
    snprintf(rules.wired.pattern[0], sizeof rules.wired.pattern[0], "%s", c.pattern);
    rules.wired.count = 1;
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.20", &in.sin_addr);
    // Zeroed, so ifa_next is null and the list ends after this single entry.
    ifaddrs one = {};
    one.ifa_name = const_cast<char *>(c.interface);
    one.ifa_addr = reinterpret_cast<sockaddr *>(&in);
    char eth[TEXT_BUFFER_SIZE] = "", wlan[TEXT_BUFFER_SIZE] = "";
    FILE *console = fopen("/dev/null", "w");
    ASSERT_NE(console, nullptr);
    addresses_from_list(&one, &rules, eth, wlan, console);
    fclose(console);
    // The buffer starts empty, so a name the pattern rejects must leave it that way.
    EXPECT_STREQ(eth, c.wired ? "192.168.1.20" : "");
}

INSTANTIATE_TEST_SUITE_P(Interfaces, NamePattern, testing::ValuesIn(NAMES), cases::ByName());

}  // namespace
