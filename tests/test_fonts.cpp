// The font tables: fixed glyphs, the row and column limits the screens rely
// on, and the generator's refusal of broken sources.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "oled_font.h"

namespace {

// Checks the generated font tables as packed bitmaps, then runs the font generator as a child
// process on damaged sources. FONTS states the expected layout; glyph() turns a size and code into
// a byte address, ink() reads one pixel from it, and rows_used() folds a glyph into a row mask
// that the row-limit tests compare with row_span(). The Fontgen fixture gives each test its own
// copy of the sources, so a test edits that copy, runs the generator and inspects its exit status,
// output and files.
struct Font {
    int size;
    const unsigned char *table;
    // Taken with sizeof where the array is still visible, since table is a plain pointer and has
    // lost the length.
    std::size_t bytes;
    // Width is in columns and equals the bytes per band, a band being eight rows. The codes first
    // and last are both included.
    int width, bands, first, last;
};

// Size is not always the cell height: size 12 has two bands, so its cells are 16 rows high.
const Font FONTS[] = {
    {8, asc2_0806, sizeof asc2_0806, 6, 1, 32, 123},
    {12, asc2_1206, sizeof asc2_1206, 6, 2, 32, 126},
    {16, asc2_1608, sizeof asc2_1608, 8, 2, 32, 126},
    {24, asc2_2412, sizeof asc2_2412, 12, 3, 32, 126},
};

const Font &font(int size)
{
    for (const Font &f : FONTS)
        if (f.size == size)
            return f;
    // A non-fatal failure, so the caller still gets a valid reference and the test runs on with
    // the first font's layout.
    ADD_FAILURE() << "no font of size " << size;
    return FONTS[0];
}

const unsigned char *glyph(int size, int code)
{
    const Font &f = font(size);
    // Glyphs lie back to back in code order. 'A' at size 16 starts at (65 - 32) * 8 * 2 = 528.
    // Nothing checks the range, so code must lie within first..last.
    return f.table + (code - f.first) * f.width * f.bands;
}

bool ink(int size, int code, int col, int row)
{
    const Font &f = font(size);
    // Bit 0 is the top row of its band. At size 16, column 2, row 13 is byte 1 * 8 + 2 = 10, bit
    // 5; for 'A' that byte is 23 hex, so the pixel is lit.
    return (glyph(size, code)[(row / 8) * f.width + col] >> (row % 8)) & 1;
}

// Bit r set when any column of the glyph has ink on row r.
std::uint32_t rows_used(int size, int code)
{
    const Font &f = font(size);
    std::uint32_t m = 0;
    for (int row = 0; row < f.bands * 8; ++row)
        for (int col = 0; col < f.width; ++col)
            if (ink(size, code, col, row))
                m |= 1u << row;
    return m;
}

std::uint32_t row_span(int lo, int hi)
{
    // Both ends are included: row_span(3, 13) is eleven ones shifted up by three, 0x3FF8. The span
    // must stay below 32 rows, because shifting a 32-bit value by 32 is undefined; the tallest
    // font here needs 24.
    return ((1u << (hi - lo + 1)) - 1) << lo;
}

std::string name(int code)
{
    return std::to_string(code) + " '" + static_cast<char>(code) + "'";
}

// Rows lo..hi carry ink only in the glyphs listed in `allowed`.
void expect_rows_only(int size, int lo, int hi, const std::string &allowed)
{
    const Font &f = font(size);
    // The check runs one way: an unlisted glyph with ink on these rows fails, but a listed glyph
    // without any passes.
    for (int c = f.first; c <= f.last; ++c)
        if ((rows_used(size, c) & row_span(lo, hi)) &&
            allowed.find(static_cast<char>(c)) == std::string::npos)
            ADD_FAILURE() << "size " << size << " glyph " << name(c) << " has ink on rows " << lo
                          << ".." << hi;
}

// Every row of rows lo..hi carries ink in some glyph.
void expect_rows_reached(int size)
{
    const Font &f = font(size);
    std::uint32_t all = 0;
    for (int c = f.first; c <= f.last; ++c)
        all |= rows_used(size, c);
    // The masks of all glyphs are joined, so a single glyph is enough to cover a row. Size 16 must
    // give 0xFFFF and size 24 0xFFFFFF.
    EXPECT_EQ(all, row_span(0, f.bands * 8 - 1)) << "size " << size;
}

std::vector<unsigned char> hex(const char *s)
{
    std::vector<unsigned char> out;
    std::istringstream in(s);
    std::string tok;
    // The slash only marks where one band ends in the written bytes and adds nothing to the
    // result. Any other token must start as a hex number, or std::stoul throws.
    while (in >> tok)
        if (tok != "/")
            out.push_back(static_cast<unsigned char>(std::stoul(tok, nullptr, 16)));
    return out;
}

TEST(FontTables, SizesAndRanges)
{
    // Glyph count times bytes per glyph: codes 32..123 are 92 glyphs of 6 bytes, which makes 552.
    // The loop below holds the same sum against each row of FONTS.
    EXPECT_EQ(sizeof asc2_0806, 552u);
    EXPECT_EQ(sizeof asc2_1206, 1140u);
    EXPECT_EQ(sizeof asc2_1608, 1520u);
    EXPECT_EQ(sizeof asc2_2412, 3420u);
    for (const Font &f : FONTS)
        EXPECT_EQ(f.bytes, static_cast<std::size_t>(f.last - f.first + 1) * f.width * f.bands)
            << f.size;
}

// What the drawing code looks up is what the table above says.
TEST(FontTables, LookupBySizeGivesEachFont)
{
    // Equal counts mean that a font added to FONT_DESCS but not to FONTS fails here instead of
    // going unchecked.
    ASSERT_EQ(std::size(FONT_DESCS), std::size(FONTS));
    for (const Font &f : FONTS) {
        const FontDesc *d = font_for_size(static_cast<uint8_t>(f.size));
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(d, nullptr) << f.size;
        EXPECT_EQ(d->size, f.size);
        EXPECT_EQ(d->table, f.table) << f.size;
        EXPECT_EQ(d->width, f.width) << f.size;
        EXPECT_EQ(d->height, f.bands * 8) << f.size;
        EXPECT_EQ(d->first, f.first) << f.size;
        EXPECT_EQ(d->last, f.last) << f.size;
    }
    // Sizes without a font must give null, not the nearest one; 0 and 255 are the ends of what a
    // uint8_t can hold.
    for (int size : {0, 6, 10, 32, 255})
        EXPECT_EQ(font_for_size(static_cast<uint8_t>(size)), nullptr) << size;
}

struct FixedGlyph {
    int size, code;
    const char *bytes;
};
std::string row_name(const FixedGlyph &g)
{
    return "size " + std::to_string(g.size) + " code " + std::to_string(g.code);
}
// GoogleTest finds this by argument type and prints it for the parameter instead of the raw bytes
// of the struct.
void PrintTo(const FixedGlyph &g, std::ostream *os)
{
    *os << "size " << g.size << " " << name(g.code);
}

// Bytes run left to right within a band, and bands from top to bottom. In the size 8 'A', the
// fourth byte, 11 hex, has bits 0 and 4 set: the tip on row 0 and the crossbar on row 4.
const FixedGlyph FIXED_GLYPHS[] = {
    {8, 'A', "00 7C 12 11 12 7C"},
    {8, 92, "00 55 2A 55 2A 55"},   // checkerboard where '\' would be
    {8, 123, "14 14 14 14 14 14"},  // two full-width bars where '{' would be
    {12, 'A', "00 E0 9C F0 80 00 / 02 03 00 00 03 02"},
    {16, 'A', "00 00 C0 38 E0 00 00 00 / 20 3C 23 02 02 27 38 20"},
    {24, 'A',
     "00 00 00 00 80 E0 E0 00 00 00 00 00 / 00 00 80 7C 43 40 47 7F F8 80 00 00 / "
     "10 18 1F 10 00 00 00 00 13 1F 1C 10"},
};

class FixedGlyphs : public testing::TestWithParam<FixedGlyph> {};

TEST_P(FixedGlyphs, ByteForByte)
{
    const FixedGlyph &k = GetParam();
    const Font &f = font(k.size);
    const std::vector<unsigned char> want = hex(k.bytes);
    // Fatal, since the comparison below reads as many table bytes as were written out, and a wrong
    // count would compare part of a glyph or run into the next one.
    ASSERT_EQ(want.size(), static_cast<std::size_t>(f.width * f.bands));
    const unsigned char *g = glyph(k.size, k.code);
    EXPECT_EQ(std::vector<unsigned char>(g, g + want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(FontTables, FixedGlyphs, testing::ValuesIn(FIXED_GLYPHS), cases::ByName());

TEST(FontTables, BlankIsAllZero)
{
    for (const Font &f : FONTS)
        EXPECT_EQ(rows_used(f.size, ' '), 0u) << "size " << f.size;
}

// A glyph drawn blank by mistake would leave a gap in the readings.
TEST(FontTables, EveryOtherGlyphHasInk)
{
    // Starts one past first, which is the blank in every font.
    for (const Font &f : FONTS)
        for (int c = f.first + 1; c <= f.last; ++c)
            EXPECT_NE(rows_used(f.size, c), 0u) << "size " << f.size << " glyph " << name(c);
}

TEST(FontTables, Size8LeftColumnEmptyButLastGlyphFillsCell)
{
    const Font &f = font(8);
    // Stops short of the last glyph, whose bars fill all six columns and are checked separately
    // below.
    for (int c = f.first; c < f.last; ++c)
        EXPECT_EQ(glyph(8, c)[0], 0) << name(c);
    for (int col = 0; col < f.width; ++col)
        EXPECT_NE(glyph(8, f.last)[col], 0) << "column " << col;
}

TEST(FontTables, Size8BottomRowOnlyForDescenders)
{
    expect_rows_only(8, 7, 7, ",gjpqy");
}

TEST(FontTables, Size12SecondBandLowNibbleOnly)
{
    const Font &f = font(12);
    // Adding the width skips the first band. The high nibble of the second band is rows 12..15, so
    // the ink of this font stays on rows 0..11 of its 16-row cell.
    for (int c = f.first; c <= f.last; ++c)
        for (int col = 0; col < f.width; ++col)
            EXPECT_EQ(glyph(12, c)[f.width + col] & 0xF0, 0) << name(c) << " column " << col;
}

TEST(FontTables, Size16And24ReachEveryRow)
{
    // Size 12 could not pass this, as its last four rows are empty.
    expect_rows_reached(16);
    expect_rows_reached(24);
}

TEST(FontTables, Size16TopRowOnlyBarAndTilde)
{
    expect_rows_only(16, 0, 0, "|~");
}

TEST(FontTables, Size16TopTwoRowsOnlyTallMarks)
{
    // Both rows are tested as one mask, so ink on either row is enough to need a place in the
    // list.
    expect_rows_only(16, 0, 1, "\"'`()[]^{|}~");
}

TEST(FontTables, Size16BottomRowOnlyDescenders)
{
    expect_rows_only(16, 15, 15, "$,;J\\_gjpqy|");
}

TEST(FontTables, Size24TopRowOnlyBar)
{
    expect_rows_only(24, 0, 0, "|");
}

TEST(FontTables, Size24BottomRowOnlyDescenders)
{
    expect_rows_only(24, 23, 23, ",J\\_gjpqy|");
}

TEST(FontTables, DigitsStayInTheirRows)
{
    for (char d = '0'; d <= '9'; ++d) {
        // The inverted span keeps only the rows outside the limits, so anything left is ink above
        // row 3 or below row 13.
        EXPECT_EQ(rows_used(16, d) & ~row_span(3, 13), 0u) << "size 16 " << d;
        EXPECT_EQ(rows_used(12, d) & ~row_span(2, 9), 0u) << "size 12 " << d;
    }
}

// fontgen run as a process on a copy of the real sources with one fault.
class Fontgen : public ::testing::Test {
  protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char tmpl[] = "/tmp/fontgen-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directory(dir / "fonts");
        for (const char *f : {"asc2_0806.txt", "asc2_1206.txt", "asc2_1608.txt", "asc2_2412.txt"})
            std::filesystem::copy_file(std::filesystem::path(OFM_FONTS_DIR) / f, dir / "fonts" / f);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string read(const std::string &file)
    {
        std::ifstream in(dir / "fonts" / file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string &file, const std::string &text)
    {
        // The stream is a temporary, so it is flushed and closed by the end of this statement,
        // before the generator can read the file.
        std::ofstream(dir / "fonts" / file, std::ios::binary | std::ios::trunc) << text;
    }
    void replace(const std::string &file, const std::string &from, const std::string &to)
    {
        std::string t = read(file);
        const auto at = t.find(from);
        // Only the first match is replaced. Text that is no longer in the source fails here by
        // name, so a changed font file cannot quietly turn a fault into no edit.
        ASSERT_NE(at, std::string::npos) << from;
        write(file, t.replace(at, from.size(), to));
    }

    // Exit status and everything fontgen printed.
    std::pair<int, std::string> run()
    {
        // The quotes keep each path one shell word, and 2>&1 brings error messages into the pipe,
        // which carries only standard output.
        const std::string cmd = std::string("'") + OFM_FONTGEN + "' -o '" +
                                (dir / "out.cpp").string() + "' '" + (dir / "fonts").string() +
                                "' 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        // Reads to the end before pclose; a line longer than the buffer arrives in pieces and is
        // joined again.
        while (p && std::fgets(buf, sizeof buf, p))
            out += buf;
        const int st = p ? pclose(p) : -1;
        // Anything but a normal exit becomes -1, which also counts as nonzero in expect_rejected;
        // there the message checks tell a refusal from a run that never started.
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
    }

    // Fails with a message naming the file and the fault.
    void expect_rejected(const std::string &file, const std::string &message)
    {
        const auto [status, out] = run();
        EXPECT_NE(status, 0);
        EXPECT_NE(out.find(file + ":"), std::string::npos) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
        // A refusal must leave neither output behind, not even the header, which is written beside
        // the file named by -o.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.h"));
    }
};

TEST_F(Fontgen, AcceptsTheRealSources)
{
    // The baseline for the rejection tests: the untouched copy passes, so a refusal there comes
    // from the planted fault.
    const auto [status, out] = run();
    EXPECT_EQ(status, 0) << out;
    EXPECT_GT(std::filesystem::file_size(dir / "out.cpp"), 0u);
    EXPECT_GT(std::filesystem::file_size(dir / "out.h"), 0u);
}

// One fault in one source, and the message fontgen must refuse it with.
struct Fault {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *file;
    const char *from;
    const char *to;  // null: the file ends where `from` began
    const char *message;
};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

// The texts lean on the source layout: a "char" header, the rows, then a blank line. ExtraRow puts
// six dots at the start of that blank line, which gives glyph 33 a ninth row.
const Fault FAULTS[] = {
    // The last row of '!' at size 16 dropped.
    {"ShortGlyph", "asc2_1608.txt", "........\n\nchar 34", "\nchar 34",
     "glyph 33 has 15 rows, want 16"},
    {"ExtraRow", "asc2_0806.txt", "\nchar 34", "......\n\nchar 34",
     "glyph 33 has more than 8 rows"},
    {"WrongWidth", "asc2_2412.txt", "char 66 'B'\n............", "char 66 'B'\n...........",
     "row is 11 columns wide, want 12"},
    {"StrayCharacter", "asc2_1206.txt", "char 66 'B'\n......", "char 66 'B'\n..x...",
     "only '.' and '#'"},
    {"MissingCode", "asc2_0806.txt", "char 123", nullptr, "missing code 123"},
    {"DuplicateCode", "asc2_1206.txt", "char 67 'C'", "char 66 'B'", "duplicate code 66"},
    {"CodeOutsideRange", "asc2_0806.txt", "char 123 '{'", "char 124 '|'",
     "code 124 outside 32..123"},
    {"HeaderNamingAnotherCharacter", "asc2_1608.txt", "char 67 'C'", "char 67 'D'",
     "code 67 is 'C', not 'D'"},
};

// Fontgen is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class FontgenRejects : public Fontgen, public ::testing::WithParamInterface<Fault> {};

TEST_P(FontgenRejects, BrokenSource)
{
    const Fault &f = GetParam();
    if (f.to) {
        replace(f.file, f.from, f.to);
    } else {
        const std::string t = read(f.file);
        const auto at = t.find(f.from);
        ASSERT_NE(at, std::string::npos) << f.from;
        // Keeps everything before the match. Cutting at "char 123" leaves the size 8 source ending
        // with code 122, so only the last glyph is missing.
        write(f.file, t.substr(0, at));
    }
    expect_rejected(f.file, f.message);
}

INSTANTIATE_TEST_SUITE_P(Fontgen, FontgenRejects, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault> &i) { return i.param.name; });

}  // namespace
