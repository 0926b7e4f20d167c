// The drawing functions on any position, text, size and mode. The input:
//
//   byte 0: op % 3: 0 draw_string, 1 draw_char, 2 draw_point
//   bytes 1 to 4: x, y, size, mode
//   byte 5: seed of what the frame buffer holds before
//   the rest: the text (up to 32 bytes; draw_char takes the first as its code)
//
// Checks: no pixel outside the cells the call addresses changes; a point
// that lies in the buffer takes the mode's value. A write outside gram or a
// read outside a font table is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "oled_087.h"

namespace {

struct Input {
    const uint8_t *p, *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
};

bool pixel(int x, int y)
{
    return (gram[x][y / 8] >> (y % 8)) & 1;
}

// The bits a call may change, in gram's layout.
struct Cells {
    uint8_t at[OLED_COLUMNS][OLED_PAGES] = {};

    void add(int x, int y) { at[x][y / 8] |= uint8_t(1u << (y % 8)); }

    // One character cell, the parts of it that lie in the buffer. Cells
    // running past column or row 255 address nothing beyond it.
    void character(uint8_t x, uint8_t y, uint8_t chr, uint8_t size)
    {
        if (size != 8 && size != 12 && size != 16 && size != 24)
            return;
        uint8_t last = size == 8 ? 123 : 126;
        if (chr < 32 || chr > last)
            return;
        int w = size == 8 ? 6 : size / 2;
        int h = size == 8 ? 8 : size == 24 ? 24 : 16;
        for (int dx = 0; dx < w; dx++)
            for (int dy = 0; dy < h; dy++)
                if (x + dx < OLED_COLUMNS && y + dy < 32)
                    add(x + dx, y + dy);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, data + size};
    uint8_t op = in.byte() % 3;
    uint8_t x = in.byte(), y = in.byte(), font = in.byte(), mode = in.byte();
    uint32_t seed = in.byte() * 2654435761u + 1;
    char text[33] = {};
    for (size_t i = 0; i < 32 && in.p < in.end; i++)
        text[i] = char(in.byte());

    for (auto &column : gram)
        for (auto &b : column) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = uint8_t(seed);
        }
    uint8_t before[OLED_COLUMNS][OLED_PAGES];
    memcpy(before, gram, sizeof gram);

    Cells cells;
    if (op == 0) {
        draw_string(x, y, text, font, mode);
        uint8_t cx = x;
        uint8_t advance = font == 8 ? 6 : uint8_t(font / 2);
        for (const char *c = text; uint8_t(*c) >= 32 && uint8_t(*c) <= 125; c++) {
            cells.character(cx, y, uint8_t(*c), font);
            cx = uint8_t(cx + advance);
        }
    } else if (op == 1) {
        draw_char(x, y, uint8_t(text[0]), font, mode);
        cells.character(x, y, uint8_t(text[0]), font);
    } else {
        draw_point(x, y, mode);
        if (x < OLED_COLUMNS && y < 32) {
            cells.add(x, y);
            FUZZ_CHECK(pixel(x, y) == (mode != 0), "point %d,%d mode %d", x, y, mode);
        }
    }

    for (int col = 0; col < OLED_COLUMNS; col++)
        for (int page = 0; page < OLED_PAGES; page++) {
            uint8_t stray = uint8_t((gram[col][page] ^ before[col][page]) & ~cells.at[col][page]);
            FUZZ_CHECK(stray == 0, "op %d at %d,%d size %d mode %d changed bits %#x at %d/%d", op,
                       x, y, font, mode, stray, col, page);
        }
    return 0;
}
