// The drawing functions on any position, text, size and mode. The input:
//
//   byte 0: op % 3: 0 draw_string, 1 draw_char, 2 draw_point
//   bytes 1 to 4: x, y, size, mode
//   byte 5: seed of what the frame buffer holds before
//   the rest: the text (up to 32 bytes; draw_char takes the first as its code)
//
// Checks: no pixel outside the cells the call addresses changes; the buffer
// ends as the per-pixel reference of the tests paints it; a point that lies
// in the buffer takes the mode's value. A write outside gram or a read
// outside a font table is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>

#include "../tests/draw_reference.h"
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

    namespace ref = draw_reference;
    ref::Buffer cells = {}, want;
    memcpy(want, before, sizeof want);
    if (op == 0) {
        draw_string(x, y, text, font, mode);
        ref::string(want, x, y, text, font, mode);
        ref::mark_string(cells, x, y, text, font);
    } else if (op == 1) {
        draw_char(x, y, uint8_t(text[0]), font, mode);
        ref::character(want, x, y, uint8_t(text[0]), font, mode);
        ref::mark_character(cells, x, y, uint8_t(text[0]), font);
    } else {
        draw_point(x, y, mode);
        ref::point(want, x, y, mode);
        ref::point(cells, x, y, 1);
        if (x < OLED_COLUMNS && y < 32)
            FUZZ_CHECK(pixel(x, y) == (mode != 0), "point %d,%d mode %d", x, y, mode);
    }

    for (int col = 0; col < OLED_COLUMNS; col++)
        for (int page = 0; page < OLED_PAGES; page++) {
            uint8_t stray = uint8_t((gram[col][page] ^ before[col][page]) & ~cells[col][page]);
            FUZZ_CHECK(stray == 0, "op %d at %d,%d size %d mode %d changed bits %#x at %d/%d", op,
                       x, y, font, mode, stray, col, page);
            FUZZ_CHECK(gram[col][page] == want[col][page],
                       "op %d at %d,%d size %d mode %d: %#x at %d/%d, the reference %#x", op, x, y,
                       font, mode, gram[col][page], col, page, want[col][page]);
        }
    return 0;
}
