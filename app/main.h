// The monitor: its three text buffers, the readings and the steps of one
// cycle. Each reading is its I/O and a part that works only on what it is
// given, so the latter can be driven with any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ifaddrs;

static const size_t TEXT_BUFFER_SIZE = 20;
// Bytes asked of the thermal file: millidegrees and a line feed fit many
// times over, and what lies beyond is never looked at.
static const size_t TEMP_READ_MAX = 20;

extern char temp_str[TEXT_BUFFER_SIZE];
extern char eth0_ip[TEXT_BUFFER_SIZE];
extern char wlan0_ip[TEXT_BUFFER_SIZE];

// Reads the thermal file and prints its failure lines and the "temp:" line.
float Get_cpu_temp(char *temp);
// The temperature in the n bytes read (unknown when they hold no number),
// also formatted into temp (TEXT_BUFFER_SIZE bytes).
float temp_from_reading(const char *bytes, size_t n, char *temp);

// Queries the interface list; a failed query changes nothing.
void Get_IP(char *eth, char *wlan);
// The wired and wireless addresses of a list into eth and wlan
// (TEXT_BUFFER_SIZE bytes each), replacing what they held; one line on
// console per matching IPv4 entry.
void addresses_from_list(const struct ifaddrs *list, char *eth, char *wlan, FILE *console);

// Display start (unless the panel waits for its bus) and fan output, as
// the program starts them.
void start_up(bool panel);
uint32_t fan_duty(float t);
// The status screen of this phase, drawn and sent; then the other phase.
void screen_step(uint8_t *phase);
// The duty printed and applied.
void fan_step(uint32_t duty);
