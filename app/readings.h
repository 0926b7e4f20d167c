// The readings of one cycle: the CPU temperature and the interfaces' IPv4
// addresses, and the three text buffers they leave for the screen. Each
// reading is its I/O and a part that works only on what it is given, so the
// latter can be driven with any input.
#pragma once

#include <cstddef>
#include <cstdio>

struct ifaddrs;
struct InterfaceSettings;

static const size_t TEXT_BUFFER_SIZE = 20;
// Bytes asked of the thermal file: millidegrees and a line feed fit many
// times over, and what lies beyond is never looked at.
static const size_t TEMP_READ_MAX = 20;

// Zero-terminated texts, written by the readings and drawn by the screen.
extern char temp_str[TEXT_BUFFER_SIZE];
extern char eth0_ip[TEXT_BUFFER_SIZE];
extern char wlan0_ip[TEXT_BUFFER_SIZE];

// Reads the thermal file, leaves its text in temp (TEXT_BUFFER_SIZE bytes)
// and prints its failure lines and the "temp:" line. Returns the
// temperature in degrees, 100 when the file gave none.
float Get_cpu_temp(char *temp);
// The temperature in the n bytes read (100 when they hold no number), also
// formatted into temp (TEXT_BUFFER_SIZE bytes) as at most 11 characters.
float temp_from_reading(const char *bytes, size_t n, char *temp);
// Whether the last reading held a temperature.
bool temp_was_read(void);

// Queries the interface list and gives it to addresses_from_list, with
// the console on standard output; a failed query changes nothing.
void Get_IP(char *eth, char *wlan, const struct InterfaceSettings *rules);
// The IPv4 addresses of a list's wired and wireless interfaces, as the
// rules name them, into eth and wlan (TEXT_BUFFER_SIZE bytes each),
// replacing what they held; one line on console per matching entry.
void addresses_from_list(const struct ifaddrs *list, const struct InterfaceSettings *rules,
                         char *eth, char *wlan, FILE *console);
