// The SSD1306 controller's I2C control bytes and commands, by name: the
// driver sends them and the emulated panel decodes them.
#pragma once

#include <cstdint>

// Control byte before the payload of an I2C write.
constexpr uint8_t SSD1306_CONTROL_COMMAND = 0x00;       // the payload is commands
constexpr uint8_t SSD1306_CONTROL_DATA = 0x40;          // D/C# set: display data
constexpr uint8_t SSD1306_CONTROL_CONTINUATION = 0x80;  // Co set: one byte, then a control byte
constexpr uint8_t SSD1306_CONTROL_ZERO_BITS = 0x3F;     // always 0 in a control byte

// Addressing. The single-byte commands carry their value in their low bits.
constexpr uint8_t SSD1306_SET_LOW_COLUMN = 0x00;    // | low nibble of the column (page mode)
constexpr uint8_t SSD1306_SET_HIGH_COLUMN = 0x10;   // | high nibble of the column (page mode)
constexpr uint8_t SSD1306_SET_MEMORY_MODE = 0x20;   // + 1 byte: 0 horizontal, 1 vertical, 2 page
constexpr uint8_t SSD1306_SET_COLUMN_RANGE = 0x21;  // + first and last column
constexpr uint8_t SSD1306_SET_PAGE_RANGE = 0x22;    // + first and last page
constexpr uint8_t SSD1306_SET_PAGE = 0xB0;          // | page 0 to 7 (page mode)

// Scrolling.
constexpr uint8_t SSD1306_SCROLL_RIGHT = 0x26;           // + 6 bytes
constexpr uint8_t SSD1306_SCROLL_LEFT = 0x27;            // + 6 bytes
constexpr uint8_t SSD1306_SCROLL_VERTICAL_RIGHT = 0x29;  // + 5 bytes
constexpr uint8_t SSD1306_SCROLL_VERTICAL_LEFT = 0x2A;   // + 5 bytes
constexpr uint8_t SSD1306_SCROLL_OFF = 0x2E;
constexpr uint8_t SSD1306_SCROLL_ON = 0x2F;
constexpr uint8_t SSD1306_SET_VERTICAL_SCROLL_AREA = 0xA3;  // + 2 bytes

// What the panel shows.
constexpr uint8_t SSD1306_SET_START_LINE = 0x40;     // | RAM row 0 to 63 shown first
constexpr uint8_t SSD1306_SET_CONTRAST = 0x81;       // + 1 byte
constexpr uint8_t SSD1306_SEGMENT_REMAP_OFF = 0xA0;  // column 0 drives SEG0
constexpr uint8_t SSD1306_SEGMENT_REMAP_ON = 0xA1;   // column 127 drives SEG0
constexpr uint8_t SSD1306_SHOW_RAM = 0xA4;           // pixels follow the RAM
constexpr uint8_t SSD1306_ENTIRE_ON = 0xA5;          // every pixel lit, RAM ignored
constexpr uint8_t SSD1306_NORMAL = 0xA6;             // a 1 bit is lit
constexpr uint8_t SSD1306_INVERSE = 0xA7;            // a 0 bit is lit
constexpr uint8_t SSD1306_SET_MULTIPLEX = 0xA8;      // + 1 byte: rows - 1
constexpr uint8_t SSD1306_DISPLAY_OFF = 0xAE;
constexpr uint8_t SSD1306_DISPLAY_ON = 0xAF;
constexpr uint8_t SSD1306_COM_SCAN_NORMAL = 0xC0;     // COM0 first
constexpr uint8_t SSD1306_COM_SCAN_REVERSE = 0xC8;    // COM0 last
constexpr uint8_t SSD1306_SET_DISPLAY_OFFSET = 0xD3;  // + 1 byte: vertical shift
constexpr uint8_t SSD1306_SET_CLOCK = 0xD5;           // + 1 byte: oscillator << 4 | divide - 1
constexpr uint8_t SSD1306_SET_PRECHARGE = 0xD9;       // + 1 byte: phase 2 << 4 | phase 1
constexpr uint8_t SSD1306_SET_COM_PINS = 0xDA;        // + 1 byte
constexpr uint8_t SSD1306_SET_VCOMH = 0xDB;           // + 1 byte: deselect level
constexpr uint8_t SSD1306_NOP = 0xE3;

// The charge pump that makes the panel's supply.
constexpr uint8_t SSD1306_CHARGE_PUMP = 0x8D;         // + 1 byte
constexpr uint8_t SSD1306_CHARGE_PUMP_ON = 0x14;      // its argument to run the pump
constexpr uint8_t SSD1306_CHARGE_PUMP_OFF = 0x10;     // its argument to stop it
constexpr uint8_t SSD1306_CHARGE_PUMP_ENABLE = 0x04;  // the argument's bit that runs it
