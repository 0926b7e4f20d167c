// The state the screen step draws from, blank, in the time zone the panel
// tests read the simulated clock in (Central European Time, so that a
// clock read as UTC is an hour off).
#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "oled_087.h"
#include "readings.h"

inline constexpr char SCREEN_ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";

inline void blank_screen_state()
{
    setenv("TZ", SCREEN_ZONE, 1);
    tzset();
    memset(gram, 0, sizeof gram);
    memset(temp_str, 0, sizeof temp_str);
    memset(eth0_ip, 0, sizeof eth0_ip);
    memset(wlan0_ip, 0, sizeof wlan0_ip);
}
