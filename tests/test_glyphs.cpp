// Every character the status screen can show, at the size it shows it,
// drawn as the screen draws it and held against a specimen picture per size
// that was made once and looked at glyph by glyph (see golden.h to
// regenerate after an intended change). A changed pixel in any of them
// fails here even when no golden screen happens to show that character.
#include <gtest/gtest.h>

#include <cstring>

#include "golden.h"
#include "oled_087.h"
#include "png_io.h"

namespace {

// The panel's 128 x 32 pixels, each as a 4 x 4 block: lit white, dark black.
sim::Image picture_of_gram()
{
    const int scale = 4;
    sim::Image img;
    img.width = 128 * scale;
    img.height = 32 * scale;
    img.rgb.assign(size_t(img.width) * img.height * 3, 0);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if ((gram[x / scale][y / scale / 8] >> (y / scale % 8)) & 1)
                memset(&img.rgb[(size_t(y) * img.width + x) * 3], 0xFF, 3);
    return img;
}

TEST(GlyphGolden, EveryCharacterTheScreenShows)
{
    struct Line {
        uint8_t y;
        const char *text;
    };
    struct Specimen {
        const char *golden;
        uint8_t size;
        std::vector<Line> lines;
    } specimens[] = {
        // The address line: its label letters, the address characters and
        // the blank that pads it, at the row the screen uses.
        {"glyphs-12", 12, {{2, "Eth0: 0123456789."}, {18, "Wlan:"}}},
        // The temperature line: its label, the reading's characters and blank.
        {"glyphs-16", 16, {{0, "Temp: -.0123456"}, {16, "789"}}},
    };
    for (const Specimen &s : specimens) {
        SCOPED_TRACE(s.golden);
        memset(gram, 0, sizeof gram);
        for (const Line &l : s.lines)
            draw_string(0, l.y, l.text, s.size, 1);
        golden::expect_matches(picture_of_gram(), s.golden);
    }
}

}  // namespace
