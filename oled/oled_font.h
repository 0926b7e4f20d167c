#pragma once

// Glyph bitmaps for draw_char: glyph g (code 32 + g) starts at byte
// g * bytes-per-glyph; bytes run band by band, column by column, bit 0 on top.
extern const unsigned char asc2_0806[552];
extern const unsigned char asc2_1206[1140];
extern const unsigned char asc2_1608[1520];
extern const unsigned char asc2_2412[3420];
