// Driver for the 128 x 32 OLED (SSD1306 command set) on the I2C bus that
// lg_i2c_use_bus names: the frame buffer, the byte-level link, set-up,
// refresh and drawing. Nothing here reports a failed write.
#pragma once

#include <cstdint>

#define OLED_COLUMNS 144  // 128 visible, 16 of storage that is never sent
#define OLED_PAGES 4

// Column-major: gram[x][p] holds rows 8p..8p+7 of column x, bit 0 on top.
extern uint8_t gram[OLED_COLUMNS][OLED_PAGES];

// One byte to the controller in a transaction of its own, after the
// control byte for a command or for display data.
void I2C_write_cmd(uint8_t cmd);
void I2C_write_data(uint8_t data);

// The module as fitted, before Oled_Init: its 7-bit address, the contrast
// its set-up sends (0 to 255; -1 keeps the set-up's own), and whether it is
// mounted upside down (every frame is then sent turned by 180 degrees).
// Until called: 0x3C, the set-up's contrast, upright.
void oled_fit(uint8_t address, int16_t contrast, bool upside_down);
// Frames move by this many columns (right) and rows (down) from now on, as
// far as their lit pixels stay on the panel.
void oled_set_shift(int8_t dx, int8_t dy);
// Sends the contrast command now; -1: the contrast the set-up sent.
void oled_set_contrast(int16_t contrast);
// How frames reach the panel. DESCRIBED: every byte in a transaction of
// its own, the whole panel each frame. COMPACT: the same memory in the
// panel with far fewer transactions; only what differs from what the panel
// is known to hold, in block writes; a panel that refuses them gets the
// described link from then on, and the console says so once.
enum class OledLink : uint8_t { DESCRIBED, COMPACT };
// From the next refresh on; the panel's memory is then sent in full once.
void oled_set_link(OledLink link);
// Off: the panel is switched off at once and refreshes send nothing. On:
// the next refresh sends its frame, then switches the panel on.
void oled_power(bool on);

// Opens the bus at the fitted address, sends the set-up sequence, clears
// the panel and switches it on.
void Oled_Init(void);
// Blanks the visible columns of gram and sends the frame.
void Oled_clear(void);
// Sends the visible 128 columns of gram, page by page, shifted and turned
// as fitted; nothing while the panel is switched off by oled_power.
void Oled_refresh(void);
// The charge pump and the panel on, or both off; gram is kept.
void display_on(void);
void display_off(void);

// Drawing into gram only (Oled_refresh sends it). Mode 1 lights the ink;
// mode 0 inverts it (a point cleared, a cell lit around dark ink). What
// falls outside gram's columns or the 32 rows is dropped; positions never
// wrap.
void draw_point(uint8_t x, uint8_t y, uint8_t mode);
// The whole cell of chr in the font of this size, with its top-left corner
// at x, y; nothing for a size without a font or a code without a glyph.
void draw_char(uint8_t x, uint8_t y, uint8_t chr, uint8_t size, uint8_t mode);
// The text's characters side by side, up to the first code below 32 or
// above 125.
void draw_string(uint8_t x, uint8_t y, const char *text, uint8_t size, uint8_t mode);
