// draw_char paints a cell a whole column at a time; the result must be exactly what
// painting the cell pixel by pixel gives, on every input. The reference here
// is the plain per-pixel algorithm (draw_reference.h), on a buffer of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "draw_reference.h"
#include "oled_087.h"
#include "random_text.h"

namespace {

namespace ref = draw_reference;
using ref::Buffer;

struct DrawFast : ::testing::Test {
    std::mt19937 rng{8};
    // Random prior contents, taken in turn: the cell must replace what was
    // under it and keep every other bit.
    Buffer prior[7];
    int next = 0;
    Buffer want;

    void SetUp() override
    {
        for (auto &buffer : prior)
            for (auto &col : buffer)
                for (auto &b : col)
                    b = uint8_t(rng());
    }

    void randomise()
    {
        next = (next + 1) % int(std::size(prior));
        memcpy(gram, prior[next], sizeof gram);
        memcpy(want, prior[next], sizeof want);
    }

    bool same() const { return memcmp(gram, want, sizeof want) == 0; }

    // The first byte that differs.
    std::string difference() const
    {
        for (int x = 0; x < OLED_COLUMNS; x++)
            for (int p = 0; p < OLED_PAGES; p++)
                if (gram[x][p] != want[x][p])
                    return "column " + std::to_string(x) + " page " + std::to_string(p) + ": got " +
                           std::to_string(gram[x][p]) + ", want " + std::to_string(want[x][p]);
        return "no difference";
    }
};

std::string call(const std::string &what, uint8_t x, uint8_t y, uint8_t size, uint8_t mode)
{
    return what + " size " + std::to_string(size) + " mode " + std::to_string(mode) + " at " +
           std::to_string(x) + "," + std::to_string(y);
}

const uint8_t SIZES[] = {8, 12, 16, 24, 0, 6, 10, 32, 255};
const uint8_t MODES[] = {0, 1, 2, 255};  // any non-zero mode is mode 1
// Both edges of the buffer, of the panel and of 8-bit positions, rows on
// and off page boundaries.
const uint8_t XS[] = {0, 1, 5, 60, 122, 127, 128, 132, 138, 143, 144, 150, 200, 244, 250, 252, 255};
const uint8_t YS[] = {0,  1,  2,  7,  8,  9,  13,  16,  17,  20, 24,
                      25, 29, 31, 32, 33, 40, 100, 240, 249, 255};

TEST_F(DrawFast, EveryGlyphSizeModeAndEdgePositionMatchesThePixelByPixelResult)
{
    for (uint8_t size : SIZES)
        for (int chr = 0; chr < 256; chr++)
            for (uint8_t mode : {0, 1, 2})
                for (uint8_t x : XS)
                    for (uint8_t y : YS) {
                        randomise();
                        draw_char(x, y, uint8_t(chr), size, mode);
                        ref::character(want, x, y, uint8_t(chr), size, mode);
                        ASSERT_TRUE(same())
                            << difference() << ": "
                            << call("char " + std::to_string(chr), x, y, size, mode);
                    }
}

TEST_F(DrawFast, RandomPositionsAndStringsMatchThePixelByPixelResult)
{
    for (int round = 0; round < 200000; round++) {
        randomise();
        uint8_t x = uint8_t(rng()), y = uint8_t(rng() % 2 ? rng() % 48 : rng());
        uint8_t size = SIZES[rng() % 4 ? rng() % 4 : rng() % std::size(SIZES)];
        uint8_t mode = MODES[rng() % std::size(MODES)];
        if (round % 4) {
            uint8_t chr = uint8_t(rng() % 8 ? 32 + rng() % 95 : rng());
            draw_char(x, y, chr, size, mode);
            ref::character(want, x, y, chr, size, mode);
            ASSERT_TRUE(same()) << difference() << ": "
                                << call("char " + std::to_string(chr), x, y, size, mode);
        } else {
            const std::string text = random_text(rng, 22, 16, 94);
            draw_string(x, y, text.c_str(), size, mode);
            ref::string(want, x, y, text.c_str(), size, mode);
            ASSERT_TRUE(same()) << difference() << ": "
                                << call("text \"" + text + "\"", x, y, size, mode);
        }
    }
}

}  // namespace
