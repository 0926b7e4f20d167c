// The panel's settings and its burn-in care, driven through panel_start and
// panel_cycle with the screen step's own drawing, on the simulated board and
// its clock: the bytes on the bus, the pictures, and the dark hours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "draw_reference.h"
#include "golden.h"
#include "lgpio_api.h"
#include "oled_087.h"
#include "panel.h"
#include "panel_care.h"
#include "random_text.h"
#include "readings.h"
#include "screen.h"
#include "screen_state.h"
#include "sim.h"
#include "wire_counts.h"

namespace {

using sim::Call;
using sim::panel::Picture;

const uint8_t SETUP[] = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xC5, 0xA1, 0xA6, 0xA8, 0x1F, 0xC0,
                         0xD3, 0x00, 0xD5, 0x80, 0xD9, 0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14};
const size_t CONTRAST_AT = 6;

// Monday 4 January 2027, 00:00 in Central European Time (23:00 UTC the day
// before): the tests run in that zone, so a clock read as UTC is an hour off.
const time_t MONDAY = 1799017200;

time_t at(int hour, int minute, int second = 0)
{
    return MONDAY + hour * 3600 + minute * 60 + second;
}

struct Tx {
    int control;
    uint8_t byte;
    bool operator==(const Tx &) const = default;
};

// Every I2C write since the last clear_events, as control byte and payload.
std::vector<Tx> bus()
{
    std::vector<Tx> out;
    for (const sim::Event &e : sim::events())
        if (e.call == Call::I2cWriteI2CBlockData && !e.data.empty())
            out.push_back({int(e.args.at(1)), e.data[0]});
    return out;
}

std::vector<Tx> commands(std::initializer_list<uint8_t> bytes)
{
    std::vector<Tx> out;
    for (uint8_t b : bytes)
        out.push_back({0x00, b});
    return out;
}

size_t data_bytes(const std::vector<Tx> &txs)
{
    size_t n = 0;
    for (const Tx &t : txs)
        n += t.control == 0x40;
    return n;
}

bool ends_with(const std::vector<Tx> &txs, const std::vector<Tx> &tail)
{
    return txs.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), txs.end() - tail.size());
}

struct Panel : ::testing::Test {
    uint8_t phase = 0;

    void SetUp() override { blank_screen_state(); }

    // A board whose clock starts at this time, with the panel where p says.
    static void board(const PanelSettings &p, time_t clock)
    {
        sim::Config c;
        c.clock_start = double(clock);
        c.panel_bus = p.bus;
        c.panel_address = p.address;
        sim::reset(c);
    }

    static void readings(const char *millidegrees, const char *wired)
    {
        temp_from_reading(millidegrees, strlen(millidegrees), temp_str);
        strcpy(eth0_ip, wired);
    }

    // The screen step as the program makes it, with these settings.
    void cycle(const PanelSettings &p)
    {
        panel_cycle(&p);
        screen_step(&phase);
    }

    // Start-up and the first (wired) screen at 48.31 and 192.168.1.20.
    Picture wired_screen(const PanelSettings &p, time_t clock = at(12, 0))
    {
        board(p, clock);
        panel_start(&p);
        readings("48312\n", "192.168.1.20");
        phase = 0;
        cycle(p);
        return sim::panel::picture();
    }
};

sim::Image image(const Picture &pic)
{
    return {sim::panel::IMAGE_WIDTH, sim::panel::IMAGE_HEIGHT, sim::panel::render_rgb(pic)};
}

long lit(const Picture &pic)
{
    long n = 0;
    for (const auto &row : pic)
        for (bool px : row)
            n += px;
    return n;
}

struct Ink {
    int left = 128, right = -1, top = 32, bottom = -1;
};

Ink ink_of(const Picture &pic)
{
    Ink k;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++)
            if (pic[y][x]) {
                k.left = std::min(k.left, x);
                k.right = std::max(k.right, x);
                k.top = std::min(k.top, y);
                k.bottom = std::max(k.bottom, y);
            }
    return k;
}

// The picture moved by dx columns and dy rows, dark where it came from off
// the panel.
Picture moved(const Picture &pic, int dx, int dy)
{
    Picture out{};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++) {
            int fx = x - dx, fy = y - dy;
            out[y][x] = fx >= 0 && fx < 128 && fy >= 0 && fy < 32 && pic[fy][fx];
        }
    return out;
}

// The screen of a frame buffer as the panel shows it: moved by as much of
// the shift as keeps its ink on the panel, then turned if upside down.
Picture fitted(const draw_reference::Buffer &g, bool upside_down, int sx, int sy)
{
    Picture up{};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++)
            up[y][x] = (g[x][y / 8] >> (y % 8)) & 1;
    const Ink k = ink_of(up);
    Picture out = k.right < 0 ? up
                              : moved(up, std::clamp(sx, -k.left, 127 - k.right),
                                      std::clamp(sy, -k.top, 31 - k.bottom));
    if (upside_down)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 128; x++)
                std::swap(out[y][x], out[31 - y][127 - x]);
    return out;
}

PanelSettings defaults()
{
    return PANEL_DEFAULTS;
}

TEST_F(Panel, DefaultsDriveThePanelAsTheFixedSetUpAndReadNoClock)
{
    const PanelSettings d = defaults();
    EXPECT_EQ(d.bus, 1);
    EXPECT_EQ(d.address, 0x3C);
    EXPECT_EQ(d.rotation, 0);
    EXPECT_EQ(d.contrast, -1);
    EXPECT_EQ(d.shift_minutes, 0u);
    EXPECT_EQ(d.off_from, -1);
    EXPECT_EQ(d.off_to, -1);
    EXPECT_EQ(d.off_contrast, -1);

    // After a test that fitted the panel otherwise, as a program that starts once.
    PanelSettings other = d;
    other.address = 0x3D;
    other.rotation = 180;
    other.contrast = 1;
    other.shift_minutes = 1;
    wired_screen(other);

    board(d, at(12, 0));
    panel_start(&PANEL_DEFAULTS);
    const auto &ev = sim::events();
    ASSERT_EQ(ev.size(), 1 + wire::STARTUP);
    EXPECT_EQ(ev[0].call, Call::I2cOpen);
    EXPECT_EQ(ev[0].args, (std::vector<double>{1, 0x3C, 0}));
    std::vector<Tx> want = commands({});
    for (uint8_t b : SETUP)
        want.push_back({0x00, b});
    std::vector<Tx> got = bus();
    ASSERT_EQ(got.size(), wire::STARTUP);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(
        ends_with(std::vector<Tx>(got.begin(), got.end() - wire::FRAME), commands({0xAF, 0xA6})));

    // A cycle: no call of its own, a frame of gram as it stands.
    sim::clear_events();
    panel_cycle(&PANEL_DEFAULTS);
    EXPECT_TRUE(sim::events().empty());
    readings("48312\n", "192.168.1.20");
    screen_step(&phase);
    EXPECT_EQ(sim::events_of(Call::Time).size(), 0u);
    got = bus();
    ASSERT_EQ(got.size(), wire::FRAME);
    for (int p = 0; p < 4; p++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(got[size_t(p) * 131 + 3 + size_t(x)], (Tx{0x40, gram[x][p]}))
                << x << "," << p;
}

// The bus and the address are opened as set, the panel answers there, and
// the set-up sends the contrast asked for in place of 0xC5, nothing else.
struct WireCase {
    int32_t bus;
    uint8_t address;
    int16_t contrast;
    uint8_t sent;
};
std::string row_name(const WireCase &c)
{
    return "bus " + std::to_string(c.bus) + " address " + std::to_string(c.address) + " contrast " +
           (c.contrast < 0 ? "default" : std::to_string(c.contrast));
}
void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << row_name(c);
}

const WireCase WIRES[] = {
    {3, 0x3D, 0x20, 0x20},
    {1, 0x3C, 0, 0x00},
    {1, 0x3D, 255, 0xFF},
    {0, 0x3C, -1, 0xC5},
};

class BusAddressAndContrast : public Panel, public testing::WithParamInterface<WireCase> {};

TEST_P(BusAddressAndContrast, OnTheWire)
{
    const WireCase &c = GetParam();
    PanelSettings p = defaults();
    p.bus = c.bus;
    p.address = c.address;
    p.contrast = c.contrast;
    board(p, at(12, 0));
    panel_start(&p);
    auto open = sim::events_of(Call::I2cOpen);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].args, (std::vector<double>{double(c.bus), double(c.address), 0}));
    EXPECT_GE(open[0].result, 0);
    for (const sim::Event &e : sim::events_of(Call::I2cWriteI2CBlockData))
        ASSERT_EQ(e.result, 0) << sim::format_event(e);
    std::vector<Tx> got = bus();
    ASSERT_EQ(got.size(), wire::STARTUP);
    for (size_t i = 0; i < std::size(SETUP); i++)
        EXPECT_EQ(got[i].byte, i == CONTRAST_AT ? c.sent : SETUP[i]) << "set-up byte " << i;
    EXPECT_EQ(sim::panel::state().contrast, c.sent);
    EXPECT_TRUE(sim::panel::state().on);
}

INSTANTIATE_TEST_SUITE_P(Panel, BusAddressAndContrast, testing::ValuesIn(WIRES), cases::ByName());

// Upside down, the panel shows the upright screen turned by 180 degrees,
// which for a panel mounted upside down is the screen the right way up.
TEST_F(Panel, RotationTurnsTheWholeScreen)
{
    const Picture up = wired_screen(defaults());
    golden::expect_matches(image(up), "screen-wired");

    PanelSettings p = defaults();
    p.rotation = 180;
    const Picture turned = wired_screen(p);
    golden::expect_matches(image(turned), "screen-wired-upside-down");
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(turned[y][x], up[31 - y][127 - x]) << "pixel " << x << "," << y;
    // The set-up is the unturned one: the turn is in the frames.
    EXPECT_TRUE(sim::panel::state().segment_remap);
    EXPECT_FALSE(sim::panel::state().com_reverse);
}

// Every shift_minutes the screen moves one step along a ring around its
// place; it moves only as far as its lit pixels stay on the panel.
TEST_F(Panel, ShiftMovesTheScreenStepByStepWithinThePanel)
{
    const Picture up = wired_screen(defaults());
    const Ink ink = ink_of(up);
    PanelSettings p = defaults();
    p.shift_minutes = 5;
    // The ring's positions in order, from a time the ring starts at.
    const int ring[9][2] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                            {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    const time_t start = time_t(9 * 300) * (at(12, 0) / (9 * 300));
    bool moved_x = false, moved_y = false;
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        int dx = std::clamp(ring[i][0], -ink.left, 127 - ink.right);
        int dy = std::clamp(ring[i][1], -ink.top, 31 - ink.bottom);
        moved_x |= dx != 0;
        moved_y |= dy != 0;
        const Picture pic = wired_screen(p, start + i * 300);
        EXPECT_EQ(lit(pic), lit(up)) << "a lit pixel left the panel";
        EXPECT_TRUE(pic == moved(up, dx, dy)) << "not the screen moved by " << dx << "," << dy;
        if (i == 2)
            golden::expect_matches(image(pic), "screen-wired-shifted");
    }
    EXPECT_TRUE(moved_x && moved_y) << "the screen never moves along one of the axes";

    // Nothing moves before the minutes are up, and then one step.
    wired_screen(p, start + 299);
    EXPECT_TRUE(sim::panel::picture() == up);
    lguSleep(1.0);
    phase = 0;
    cycle(p);
    EXPECT_TRUE(sim::panel::picture() == moved(up, std::min(1, 127 - ink.right), 0));
}

// Ink on all four edges leaves no room: the frame stays where it is, even
// turned upside down.
TEST_F(Panel, ShiftNeverCutsAFrameThatFillsThePanel)
{
    PanelSettings p = defaults();
    p.shift_minutes = 1;
    for (uint16_t rotation : {0, 180}) {
        p.rotation = rotation;
        board(p, time_t(60 * 9) * 3 * 1000000 + 2 * 60);  // step 2: one right, one down
        panel_start(&p);
        for (int x = 0; x < 128; x++) {
            draw_point(uint8_t(x), 0, 1);
            draw_point(uint8_t(x), 31, 1);
        }
        for (int y = 0; y < 32; y++) {
            draw_point(0, uint8_t(y), 1);
            draw_point(127, uint8_t(y), 1);
        }
        draw_point(40, 10, 1);
        panel_cycle(&p);
        Oled_refresh();
        const Picture pic = sim::panel::picture();
        int ex = rotation ? 127 - 40 : 40, ey = rotation ? 31 - 10 : 10;
        EXPECT_TRUE(pic[ey][ex]) << "rotation " << rotation;
        EXPECT_EQ(lit(pic), 2 * 128 + 2 * 30 + 1) << "rotation " << rotation;
        // With the border gone, the same frame moves.
        for (int x = 0; x < 128; x++) {
            draw_point(uint8_t(x), 0, 0);
            draw_point(uint8_t(x), 31, 0);
        }
        for (int y = 0; y < 32; y++) {
            draw_point(0, uint8_t(y), 0);
            draw_point(127, uint8_t(y), 0);
        }
        Oled_refresh();
        EXPECT_TRUE(sim::panel::picture()[rotation ? ey - 1 : ey + 1][rotation ? ex - 1 : ex + 1])
            << "rotation " << rotation;
    }
}

// Which local minutes are dark, for windows within a day, across midnight,
// and empty.
struct DarkCase {
    int16_t from, to;
    int hour, minute;
    bool dark;
};
std::string row_name(const DarkCase &c)
{
    return "window " + std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
           std::to_string(c.hour) + " " + std::to_string(c.minute);
}
void PrintTo(const DarkCase &c, std::ostream *os)
{
    *os << "window " << c.from << " to " << c.to << " at " << c.hour << ":" << c.minute;
}

const DarkCase DARK_MINUTES[] = {
    {22 * 60, 6 * 60, 21, 59, false},     {22 * 60, 6 * 60, 22, 0, true},
    {22 * 60, 6 * 60, 0, 0, true},        {22 * 60, 6 * 60, 5, 59, true},
    {22 * 60, 6 * 60, 6, 0, false},       {22 * 60, 6 * 60, 12, 0, false},
    {10 * 60, 10 * 60 + 1, 9, 59, false}, {10 * 60, 10 * 60 + 1, 10, 0, true},
    {10 * 60, 10 * 60 + 1, 10, 1, false}, {0, 24 * 60 - 1, 23, 58, true},
    {0, 24 * 60 - 1, 23, 59, false},      {10 * 60, 10 * 60, 10, 0, false},
};

class DarkHours : public Panel, public testing::WithParamInterface<DarkCase> {};

TEST_P(DarkHours, FollowTheLocalClock)
{
    const DarkCase &c = GetParam();
    PanelSettings p = defaults();
    p.off_from = c.from;
    p.off_to = c.to;
    wired_screen(p, at(c.hour, c.minute, 30));
    EXPECT_EQ(sim::panel::state().on, !c.dark);
}

INSTANTIATE_TEST_SUITE_P(Panel, DarkHours, testing::ValuesIn(DARK_MINUTES), cases::ByName());

// On the simulated clock, one cycle a second as the program runs: the panel
// goes dark at 23:59, stays dark, and at 00:01 lights with the current
// screen at once; dimmed, it only changes contrast and keeps its frames, and
// comes back at the contrast it had, the set-up's own when none is set.
// Dimmed to 0 is a contrast, not off.
struct RestCase {
    const char *name;
    int16_t contrast;      // the panel's setting, -1 its default
    int16_t off_contrast;  // -1 off
    uint8_t lit;           // the contrast the panel has outside the hours
};
void PrintTo(const RestCase &c, std::ostream *os)
{
    *os << c.name;
}

const RestCase RESTS[] = {
    {"switched off", 0x90, -1, 0x90}, {"switched off at the default contrast", -1, -1, 0xC5},
    {"dimmed", 0x90, 0x10, 0x90},     {"dimmed at the default contrast", -1, 0x10, 0xC5},
    {"dimmed to 0", -1, 0, 0xC5},
};

class DarkHoursOverMidnight : public Panel, public testing::WithParamInterface<RestCase> {};

TEST_P(DarkHoursOverMidnight, SwitchOrDimAtTheirMinutes)
{
    const RestCase &c = GetParam();
    const bool off = c.off_contrast < 0;
    PanelSettings p = defaults();
    p.off_from = 23 * 60 + 59;
    p.off_to = 1;
    p.off_contrast = c.off_contrast;
    p.contrast = c.contrast;
    const time_t start = at(23, 58, 58) - 24 * 3600;
    board(p, start);
    panel_start(&p);
    phase = 0;
    int went = -1, came = -1;
    for (int i = 0; i < 130; i++) {
        readings(std::to_string(40000 + i * 10).c_str(), "192.168.1.20");
        sim::clear_events();
        cycle(p);
        const std::vector<Tx> txs = bus();
        long now = long(start) + i;
        bool dark_time = now >= at(23, 59) - 24 * 3600 && now < at(0, 1);
        if (off) {
            EXPECT_EQ(sim::panel::state().on, !dark_time) << "cycle " << i;
            EXPECT_EQ(data_bytes(txs), dark_time ? 0u : 512u) << "cycle " << i;
            EXPECT_EQ(sim::panel::state().contrast, c.lit) << "cycle " << i;
        } else {
            EXPECT_TRUE(sim::panel::state().on) << "cycle " << i;
            EXPECT_EQ(data_bytes(txs), 512u) << "cycle " << i;
            EXPECT_EQ(sim::panel::state().contrast, dark_time ? uint8_t(c.off_contrast) : c.lit)
                << "cycle " << i;
        }
        if (txs.size() != wire::FRAME && went < 0) {
            went = i;
            EXPECT_EQ(std::vector<Tx>(txs.begin(), txs.begin() + 3),
                      off ? commands({0x8D, 0x10, 0xAE})
                          : commands({0x81, uint8_t(c.off_contrast), 0xB0}));
        } else if (txs.size() != wire::FRAME && went >= 0 && !off) {
            came = i;
            EXPECT_EQ(std::vector<Tx>(txs.begin(), txs.begin() + 2), commands({0x81, c.lit}));
        } else if (txs.size() != 0 && off && went >= 0 && came < 0) {
            came = i;
            // The frame first, then the panel lit: its first picture is this one.
            EXPECT_EQ(txs.size(), wire::FRAME + 3);
            EXPECT_TRUE(ends_with(txs, commands({0x8D, 0x14, 0xAF})));
            for (int pg = 0; pg < 4; pg++)
                for (int x = 0; x < 128; x++)
                    ASSERT_EQ(sim::panel::ram()[size_t(pg)][size_t(x)], gram[x][pg])
                        << "the panel lit with a stale frame at " << x << "," << pg;
        }
        lguSleep(1.0);
    }
    EXPECT_EQ(went, 2);
    EXPECT_EQ(came, 122);
}

INSTANTIATE_TEST_SUITE_P(Panel, DarkHoursOverMidnight, testing::ValuesIn(RESTS), cases::ByName());

// The screen step keeps each phase's picture and redraws only changed cells:
// after every step, gram must be what drawing both lines in full gives, and
// the frame on the bus must carry it, whatever the texts (repeated, one cell
// changed, ending early, without a glyph) and whatever the rotation, shift,
// contrast and dark spells in between.
TEST_F(Panel, KeptPicturesMatchTheFullDrawingStepByStep)
{
    board(PANEL_DEFAULTS, at(12, 0));
    panel_start(&PANEL_DEFAULTS);
    draw_reference::Buffer ref;
    memcpy(ref, gram, sizeof ref);
    std::mt19937 rng(31);
    auto padded = [](const char *text, size_t width) {
        std::string t(text, strnlen(text, width));
        return t + std::string(width - t.size(), ' ');
    };
    uint8_t ph = 0;
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        if (rng() % 4 == 0)
            pick_screen_text(rng, temp_str, TEXT_BUFFER_SIZE, SCREEN_TEMPS);
        if (rng() % 4 == 0)
            pick_screen_text(rng, rng() % 2 ? eth0_ip : wlan0_ip, TEXT_BUFFER_SIZE, SCREEN_IPS);
        bool upside_down = rng() % 8 == 0, shifted = rng() % 8 == 0, dark = rng() % 16 == 0;
        int8_t sx = shifted ? int8_t(rng() % 3 - 1) : 0, sy = shifted ? int8_t(rng() % 3 - 1) : 0;
        oled_fit(0x3C, -1, upside_down);
        oled_set_shift(sx, sy);
        if (rng() % 16 == 0)
            oled_set_contrast(int16_t(rng() % 256));
        oled_power(!dark);
        draw_reference::string(ref, 0, 2, ph == 0 ? "Eth0: " : "Wlan: ", 12, 1);
        draw_reference::string(ref, 0, 16, "Temp:", 16, 1);
        draw_reference::string(ref, 40, 16, padded(temp_str, 11).c_str(), 16, 1);
        draw_reference::string(ref, 35, 2, padded(ph == 0 ? eth0_ip : wlan0_ip, 15).c_str(), 12, 1);
        sim::clear_events();
        screen_step(&ph);
        ASSERT_EQ(memcmp(gram, ref, sizeof ref), 0);
        if (dark)
            continue;
        // A turned or shifted frame kept from an earlier step is this one.
        ASSERT_TRUE(sim::panel::picture() == fitted(ref, upside_down, sx, sy));
        if (upside_down || shifted)
            continue;
        // The frame's data bytes, page by page (a wake adds commands after).
        std::vector<Tx> got = bus();
        ASSERT_GE(got.size(), wire::FRAME);
        for (int p = 0; p < 4; p++)
            for (int x = 0; x < 128; x++)
                ASSERT_EQ(got[size_t(p) * 131 + 3 + size_t(x)], (Tx{0x40, ref[x][p]}))
                    << x << "," << p;
    }
}

}  // namespace
