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
#include "fault_lines.h"
#include "notify.h"
#include "oled_087.h"
#include "panel_care.h"
#include "process.h"
#include "readings.h"
#include "screen.h"

// Whether the panel is lit, or why not.
static enum PanelState panel = PANEL_LIT;

// Display start (unless the panel waits for its bus), then the fan output.
static void start_up(void)
{
    if (panel == PANEL_LIT)
        panel_start(&settings.panel);
    fan_start(&settings.fan);
}

// What a take of the bus leaves the panel as.
static enum PanelState panel_after(enum BusTake took)
{
    return took == BUS_TAKEN ? PANEL_LIT : took == BUS_MISSING ? PANEL_MISSING : PANEL_HELD;
}

// A dark panel's bus tried again: once it is there and free, the panel
// starts, and the fan's line is claimed again, since a monitor that held
// the bus may have held the line as well.
static void panel_when_free(void)
{
    panel = panel_after(take_the_bus_again());
    if (panel != PANEL_LIT)
        return;
    panel_start(&settings.panel);
    fan_take_back(&settings.fan);
}

// The file read again: its faults said as at start, and the settings the
// panel and the fan's line were set up with kept until the next start.
static void reload(void)
{
    reload_requested = 0;
    notify_reloading();
    static struct Settings fresh;
    config_reload(&fresh, fault_lines_hold());
    fault_lines_say(stderr, config_path());
    if (fresh.fan.pin != settings.fan.pin || fresh.fan.chip != settings.fan.chip ||
        fresh.panel.bus != settings.panel.bus || fresh.panel.address != settings.panel.address ||
        fresh.panel.contrast != settings.panel.contrast)
        fprintf(stderr,
                "oled-fan-monitor: %s: the fan's pin and chip and the panel's bus, address and "
                "contrast change at the next start\n",
                config_path());
    fresh.fan.pin = settings.fan.pin;
    fresh.fan.chip = settings.fan.chip;
    fresh.panel.bus = settings.panel.bus;
    fresh.panel.address = settings.panel.address;
    fresh.panel.contrast = settings.panel.contrast;
    if (panel == PANEL_LIT)
        panel_refit(&settings.panel, &fresh.panel);
    settings = fresh;
    fan_restart_curve();
    notify_ready();
}

// After each cycle: the status line, readiness once the first cycle is
// done, and the watchdog.
static void tell_the_manager(float t, uint32_t duty, bool first)
{
    if (!notify_listens())
        return;
    struct StatusFacts f = {config_faults(),
                            config_path(),
                            fan_chip_found(),
                            fan_driven(),
                            temp_was_read(),
                            t,
                            duty,
                            panel,
                            static_cast<int>(settings.panel.bus),
                            settings.panel.address,
                            panel == PANEL_HELD ? bus_holder() : 0};
    char text[STATUS_SIZE];
    status_text(text, sizeof text, &f);
    notify_status(text);
    if (first)
        notify_ready();
    notify_cycle();
}

int main(int argc, char **argv)
{
    hold_standard_descriptors();
    console_as_text();
    // Options that only print come before anything touches the bus, the
    // chips or the lock; the configuration's faults are said once the fan
    // has its first duty.
    int status = config_options(argc, argv, fault_lines_hold());
    if (status >= 0)
        return status;
    // The service manager's socket, if any, makes SIGHUP a reload.
    notify_open();
    catch_stop_signals(notify_listens());
    // A monitor started by hand that finds the bus taken says so and ends.
    // The service (its unit sets OFM_WAIT_FOR_BUS=1) drives the fan at once
    // and leaves the panel dark while the bus is held or missing: failing
    // would have it restarted every few seconds, the fan undriven.
    const char *wait = getenv("OFM_WAIT_FOR_BUS");
    enum BusTake took = take_the_bus(settings.panel.bus, wait != nullptr && strcmp(wait, "1") == 0);
    if (took == BUS_REFUSED) {
        fault_lines_say(stderr, config_path());
        return 1;
    }
    panel = panel_after(took);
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
    bool first = true;
    while (!stop_requested) {
        if (reload_requested)
            reload();
        if (panel != PANEL_LIT)
            panel_when_free();
        t = Get_cpu_temp(temp_str);
        Get_IP(eth0_ip, wlan0_ip, &settings.interfaces);
        if (panel == PANEL_LIT)
            screen_step(&phase);
        duty = fan_curve_duty(&settings.fan, t);
        // A temperature that could not be read runs the fan full, whatever
        // the curve's top step.
        if (!temp_was_read())
            duty = FAN_FULL_DUTY;
        fan_step(&settings.fan, duty);
        if (first)
            fault_lines_say(stderr, config_path());
        tell_the_manager(t, duty, first);
        first = false;
        drop_refused_lines();
        if (stop_requested)
            break;
        delay(1000);
    }
    // A panel left lit with the last reading would look like a monitor
    // still at work, and a fixed picture burns in.
    if (panel == PANEL_LIT)
        display_off();
    fflush(stdout);
    return 0;
}
