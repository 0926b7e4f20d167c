// The panel as the user fitted it (bus, address, rotation, contrast) and
// its care against burn-in (a pixel shift now and then, dark or dimmed
// hours). With PANEL_DEFAULTS the panel is driven as it is without a
// configuration file.
#pragma once

#include <cstdint>

struct PanelSettings {
    int32_t bus;             // I2C bus number
    uint8_t address;         // 7-bit address
    uint16_t rotation;       // 0 or 180
    int16_t contrast;        // 0..255; -1 = the set-up value
    uint32_t shift_minutes;  // pixel shift every N minutes; 0 = off
    // Minute of the local day the panel goes off/dims; -1 = never.
    int16_t off_from;
    // Minute of the local day it comes back; -1 when off_from is -1.
    int16_t off_to;
    // -1 = switched off in that window; else dimmed to this contrast.
    int16_t off_contrast;
    uint8_t link;  // how frames reach the panel: OledLink's value (0 described)
};
// The panel's part of SETTINGS_DEFAULTS (config.h), made from the table of
// settings when the program starts.
extern const struct PanelSettings &PANEL_DEFAULTS;
// Start-up's display start (replaces Oled_Init(); Oled_clear();).
void panel_start(const struct PanelSettings *p);
// Each cycle, in the screen step, before drawing: shift and hours.
void panel_cycle(const struct PanelSettings *p);
// A reload's settings on a lit panel: rotation, shift, hours and link from the
// next frame. Bus, address and contrast are the set-up's and stay.
void panel_refit(const struct PanelSettings *was, const struct PanelSettings *p);
