// Pixels, characters and strings drawn into the frame buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "draw_reference.h"
#include "oled_087.h"
#include "random_text.h"

namespace {

// Draws into gram, the frame buffer, and reads its bytes back to see which pixels changed. A byte
// holds eight rows of one column, lowest bit uppermost, so row 9 is page 1, bit 1; pixel() does
// this mapping and checks no bounds, so x must stay below 144 and y below 32. Every Draw test
// starts from a dark buffer, and many refill it with a pattern so that stray painting and stray
// clearing both show.
bool pixel(int x, int y)
{
    return (gram[x][y / 8] >> (y % 8)) & 1;
}

void fill(uint8_t value)
{
    memset(gram, value, sizeof gram);
}

struct Draw : ::testing::Test {
    void SetUp() override { fill(0); }
};

TEST_F(Draw, PointSetsAndClearsOneBit)
{
    // 0xA5 has bit 1 clear and bit 2 set, so both calls below change something: 0xA5 becomes 0xA7,
    // then 0xA3.
    fill(0xA5);
    draw_point(3, 9, 1);  // page 1, bit 1
    EXPECT_EQ(gram[3][1], 0xA7);
    draw_point(3, 10, 0);  // page 1, bit 2
    EXPECT_EQ(gram[3][1], 0xA3);
    // The last pixel of the buffer, page 3, bit 7: 0xA5 without its top bit is 0x25.
    draw_point(143, 31, 0);
    EXPECT_EQ(gram[143][3], 0x25);
    // Just past the last row or column, the point lands nowhere: row 32
    // would be the next column's top row, column 144 past the buffer.
    std::vector<uint8_t> before(&gram[0][0], &gram[0][0] + sizeof gram);
    for (auto [x, y] : {std::pair{3, 32}, {143, 32}, {144, 0}, {255, 255}}) {
        draw_point(uint8_t(x), uint8_t(y), 1);
        // Clearing matters as much as setting: the top row's bit is already lit in 0xA5, so a
        // point that strayed there would show only when cleared.
        draw_point(uint8_t(x), uint8_t(y), 0);
        EXPECT_EQ(std::vector<uint8_t>(&gram[0][0], &gram[0][0] + sizeof gram), before)
            << "point " << x << "," << y;
    }
}

TEST_F(Draw, Size8GlyphReplacesItsWholeCell)
{
    const uint8_t glyph[6] = {0x00, 0x7C, 0x12, 0x11, 0x12, 0x7C};
    // Starts fully lit, so the glyph's dark pixels have to be cleared for the bytes to match.
    fill(0xFF);
    draw_char(0, 0, 'A', 8, 1);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(gram[x][0], glyph[x]) << "column " << x;
    EXPECT_EQ(gram[6][0], 0xFF);
    EXPECT_EQ(gram[0][1], 0xFF);

    fill(0x00);
    // Mode 0 draws the cell inverted: the blank column 0x00 becomes 0xFF, and 0x7C becomes 0x83.
    draw_char(0, 0, 'A', 8, 0);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(gram[x][0], uint8_t(~glyph[x])) << "column " << x;
    EXPECT_EQ(gram[6][0], 0x00);
}

TEST_F(Draw, Size12CellIsSixteenRowsWithTheLastFourDark)
{
    fill(0xFF);
    // A size-12 cell is 6 columns wide, here 10 to 15, and 16 rows high, here 2 to 17, so it
    // touches three pages.
    draw_char(10, 2, '8', 12, 1);
    for (int x = 10; x < 16; x++) {
        EXPECT_TRUE(pixel(x, 0) && pixel(x, 1)) << "rows above the cell are kept";
        for (int y = 14; y <= 17; y++)
            EXPECT_FALSE(pixel(x, y)) << x << "," << y;
        for (int y = 18; y < 32; y++)
            EXPECT_TRUE(pixel(x, y)) << "rows below the cell are kept";
    }
    EXPECT_EQ(gram[9][0], 0xFF);
    EXPECT_EQ(gram[16][1], 0xFF);
    // Something of the glyph landed in rows 2 to 13.
    bool ink = false;
    for (int x = 10; x < 16; x++)
        for (int y = 2; y < 14; y++)
            ink |= pixel(x, y);
    EXPECT_TRUE(ink);
}

TEST_F(Draw, StringsAdvanceByTheCellAndStopAtTilde)
{
    // Size-16 cells are 8 columns wide: the two letters fill columns 10 to 17 and 18 to 25. The
    // search below starts at 26, where a third cell would begin.
    draw_string(10, 0, "AA~A", 16, 1);
    for (int dx = 0; dx < 8; dx++)
        for (int p = 0; p < 2; p++)
            EXPECT_EQ(gram[10 + dx][p], gram[18 + dx][p]) << dx;
    bool beyond = false;
    for (int x = 26; x < 144; x++)
        for (int p = 0; p < 4; p++)
            beyond |= gram[x][p] != 0;
    EXPECT_FALSE(beyond) << "nothing is drawn from the tilde on";
}

TEST_F(Draw, UnsupportedSizeDrawsNothing)
{
    // 0x3C has both lit and dark bits, so painting and clearing would each be noticed.
    fill(0x3C);
    draw_string(0, 0, "ABC", 10, 1);
    draw_char(0, 0, 'A', 0, 0);
    for (int x = 0; x < 144; x++)
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(gram[x][p], 0x3C);
}

TEST_F(Draw, ColumnsWrapAt256)
{
    // The first cell lies past the buffer; the second starts at column 0.
    draw_string(250, 0, "AB", 8, 1);
    // Kept aside because the buffer is wiped before 'B' is drawn directly for comparison. The
    // string's second cell is at 250 + 6 = 256, which is 0 in eight bits.
    uint8_t wrapped[6];
    for (int x = 0; x < 6; x++)
        wrapped[x] = gram[x][0];
    fill(0);
    draw_char(0, 0, 'B', 8, 1);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(wrapped[x], gram[x][0]);
}

TEST_F(Draw, CellsRunningPast255DoNotWrapOntoThePanel)
{
    fill(0x55);
    // Unlike a string's position, the columns inside one cell must not wrap: 256 and 257 would
    // otherwise land on columns 0 and 1.
    draw_char(252, 0, 'W', 12, 1);   // columns 252..257
    draw_char(0, 250, 'W', 24, 0);   // rows 250..273
    draw_char(140, 28, 'W', 24, 1);  // mostly outside 144 x 32
    // Stops at column 140 because the last glyph may rightly change columns 140 to 143 in rows 28
    // to 31.
    for (int x = 0; x < 140; x++)
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(gram[x][p], 0x55) << x << "," << p;
}

TEST_F(Draw, CodesWithoutAGlyphDrawNothing)
{
    fill(0x81);
    draw_char(0, 0, 31, 12, 1);
    draw_char(0, 0, 124, 8, 1);  // the size-8 font ends at "{"
    draw_char(0, 0, 125, 8, 1);
    draw_char(0, 0, 127, 16, 1);
    draw_char(0, 0, 255, 24, 1);
    // The hex escape ends at the brace, which is no hex digit, so the string is the codes 124 and
    // 125.
    draw_string(0, 0, "\x7c}", 8, 1);
    for (int x = 0; x < 144; x++)
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(gram[x][p], 0x81);
}

// Property: whatever is drawn, every pixel outside the cells that the
// characters address keeps its value.
TEST_F(Draw, NothingOutsideTheAddressedCellsChanges)
{
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(20261222);
    const uint8_t sizes[] = {8, 12, 16, 24, 10, 0, 255};
    for (int round = 0; round < 3000; round++) {
        uint8_t before[OLED_COLUMNS][OLED_PAGES];
        for (auto &col : gram)
            for (auto &b : col)
                b = uint8_t(rng());
        memcpy(before, gram, sizeof gram);
        // Two times in three the row is below 40, on or near the 32-row panel; otherwise it is any
        // byte.
        uint8_t x = uint8_t(rng()), y = uint8_t(rng() % 3 ? rng() % 40 : rng());
        uint8_t size = sizes[rng() % std::size(sizes)];
        uint8_t mode = uint8_t(rng() % 3);
        const std::string text = random_text(rng, 6, 4, 96);

        draw_string(x, y, text.c_str(), size, mode);

        draw_reference::Buffer addressed = {};
        draw_reference::mark_string(addressed, x, y, text.c_str(), size);
        for (int col = 0; col < OLED_COLUMNS; col++)
            for (int page = 0; page < OLED_PAGES; page++) {
                // The XOR gives the bits that changed and the mask drops those in addressed cells.
                // With 0x0C changed and 0x04 addressed, 0x08 is left over as stray.
                uint8_t stray =
                    uint8_t((gram[col][page] ^ before[col][page]) & ~addressed[col][page]);
                ASSERT_EQ(stray, 0) << "round " << round << " column " << col << " page " << page;
            }
    }
}

// The status screen's texts: equal characters draw identical cells and
// different characters different ones.
TEST_F(Draw, StatusTextsGiveDistinctCells)
{
    struct Text {
        uint8_t x, y, size;
        const char *text;
    } texts[] = {{0, 2, 12, "Eth0:"},
                 {35, 2, 12, "192.168.1.20"},
                 {0, 16, 16, "Temp:"},
                 {40, 16, 16, "48.31"},
                 {0, 2, 12, "Wlan:"}};
    // Keyed by size and character; the value is the cell's pixels, column by column.
    std::map<std::pair<int, char>, std::vector<bool>> cells;
    for (const Text &t : texts) {
        int w = t.size / 2;
        for (size_t i = 0; t.text[i]; i++) {
            fill(0);
            draw_string(t.x, t.y, t.text, t.size, 1);
            std::vector<bool> cell;
            // The fourth character of the address, at size 12, starts at 35 + 3 * 6 = 53.
            int x0 = t.x + int(i) * w;
            for (int dx = 0; dx < w; dx++)
                for (int dy = 0; dy < 16; dy++)
                    cell.push_back(pixel(x0 + dx, t.y + dy));
            auto key = std::make_pair(int(t.size), t.text[i]);
            // emplace keeps the cell already stored under the key, so a repeated character is
            // compared with its first appearance.
            auto [it, fresh] = cells.emplace(key, cell);
            if (!fresh) {
                EXPECT_EQ(it->second, cell) << "'" << t.text[i] << "' at size " << int(t.size);
            }
        }
    }
    for (auto a = cells.begin(); a != cells.end(); ++a)
        for (auto b = std::next(a); b != cells.end(); ++b)
            if (a->first.first == b->first.first) {
                EXPECT_NE(a->second, b->second)
                    << "'" << a->first.second << "' and '" << b->first.second << "'";
            }
}

}  // namespace
