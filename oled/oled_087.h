// Driver for the 128 x 32 OLED (SSD1306 command set) on I2C bus 1 at 0x3C:
// the frame buffer, the byte-level link, set-up, refresh and drawing.
#pragma once

#include <cstdint>

#define OLED_COLUMNS 144  // 128 visible, 16 of storage that is never sent
#define OLED_PAGES 4

// Column-major: gram[x][p] holds rows 8p..8p+7 of column x, bit 0 on top.
extern uint8_t gram[OLED_COLUMNS][OLED_PAGES];

void I2C_write_cmd(uint8_t cmd);
void I2C_write_data(uint8_t data);

void Oled_Init(void);
void Oled_clear(void);
void Oled_refresh(void);
void display_on(void);
void display_off(void);

void draw_point(uint8_t x, uint8_t y, uint8_t mode);
void draw_char(uint8_t x, uint8_t y, uint8_t chr, uint8_t size, uint8_t mode);
void draw_string(uint8_t x, uint8_t y, const char *text, uint8_t size, uint8_t mode);
