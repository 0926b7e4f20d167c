// oled-fan-monitor: once a second, read the CPU temperature and the IPv4
// addresses, show them on the OLED and set the fan's duty from the
// temperature. This module is the start-up and the cycle; the readings, the
// screen, the fan and the process's plumbing are modules of their own.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_io.h"
#include "bus_lock.h"
#include "config.h"
#include "fan.h"
#include "oled_087.h"
#include "panel_care.h"
#include "process.h"
#include "readings.h"
#include "screen.h"

// Display start, then the fan output.
static void start_up(void)
{
    panel_start(&settings.panel);
    fan_start(&settings.fan);
}

int main(int argc, char **argv)
{
    hold_standard_descriptors();
    // Options that only print, and the configuration's faults, come before
    // anything touches the bus, the chips or the lock.
    int status = config_options(argc, argv);
    if (status >= 0)
        return status;
    // Before the bus: a stop while the service waits for it ends it.
    catch_stop_signals();
    // A monitor started by hand that finds the bus taken says so and ends.
    // The service (its unit sets OFM_WAIT_FOR_BUS=1) waits instead,
    // touching neither the panel nor the fan, and takes over soon after the
    // holder ends: failing would have it restarted every few seconds, each
    // time with lines in the journal.
    const char *wait = getenv("OFM_WAIT_FOR_BUS");
    if (!take_the_bus(settings.panel.bus, wait != nullptr && strcmp(wait, "1") == 0,
                      &stop_requested))
        return 1;
    // Stopped while it waited: nothing of the panel or the fan was touched.
    if (stop_requested)
        return 0;
    console_never_blocks();
    // Whole lines reach the journal as they are written, and none is lost
    // when the process is killed.
    static char out_buf[BUFSIZ];
    setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    // A console that goes away must not end the program: a failed write
    // is only a failed write.
    signal(SIGPIPE, SIG_IGN);

    start_up();
    drop_refused_lines();

    uint32_t duty = 0;
    float t = 0.0f;
    uint8_t phase = 0;
    while (!stop_requested) {
        t = Get_cpu_temp(temp_str);
        Get_IP(eth0_ip, wlan0_ip, &settings.interfaces);
        screen_step(&phase);
        duty = fan_curve_duty(&settings.fan, t);
        fan_step(&settings.fan, duty);
        drop_refused_lines();
        if (stop_requested)
            break;
        delay(1000);
    }
    // A panel left lit with the last reading would look like a monitor
    // still at work, and a fixed picture burns in.
    display_off();
    fflush(stdout);
    return 0;
}
