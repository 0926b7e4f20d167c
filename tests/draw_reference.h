// The drawing functions restated the plain way, pixel by pixel, on a buffer
// of the caller's: what draw_point, draw_char and draw_string must leave in
// gram, and which bits a call may touch at all. Tests and fuzz targets hold
// the driver to it.
#pragma once

#include <cstdint>

#include "oled_087.h"
#include "oled_font.h"

namespace draw_reference {

using Buffer = uint8_t[OLED_COLUMNS][OLED_PAGES];

inline constexpr int ROWS = 32;

inline void point(Buffer &g, uint8_t x, uint8_t y, uint8_t mode)
{
    if (x >= OLED_COLUMNS || y >= ROWS)
        return;
    uint8_t mask = uint8_t(1u << (y % 8));
    if (mode)
        g[x][y / 8] |= mask;
    else
        g[x][y / 8] &= uint8_t(~mask);
}

// Calls pixel(x, y, ink) for every pixel of the character's cell, bit by
// bit and strip by strip, with unwrapped positions: a pixel whose column or
// row would pass 255 is left out.
template <typename Pixel>
void each_pixel(uint8_t x, uint8_t y, uint8_t chr, uint8_t size, Pixel pixel)
{
    const FontDesc *f = font_for_size(size);
    if (!f || chr < f->first || chr > f->last)
        return;
    int n = f->width * (f->height / 8);
    const unsigned char *glyph = f->table + (chr - f->first) * n;
    int x0 = x, y0 = y, cx = x;
    for (int i = 0; i < n; i++) {
        uint8_t bits = glyph[i];
        for (int k = 0, cy = y0; k < 8; k++, cy++, bits >>= 1)
            if (cx < 256 && cy < 256)
                pixel(uint8_t(cx), uint8_t(cy), (bits & 1) != 0);
        cx++;
        if (cx - x0 == f->width) {
            cx = x0;
            y0 += 8;
        }
    }
}

inline void character(Buffer &g, uint8_t x, uint8_t y, uint8_t chr, uint8_t size, uint8_t mode)
{
    each_pixel(x, y, chr, size,
               [&](uint8_t px, uint8_t py, bool ink) { point(g, px, py, ink ? mode : !mode); });
}

// Calls each(x, chr) for every character the string draws, at its column.
template <typename Each> void each_character(uint8_t x, const char *text, uint8_t size, Each each)
{
    const FontDesc *f = font_for_size(size);
    for (const char *p = text; uint8_t(*p) >= 32 && uint8_t(*p) <= 125; p++) {
        each(x, uint8_t(*p));
        x = uint8_t(x + (f ? f->width : size / 2));
    }
}

inline void string(Buffer &g, uint8_t x, uint8_t y, const char *text, uint8_t size, uint8_t mode)
{
    each_character(x, text, size,
                   [&](uint8_t cx, uint8_t c) { character(g, cx, y, c, size, mode); });
}

// Sets in `mask` the bits that the call may change: those of the cells it
// addresses, where they lie in the buffer.
inline void mark_character(Buffer &mask, uint8_t x, uint8_t y, uint8_t chr, uint8_t size)
{
    each_pixel(x, y, chr, size, [&](uint8_t px, uint8_t py, bool) { point(mask, px, py, 1); });
}

inline void mark_string(Buffer &mask, uint8_t x, uint8_t y, const char *text, uint8_t size)
{
    each_character(x, text, size,
                   [&](uint8_t cx, uint8_t c) { mark_character(mask, cx, y, c, size); });
}

}  // namespace draw_reference
