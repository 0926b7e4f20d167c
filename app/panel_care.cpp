// The panel's start and its care in each cycle.
#include "panel_care.h"

#include "oled_087.h"

const struct panel_settings PANEL_DEFAULTS = {1, 0x3C, 0, -1, 0, -1, -1, -1};

void panel_start(const struct panel_settings *)
{
    Oled_Init();
    Oled_clear();
}

void panel_cycle(const struct panel_settings *) {}
