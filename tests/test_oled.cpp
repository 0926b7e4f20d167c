// The display link and frame buffer on the bus, and what the emulated panel
// makes of it: controller state, picture, PNG and terminal text.
//
// The golden picture tests/golden/pattern.png is compared by decoded pixels.
// After an intended change to the picture, regenerate it with
//   OFM_UPDATE_GOLDEN=1 tests/test_oled --gtest_filter='*Golden*'
// from the build directory, look at it, and commit it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "board_io.h"
#include "golden.h"
#include "lgpio_api.h"
#include "oled_087.h"
#include "panel.h"
#include "png_io.h"
#include "sim.h"
#include "wire_counts.h"

namespace {

namespace fs = std::filesystem;
using sim::Call;
using sim::panel::Picture;

// One byte on the link: control byte and payload.
struct Tx {
    // 0x00 marks a command byte and 0x40 a data byte, as cmd and dat build them.
    int control;
    uint8_t byte;
    bool operator==(const Tx &) const = default;
};

std::string show(const Tx &t)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%s %02x", t.control == 0x40 ? "data" : "cmd", t.byte);
    return buf;
}

Tx cmd(uint8_t b)
{
    return {0x00, b};
}
Tx dat(uint8_t b)
{
    return {0x40, b};
}

// A command's argument is a command write of its own here, as the contrast 0xC5 is after 0x81. The
// table holds 24 bytes and does not switch the display on: that 0xAF comes only after the first
// refresh.
const uint8_t SETUP[] = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xC5, 0xA1, 0xA6, 0xA8, 0x1F, 0xC0,
                         0xD3, 0x00, 0xD5, 0x80, 0xD9, 0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14};

// What a refresh of this frame buffer must send.
std::vector<Tx> refresh_of(const uint8_t (&g)[OLED_COLUMNS][OLED_PAGES])
{
    // The frame buffer is indexed column first but sent page by page. Each page takes three
    // commands (the page, then the low and high half of column 0) and 128 data bytes. That makes
    // 131 transactions a page and 524 a refresh, and tests below index into this layout.
    std::vector<Tx> out;
    for (int p = 0; p < 4; p++) {
        out.push_back(cmd(uint8_t(0xB0 + p)));
        out.push_back(cmd(0x00));
        out.push_back(cmd(0x10));
        for (int x = 0; x < 128; x++)
            out.push_back(dat(g[x][p]));
    }
    return out;
}

std::vector<Tx> zero_refresh()
{
    static const uint8_t zeros[OLED_COLUMNS][OLED_PAGES] = {};
    return refresh_of(zeros);
}

// The left side is taken by value, so it can be extended and returned without changing the
// caller's list.
std::vector<Tx> operator+(std::vector<Tx> a, const std::vector<Tx> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first difference, with its index, rather than two 500-entry lists.
testing::AssertionResult same(const std::vector<Tx> &actual, const std::vector<Tx> &expected)
{
    // The common part is compared before the lengths, so a transaction lost in the middle is
    // reported where the lists part. A difference in length is named only when the shorter list is
    // a prefix of the longer.
    size_t n = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < n; i++)
        if (!(actual[i] == expected[i]))
            return testing::AssertionFailure() << "transaction " << i << " is " << show(actual[i])
                                               << ", expected " << show(expected[i]);
    if (actual.size() != expected.size())
        return testing::AssertionFailure()
               << actual.size() << " transactions, expected " << expected.size();
    return testing::AssertionSuccess();
}

struct Oled : ::testing::Test {
    void SetUp() override
    {
        // The frame buffer is a global of the driver and outlives each test; without this, pixels
        // drawn by one test would show up in the next.
        memset(gram, 0, sizeof gram);
        sim::reset();
    }

    // Every I2C write since the last clear_events, checked to be the
    // driver's form: one payload byte on I2C_handle with count 1.
    static std::vector<Tx> bus()
    {
        // The checks are EXPECTs because an ASSERT needs a function returning void. A call of
        // another kind is reported and left out. A write without payload is reported too, but
        // still entered with byte 0, so that the index of each later transaction stays right.
        std::vector<Tx> out;
        for (const sim::Event &e : sim::events()) {
            EXPECT_EQ(e.call, Call::I2cWriteI2CBlockData) << sim::format_event(e);
            if (e.call != Call::I2cWriteI2CBlockData)
                continue;
            EXPECT_EQ(e.args.at(0), I2C_handle) << sim::format_event(e);
            EXPECT_EQ(e.args.at(2), 1) << sim::format_event(e);
            EXPECT_EQ(e.data.size(), 1u) << sim::format_event(e);
            EXPECT_EQ(e.result, 0) << sim::format_event(e);
            out.push_back({int(e.args.at(1)), e.data.empty() ? uint8_t(0) : e.data[0]});
        }
        return out;
    }

    // Only the event list is emptied, so bus() then holds just what the test itself sends. The
    // panel keeps the state the set-up gave it, and the frame that Oled_Init sent stays in the
    // frame counter.
    static void init()
    {
        Oled_Init();
        sim::clear_events();
    }
};

// Something a person recognises: a border (written into gram directly), a
// shallow diagonal and a checkerboard block (drawn with draw_point).
bool pattern(int x, int y)
{
    // The diagonal falls one row every four columns, from (0,0) to (127,31). The checkerboard is a
    // 16 by 16 block that lights the pixels whose coordinates add up to an even number. This must
    // describe the same picture as draw_pattern, since the tests compare one with the other.
    bool border = x == 0 || x == 127 || y == 0 || y == 31;
    bool diagonal = y == x / 4;
    bool checker = x >= 96 && x < 112 && y >= 8 && y < 24 && (x + y) % 2 == 0;
    return border || diagonal || checker;
}

void draw_pattern()
{
    // Bit n of page p is row 8p + n, so bit 0 of page 0 is row 0 and bit 7 of page 3 is row 31.
    // The bits are ORed in, which keeps whatever the column already holds.
    for (int x = 0; x < 128; x++) {
        gram[x][0] |= 0x01;
        gram[x][3] |= 0x80;
    }
    for (int p = 0; p < 4; p++)
        gram[0][p] = gram[127][p] = 0xFF;
    for (int x = 0; x < 128; x++)
        draw_point(uint8_t(x), uint8_t(x / 4), 1);
    for (int x = 96; x < 112; x++)
        for (int y = 8; y < 24; y++)
            if ((x + y) % 2 == 0)
                draw_point(uint8_t(x), uint8_t(y), 1);
}

// Pixels where the picture differs from want(x, y), at most a few named.
testing::AssertionResult shows(const Picture &pic, const std::function<bool(int, int)> &want)
{
    // The counter goes up for every differing pixel, since its increment comes after the
    // comparison in the condition. Only the first five are written out, while the total stays
    // exact.
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++)
            if (pic[y][x] != want(x, y) && wrong++ < 5)
                first << " (" << x << "," << y << ")" << (pic[y][x] ? " lit" : " dark");
    if (!wrong)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " pixels wrong:" << first.str();
}

bool dark(int, int)
{
    return false;
}

TEST_F(Oled, InitThenClearPutExactlyTheirTransactionsOnTheBus)
{
    Oled_Init();
    Oled_clear();
    const auto &ev = sim::events();
    ASSERT_FALSE(ev.empty());
    // Event 0 must be the open, on bus 1 at address 0x3C with no flags. Its result is the handle
    // that every later write has to carry.
    EXPECT_EQ(ev[0].call, Call::I2cOpen);
    EXPECT_EQ(ev[0].args, (std::vector<double>{1, 0x3C, 0}));
    EXPECT_EQ(I2C_handle, ev[0].result);

    // Nothing but one-byte writes on the opened handle follows: no sleep,
    // no second open, no block of several bytes.
    std::vector<Tx> got;
    for (size_t i = 1; i < ev.size(); i++) {
        const sim::Event &e = ev[i];
        ASSERT_EQ(e.call, Call::I2cWriteI2CBlockData) << i << ": " << sim::format_event(e);
        // The control byte is compared with itself, which leaves it free at this point; its value
        // is checked below with the whole sequence. The handle and the count of 1 are what this
        // line pins down.
        ASSERT_EQ(e.args, (std::vector<double>{double(I2C_handle), e.args.at(1), 1}))
            << i << ": " << sim::format_event(e);
        ASSERT_EQ(e.data.size(), 1u) << i << ": " << sim::format_event(e);
        got.push_back({int(e.args[1]), e.data[0]});
    }
    std::vector<Tx> setup;
    for (uint8_t b : SETUP)
        setup.push_back(cmd(b));
    // Ties the table above to the count in the wire header, so that the two cannot drift apart
    // unnoticed.
    ASSERT_EQ(setup.size(), wire::SETUP_COMMANDS);
    EXPECT_EQ(got.size(), wire::STARTUP);
    // Oled_Init sends the 24 set-up bytes, a refresh of zeros, then display on and normal video;
    // Oled_clear adds the second refresh. That is 24 + 524 + 2 + 524 = 1074 transactions. The
    // zeros go first so that the panel is not switched on over old RAM contents.
    EXPECT_TRUE(
        same(got, setup + zero_refresh() + std::vector<Tx>{cmd(0xAF), cmd(0xA6)} + zero_refresh()));
    EXPECT_EQ(sim::counters().frames, 2);
}

TEST_F(Oled, InitLeavesTheControllerAsTheSetupTableSays)
{
    Oled_Init();
    const auto &s = sim::panel::state();
    EXPECT_TRUE(s.on);
    EXPECT_FALSE(s.inverse);
    EXPECT_EQ(s.contrast, 0xC5);
    EXPECT_TRUE(s.segment_remap);
    EXPECT_FALSE(s.com_reverse);
    EXPECT_EQ(s.multiplex, 0x1F);
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.start_line, 0);
    EXPECT_EQ(s.clock, 0x80);
    EXPECT_EQ(s.precharge, 0x22);
    EXPECT_EQ(s.com_pins, 0x12);
    // This 0x20 is the argument of 0xDB. Read as a command it would begin a change of the
    // addressing mode, which the check for page addressing below would help to show.
    EXPECT_EQ(s.vcomh, 0x20);
    EXPECT_TRUE(s.charge_pump);
    EXPECT_EQ(s.addressing, sim::panel::Addressing::PAGE);
    EXPECT_TRUE(sim::panel::unknown().empty());
    // Zero means that no command is still waiting for its argument, so the table ended on a
    // complete one.
    EXPECT_EQ(sim::panel::pending_command(), 0);
    EXPECT_TRUE(shows(sim::panel::picture(), dark));
}

TEST_F(Oled, RefreshSendsFourPagesOfColumnsZeroTo127)
{
    init();
    // A different byte in every cell shows any swap of columns or pages.
    for (int x = 0; x < OLED_COLUMNS; x++)
        for (int p = 0; p < OLED_PAGES; p++)
            gram[x][p] = uint8_t(x * 7 + p * 61 + 1);
    // The cast keeps the low eight bits: column 127 of page 3 gives 1073, stored as 49. As 7 is
    // odd, no two of the 128 columns within a page share a value.
    Oled_refresh();
    EXPECT_TRUE(same(bus(), refresh_of(gram)));
    // The second refresh follows without any drawing and must still send the whole frame: nothing
    // is skipped for being unchanged, and sending does not alter the buffer.
    sim::clear_events();
    Oled_refresh();
    EXPECT_TRUE(same(bus(), refresh_of(gram)));
    // One frame from the set-up and two from here; clear_events does not reset this counter.
    EXPECT_EQ(sim::counters().frames, 3);
}

TEST_F(Oled, RefreshMapsBitsToRowsAndColumnsToDataOrder)
{
    init();
    gram[0][0] = 0x01;
    Oled_refresh();
    std::vector<Tx> tx = bus();
    ASSERT_EQ(tx.size(), wire::FRAME);
    EXPECT_TRUE(same({tx.begin(), tx.begin() + 4}, {cmd(0xB0), cmd(0x00), cmd(0x10), dat(0x01)}));
    for (size_t i = 4; i < tx.size(); i++) {
        // Commands are passed over because the page and column bytes of the later pages are not
        // zero.
        if (tx[i].control == 0x40) {
            EXPECT_EQ(tx[i].byte, 0) << "transaction " << i;
        }
    }
    EXPECT_TRUE(shows(sim::panel::picture(), [](int x, int y) { return x == 0 && y == 0; }));

    memset(gram, 0, sizeof gram);
    // Row 31 is bit 7 of page 3, and column 127 is sent last, so this pixel must arrive as 0x80 in
    // the final transaction of the frame.
    draw_point(127, 31, 1);
    sim::clear_events();
    Oled_refresh();
    tx = bus();
    ASSERT_EQ(tx.size(), wire::FRAME);
    // Three pages of 131 transactions come first, so index 393 is the command that selects the
    // last page.
    EXPECT_EQ(show(tx[3 * 131]), show(cmd(0xB3)));
    EXPECT_EQ(show(tx.back()), show(dat(0x80)));
    EXPECT_TRUE(shows(sim::panel::picture(), [](int x, int y) { return x == 127 && y == 31; }));
}

TEST_F(Oled, StorageColumnsAreNeverSentAndSurviveClear)
{
    init();
    // Visible columns lit too, so that a clear that misses any is seen.
    for (int x = 0; x < OLED_COLUMNS; x++)
        for (int p = 0; p < OLED_PAGES; p++)
            gram[x][p] = 0xA5;
    Oled_clear();
    EXPECT_TRUE(same(bus(), zero_refresh()));
    // The columns from 128 on exist in the buffer but not on the glass. Oled_clear zeroes the
    // visible ones only, so these must still hold the filler.
    for (int x = 128; x < OLED_COLUMNS; x++)
        for (int p = 0; p < OLED_PAGES; p++)
            EXPECT_EQ(gram[x][p], 0xA5) << "column " << x << " page " << p;
}

TEST_F(Oled, DisplayOffAndOnSwitchPumpAndPanel)
{
    init();
    draw_pattern();
    Oled_refresh();
    sim::clear_events();

    display_off();
    // 0x8D takes the charge pump setting as its argument, 0x10 for off and 0x14 for on. The pump
    // command comes before the panel's own in both directions.
    EXPECT_TRUE(same(bus(), {cmd(0x8D), cmd(0x10), cmd(0xAE)}));
    EXPECT_FALSE(sim::panel::state().on);
    EXPECT_FALSE(sim::panel::state().charge_pump);
    EXPECT_TRUE(shows(sim::panel::picture(), dark));

    sim::clear_events();
    display_on();
    EXPECT_TRUE(same(bus(), {cmd(0x8D), cmd(0x14), cmd(0xAF)}));
    EXPECT_TRUE(sim::panel::state().on);
    EXPECT_TRUE(sim::panel::state().charge_pump);
    // No refresh was sent since the panel went off, so the picture can only come from the
    // controller's RAM.
    EXPECT_TRUE(shows(sim::panel::picture(), pattern));  // RAM kept while off
}

TEST_F(Oled, DrawnPatternComesOutPixelForPixelAndInverts)
{
    init();
    draw_pattern();
    Oled_refresh();
    EXPECT_TRUE(shows(sim::panel::picture(), pattern));

    // Inversion changes how the RAM is shown, not the RAM itself: 0xA6 brings the pattern back
    // without another refresh.
    I2C_write_cmd(0xA7);
    EXPECT_TRUE(sim::panel::state().inverse);
    EXPECT_TRUE(shows(sim::panel::picture(), [](int x, int y) { return !pattern(x, y); }));
    I2C_write_cmd(0xA6);
    EXPECT_TRUE(shows(sim::panel::picture(), pattern));
}

TEST_F(Oled, UnknownCommandIsRecordedAndThePanelGoesOn)
{
    init();
    I2C_write_cmd(0xFF);
    I2C_write_cmd(0xB9);  // page beyond the controller's eight
    ASSERT_EQ(sim::panel::unknown().size(), 2u);
    EXPECT_EQ(sim::panel::unknown()[0].control, 0x00);
    EXPECT_EQ(sim::panel::unknown()[0].byte, 0xFF);
    EXPECT_EQ(sim::panel::unknown()[1].byte, 0xB9);
    // An unknown byte must not leave the parser waiting for an argument, or the 0x81 that follows
    // would be swallowed as one.
    EXPECT_EQ(sim::panel::pending_command(), 0);

    I2C_write_cmd(0x81);
    I2C_write_cmd(0x33);
    EXPECT_EQ(sim::panel::state().contrast, 0x33);
    draw_pattern();
    Oled_refresh();
    EXPECT_TRUE(shows(sim::panel::picture(), pattern));
}

TEST_F(Oled, ArgumentsMayArriveInLaterTransactions)
{
    init();
    // An argument that looks like a command is still the argument.
    I2C_write_cmd(0x81);
    // The command is remembered across transactions, and the old contrast holds until its argument
    // arrives.
    EXPECT_EQ(sim::panel::pending_command(), 0x81);
    EXPECT_EQ(sim::panel::state().contrast, 0xC5);
    // The byte is 0x52, which as a command would set the start line to 18. The start line staying
    // at 0 shows that it was taken as the contrast alone.
    I2C_write_cmd(0x40 | 0x12);
    EXPECT_EQ(sim::panel::state().contrast, 0x52);
    EXPECT_EQ(sim::panel::state().start_line, 0);
    EXPECT_EQ(sim::panel::pending_command(), 0);

    // Several bytes in one transaction parse the same way.
    const char block[] = {char(0xA8), char(0x0F), char(0xD3), char(0x05), char(0xDA)};
    // The block holds two complete pairs, multiplex 0x0F and offset 0x05, and then 0xDA without
    // its argument. The single write that follows completes it, so a command may begin in a block
    // and end in another transaction.
    lgI2cWriteI2CBlockData(I2C_handle, 0x00, block, sizeof block);
    EXPECT_EQ(sim::panel::state().multiplex, 0x0F);
    EXPECT_EQ(sim::panel::state().offset, 0x05);
    EXPECT_EQ(sim::panel::pending_command(), 0xDA);
    I2C_write_cmd(0x02);
    EXPECT_EQ(sim::panel::state().com_pins, 0x02);
    EXPECT_TRUE(sim::panel::unknown().empty());
}

TEST_F(Oled, DataAdvancesTheColumnAndWrapsWithinThePage)
{
    init();
    long frames = sim::counters().frames;
    // Page 3 from column 126: the byte at column 127 ends a frame, the next
    // lands at column 0 of the same page.
    for (uint8_t c : {0xB3, 0x0E, 0x17})
        I2C_write_cmd(c);
    // The column was set in halves: 0x0E gives the low four bits and 0x17 the high ones, together
    // 0x7E or 126. The three bytes therefore land in columns 126, 127 and 0.
    for (uint8_t d : {0x11, 0x22, 0x33})
        I2C_write_data(d);
    const auto &ram = sim::panel::ram();
    EXPECT_EQ(ram[3][126], 0x11);
    EXPECT_EQ(ram[3][127], 0x22);
    EXPECT_EQ(ram[3][0], 0x33);
    // Page 4 stays empty because wrapping around does not move on to the next page.
    EXPECT_EQ(ram[4][0], 0);
    EXPECT_EQ(sim::counters().frames, frames + 1);

    // The last column of a page the panel does not show ends no frame.
    for (uint8_t c : {0xB7, 0x0F, 0x17})
        I2C_write_cmd(c);
    // 0x0F and 0x17 address column 127, this time in page 7, which lies below the 32 visible rows.
    // The byte is stored but the frame count must not move.
    I2C_write_data(0x44);
    EXPECT_EQ(ram[7][127], 0x44);
    EXPECT_EQ(sim::counters().frames, frames + 1);
}

// A temporary directory for pictures, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string and
        // not a literal.
        std::string tmpl = (fs::temp_directory_path() / "test_oled.XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    // As a destructor this also runs when a failed ASSERT returns from the test early.
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(Oled, GoldenPatternPicture)
{
    TempDir tmp;
    sim::Config c;
    c.png_path = (tmp.path / "panel.png").string();
    c.text_path = (tmp.path / "panel.txt").string();
    // SetUp has already reset the emulator without any paths. This has to come before Oled_Init,
    // whose refresh is the first frame to be pictured.
    sim::reset(c);
    Oled_Init();
    draw_pattern();
    Oled_refresh();

    // Only the two pictures: every temporary was renamed into place.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(tmp.path))
        names.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"panel.png", "panel.txt"}));
    EXPECT_EQ(slurp(c.text_path), sim::panel::text());

    sim::Image actual = sim::read_png(c.png_path);
    // The size is asserted first, so that a picture of the wrong dimensions stops here and does
    // not reach the pixel comparison.
    ASSERT_EQ(actual.width, sim::panel::IMAGE_WIDTH);
    ASSERT_EQ(actual.height, sim::panel::IMAGE_HEIGHT);

    golden::expect_matches(actual, "pattern");
}

TEST_F(Oled, PngShowsEachPixelAsALitSquareWithAGap)
{
    Picture pic{};
    pic[0][0] = true;
    pic[31][127] = true;
    std::vector<uint8_t> rgb = sim::panel::render_rgb(pic);
    auto px = [&](int x, int y) {
        // The image is stored row by row with three bytes a pixel, red, green and blue.
        size_t at = (size_t(y) * sim::panel::IMAGE_WIDTH + x) * 3;
        return std::vector<uint8_t>(rgb.begin() + long(at), rgb.begin() + long(at) + 3);
    };
    const std::vector<uint8_t> lit(sim::panel::LIT, sim::panel::LIT + 3), black(3, 0);
    const int s = sim::panel::SCALE;
    EXPECT_EQ(px(0, 0), lit);
    // A panel pixel fills SCALE by SCALE image pixels, and the last row and column of that square
    // stay black. The lit part thus runs from 0 to s - 2.
    EXPECT_EQ(px(s - 2, s - 2), lit);
    EXPECT_EQ(px(s - 1, 0), black);  // gap
    EXPECT_EQ(px(0, s - 1), black);
    EXPECT_EQ(px(s, 0), black);  // the dark neighbour
    EXPECT_EQ(px(127 * s, 31 * s), lit);
    EXPECT_EQ(px(sim::panel::IMAGE_WIDTH - 1, sim::panel::IMAGE_HEIGHT - 1), black);
    long lit_count = 0;
    for (int y = 0; y < sim::panel::IMAGE_HEIGHT; y++)
        for (int x = 0; x < sim::panel::IMAGE_WIDTH; x++)
            lit_count += px(x, y) == lit;
    // Each of the two lit pixels contributes a square of side s - 1. Counting over the whole image
    // catches light in places the single probes above do not look at.
    EXPECT_EQ(lit_count, 2 * (s - 1) * (s - 1));
}

TEST_F(Oled, PngFilesRoundTripAndFailLoudly)
{
    TempDir tmp;
    std::string path = (tmp.path / "small.png").string();
    // Three by two pixels of three bytes make these 18 values. They are uneven enough that swapped
    // channels or rows would not read back the same.
    std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252, 0, 0, 0, 9, 8, 7, 100, 0, 200, 5, 5, 5};
    sim::write_png(path, 3, 2, rgb);
    sim::Image back = sim::read_png(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.rgb, rgb);

    // Four by two pixels would need 24 bytes and only 18 are given, so the call must throw before
    // it replaces the file already there.
    EXPECT_THROW(sim::write_png(path, 4, 2, rgb), std::runtime_error);
    EXPECT_EQ(sim::read_png(path).rgb, rgb);  // the old file is untouched
    EXPECT_THROW(sim::write_png((tmp.path / "no" / "dir.png").string(), 3, 2, rgb),
                 std::runtime_error);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before read_png opens the file.
    std::ofstream(tmp.path / "text.png") << "not a picture";
    EXPECT_THROW(sim::read_png((tmp.path / "text.png").string()), std::runtime_error);
    // Written out instead of using EXPECT_THROW because the message is checked too: it has to name
    // the file that could not be read.
    try {
        sim::read_png((tmp.path / "missing.png").string());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("missing.png"), std::string::npos) << e.what();
    }
}

TEST_F(Oled, UnwritablePictureDoesNotStopThePanel)
{
    sim::Config c;
    c.png_path = "/nonexistent-dir/panel.png";
    sim::reset(c);
    // Capturing starts before Oled_Init because that already sends a frame, and with it the first
    // attempt to write the picture.
    testing::internal::CaptureStderr();
    Oled_Init();
    Oled_refresh();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::counters().frames, 2);
    // Said once, not once a frame.
    EXPECT_NE(err.find("/nonexistent-dir/panel.png"), std::string::npos) << err;
    // The first newline must also be the last character, which means exactly one line for two
    // frames. Empty text would pass this as well, since npos equals a size of 0 minus 1; the check
    // for the path above rules that out.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// Code points of a UTF-8 line.
std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so each piece takes its lead byte and
    // all of those that follow. A half block is three bytes but counts as one cell, a space is one
    // byte and one cell.
    for (size_t i = 0; i < line.size();) {
        size_t n = 1;
        while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80)
            n++;
        out.push_back(line.substr(i, n));
        i += n;
    }
    return out;
}

TEST_F(Oled, TextHasSixteenLinesOfHalfBlocks)
{
    Picture pic{};
    pic[0][0] = true;              // upper half
    pic[1][1] = true;              // lower half
    pic[0][2] = pic[1][2] = true;  // both
    pic[2][3] = true;              // upper half of the second line
    pic[31][127] = true;           // lower half, last cell
    std::string text = sim::panel::text(pic);
    std::vector<std::string> lines;
    std::istringstream s(text);
    // Text line n shows rows 2n and 2n + 1 of the picture, so 32 rows make 16 lines. getline drops
    // the newline after the last line without yielding an empty 17th.
    for (std::string l; std::getline(s, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(text.back(), '\n');
    for (const std::string &l : lines)
        EXPECT_EQ(cells(l).size(), 128u);
    auto first = cells(lines[0]);
    EXPECT_EQ(first[0], "\u2580");
    EXPECT_EQ(first[1], "\u2584");
    EXPECT_EQ(first[2], "\u2588");
    EXPECT_EQ(first[3], " ");
    EXPECT_EQ(cells(lines[1])[3], "\u2580");
    EXPECT_EQ(cells(lines[15])[127], "\u2584");
    EXPECT_EQ(cells(lines[15])[126], " ");

    // The panel's own text follows its picture.
    init();
    // Row 3 is the lower half of the second text line, so the check below skips past the first
    // newline and looks at cell 5 there.
    draw_point(5, 3, 1);
    Oled_refresh();
    std::string panel = sim::panel::text();
    EXPECT_EQ(cells(panel.substr(panel.find('\n') + 1))[5], "\u2584");
}

}  // namespace
