// Emulated SSD1306-style controller at the panel's I2C address.
//
// It executes the command stream (control byte 0x00) and stores display
// data (control byte 0x40) in its RAM as the real controller does. The
// visible picture is what the program means to show: bit y % 8 of the byte
// at column x, page y / 8, with the physical segment remap and COM scan
// direction left out. It is dark while the display is off and inverted
// under 0xA7.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim.h"

namespace sim::panel {

constexpr int WIDTH = 128;
constexpr int HEIGHT = 32;
constexpr int RAM_COLUMNS = 128;
constexpr int RAM_PAGES = 8;  // the controller's RAM; the panel shows pages 0-3

// Visible picture, row-major: lit[y][x].
using Picture = std::array<std::array<bool, WIDTH>, HEIGHT>;
using Ram = std::array<std::array<uint8_t, RAM_COLUMNS>, RAM_PAGES>;  // ram[page][column]

enum class Addressing { HORIZONTAL = 0, VERTICAL = 1, PAGE = 2 };

// Controller registers, at the controller's power-on values until set.
// Multi-byte settings hold the argument byte as sent.
struct State {
    bool on = false;             // 0xAE / 0xAF
    bool inverse = false;        // 0xA6 / 0xA7
    bool entire_on = false;      // 0xA4 / 0xA5: every pixel lit, RAM ignored
    bool segment_remap = false;  // 0xA0 / 0xA1
    bool com_reverse = false;    // 0xC0 / 0xC8
    bool charge_pump = false;    // 0x8D, bit 2 of the argument
    bool scrolling = false;      // 0x2F / 0x2E (accepted, not drawn)
    uint8_t contrast = 0x7F;     // 0x81
    uint8_t multiplex = 0x3F;    // 0xA8: ratio - 1
    uint8_t offset = 0;          // 0xD3
    uint8_t start_line = 0;      // 0x40-0x7F
    uint8_t clock = 0x80;        // 0xD5
    uint8_t precharge = 0x22;    // 0xD9
    uint8_t com_pins = 0x12;     // 0xDA
    uint8_t vcomh = 0x20;        // 0xDB
    uint8_t charge_pump_arg = 0x10;
    Addressing addressing = Addressing::PAGE;  // 0x20
    // Where the next data byte goes.
    int page = 0;
    int column = 0;
    // Window of horizontal and vertical addressing (0x21, 0x22).
    int column_start = 0, column_end = RAM_COLUMNS - 1;
    int page_start = 0, page_end = RAM_PAGES - 1;
};

// Something the controller did not understand; it goes on regardless.
struct Unknown {
    int control;   // the control byte it came with
    uint8_t byte;  // the command byte, or the first payload byte
};

void reset(const Config &config);
// One I2C write to the panel: a control byte (0x00 commands, 0x40 data)
// and its payload. Returns true when it completed a frame (a data byte was
// written at column 127 of page 3, the end of a refresh).
bool receive(int reg, const uint8_t *data, int count);

// While the program rests (it sleeps): true, with the picture written,
// when data changed the memory since the last picture, as a link that sends
// only what changed does without ever ending a frame at its last byte.
bool settle();

const State &state();
const Ram &ram();
const std::vector<Unknown> &unknown();
// Command byte still waiting for arguments (0 when none).
uint8_t pending_command();

Picture picture();

// Terminal rendering: 16 lines of 128 cells, each cell two pixel rows as a
// half block (U+2580 upper, U+2584 lower, U+2588 both, space neither),
// every line ending in '\n'.
std::string text(const Picture &p);
inline std::string text()
{
    return text(picture());
}

// The picture as a person sees the panel, SCALE times larger: lit pixels
// light blue on black, each with a one-pixel gap to the right and below.
constexpr int SCALE = 4;
constexpr int IMAGE_WIDTH = WIDTH * SCALE;
constexpr int IMAGE_HEIGHT = HEIGHT * SCALE;
constexpr uint8_t LIT[3] = {0xA8, 0xE0, 0xFF};
std::vector<uint8_t> render_rgb(const Picture &p);  // IMAGE_WIDTH x IMAGE_HEIGHT RGB

}  // namespace sim::panel
