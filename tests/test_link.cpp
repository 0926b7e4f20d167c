// The compact link against the described one: the panel's memory after
// every frame, decoded from the bus by the tests' own model of the
// controller, over random steps of the screen with every panel setting; what
// a frame costs the bus; and the panel that refuses long writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "board_io.h"
#include "cases.h"
#include "lgpio_api.h"
#include "oled_087.h"
#include "panel.h"
#include "panel_care.h"
#include "random_text.h"
#include "readings.h"
#include "screen.h"
#include "screen_state.h"
#include "sim.h"

namespace {

using sim::Call;

// Monday 4 January 2027, 00:00 in the tests' time zone.
const time_t MONDAY = 1799017200;

const char REFUSED_LINE[] = "the panel refuses long writes: the link is described\n";

// Bits on the wire of one write of this many bytes after the control byte:
// start, address, control byte, the bytes (each 8 and an acknowledge), stop.
long bits_of(long payload)
{
    return 1 + 9 + 9 + 9 * payload + 1;
}

// The controller's memory as page addressing fills it, decoded here from
// the writes that went through, with what else a frame may leave different:
// the display switched on or off, and the contrast.
struct Decoder {
    uint8_t ram[8][128] = {};
    bool on = false;
    int contrast = -1;
    int page = 0, column = 0;
    uint8_t waiting = 0;  // a command whose argument is still to come
    long writes = 0, bits = 0;
    bool failed = false;  // the bus failed within this step's frame

    static int arguments(uint8_t cmd)
    {
        switch (cmd) {
        case 0x81:
        case 0x8D:
        case 0xA8:
        case 0xD3:
        case 0xD5:
        case 0xD9:
        case 0xDA:
        case 0xDB: return 1;
        default: return 0;
        }
    }

    void command(uint8_t b)
    {
        if (waiting) {
            if (waiting == 0x81)
                contrast = b;
            waiting = 0;
        } else if (arguments(b)) {
            waiting = b;
        } else if (b <= 0x0F) {
            column = (column & 0x70) | b;
        } else if (b <= 0x17) {
            column = ((b & 0x07) << 4) | (column & 0x0F);
        } else if ((b & 0xF8) == 0xB0) {
            page = b & 0x07;
        } else if (b == 0xAE || b == 0xAF) {
            on = b == 0xAF;
        }
    }

    void take(const std::vector<sim::Event> &events)
    {
        for (const sim::Event &e : events) {
            if (e.call != Call::I2cWriteI2CBlockData)
                continue;
            writes++;
            bits += bits_of(long(e.data.size()));
            if (e.result < 0)
                continue;
            for (uint8_t b : e.data) {
                if (int(e.args.at(1)) == 0x40) {
                    ram[page][column] = b;
                    column = (column + 1) % 128;
                } else {
                    command(b);
                }
            }
        }
    }

    bool same_panel(const Decoder &o) const
    {
        return std::memcmp(ram, o.ram, sizeof ram) == 0 && on == o.on && contrast == o.contrast;
    }
};

// The writes since the last look, decoded into d.
void decode(Decoder &d)
{
    d.take(sim::events());
    sim::clear_events();
}

void board(time_t clock, int block_max = 32)
{
    sim::Config c;
    c.clock_start = double(clock);
    c.i2c_block_max = block_max;
    sim::reset(c);
}

// One run of random steps: the panel settings it starts with and the clock.
struct Steps {
    const char *name;
    uint16_t rotation;
    uint32_t shift_minutes;
    int16_t off_from, off_to, off_contrast;  // minutes of the day; -1: none
    int steps;
};
void PrintTo(const Steps &s, std::ostream *os)
{
    *os << s.name;
}

const Steps STEPS[] = {
    {"upright", 0, 0, -1, -1, -1, 1500},
    {"upside down", 180, 0, -1, -1, -1, 1500},
    {"shifted every minute", 0, 1, -1, -1, -1, 1500},
    {"dark hours", 0, 0, 60, 120, -1, 1500},
    {"dim hours", 0, 0, 60, 120, 16, 1500},
    {"upside down shifted with dark hours", 180, 1, 60, 120, -1, 1500},
};

// The panel's state after start-up and after each step of the screen, on
// this link. The steps change the texts (repeated, one cell changed, cut
// short, without a glyph), let the clock run on by up to a minute (so that
// the shift moves and the dark or dim hours come and go), reload the
// settings with the other rotation, start the panel again as after a lost
// bus (which someone else drew on meanwhile), and fail the bus within a
// frame; they are the same on either link.
std::vector<Decoder> panel_after_each_step(const Steps &c, OledLink link)
{
    blank_screen_state();
    PanelSettings p = PANEL_DEFAULTS;
    p.rotation = c.rotation;
    p.shift_minutes = c.shift_minutes;
    p.off_from = c.off_from;
    p.off_to = c.off_to;
    p.off_contrast = c.off_contrast;
    p.link = static_cast<uint8_t>(link);
    board(MONDAY + 50 * 60);
    std::vector<Decoder> out;
    Decoder d;
    panel_start(&p);
    decode(d);
    out.push_back(d);
    std::mt19937 rng(7);
    uint8_t phase = 0;
    for (int step = 0; step < c.steps; step++) {
        if (rng() % 3 == 0)
            pick_screen_text(rng, temp_str, TEXT_BUFFER_SIZE, SCREEN_TEMPS);
        if (rng() % 4 == 0)
            pick_screen_text(rng, rng() % 2 ? eth0_ip : wlan0_ip, TEXT_BUFFER_SIZE, SCREEN_IPS);
        lguSleep(double(rng() % 60));
        unsigned event = rng() % 64;
        if (event == 0) {
            PanelSettings turned = p;
            turned.rotation = p.rotation == 0 ? 180 : 0;
            panel_refit(&p, &turned);
            p = turned;
        } else if (event == 1) {
            // Something else drew on the panel while the bus was away;
            // the start's clear must wipe it.
            int column = int(rng() % 128);
            char at[3] = {char(0xB0 | rng() % 4), char(column & 0x0F), char(0x10 | column >> 4)};
            char ink[32];
            for (char &b : ink)
                b = char(rng());
            lgI2cWriteI2CBlockData(I2C_handle, 0x00, at, 3);
            lgI2cWriteI2CBlockData(I2C_handle, 0x40, ink, int(1 + rng() % 32));
            panel_start(&p);
            decode(d);
            out.push_back(d);
        } else if (event == 2) {
            sim::set_i2c_write_fails_after(long(rng() % 300));
        }
        panel_cycle(&p);
        screen_step(&phase);
        sim::set_i2c_write_fails(false);
        decode(d);
        d.failed = event == 2;
        out.push_back(d);
    }
    return out;
}

class CompactLink : public testing::TestWithParam<Steps> {};

TEST_P(CompactLink, LeavesThePanelAsTheDescribedLinkDoes)
{
    const Steps &c = GetParam();
    std::vector<Decoder> described = panel_after_each_step(c, OledLink::DESCRIBED);
    std::vector<Decoder> compact = panel_after_each_step(c, OledLink::COMPACT);
    ASSERT_EQ(described.size(), compact.size());
    // A frame cut short leaves what each link had sent by then; the next
    // one must mend it.
    for (size_t i = 0; i < described.size(); i++) {
        if (!described[i].failed) {
            ASSERT_TRUE(compact[i].same_panel(described[i])) << "after step " << i;
        }
    }
    // The steps reached what they are for: the panel was lit, switched off
    // or dimmed, and the compact link sent far less.
    EXPECT_LT(compact.back().writes * 10, described.back().writes);
    EXPECT_LT(compact.back().bits * 2, described.back().bits);
}

INSTANTIATE_TEST_SUITE_P(Link, CompactLink, testing::ValuesIn(STEPS), cases::ByName());

// What one frame of the screen costs the bus on the compact link, after
// start-up and these steps (each: temperature reading, wired address, the
// phase it draws).
struct Step {
    const char *millidegrees;
    const char *wired;
    uint8_t phase;
};
struct Cost {
    const char *name;
    std::vector<Step> before;
    Step frame;
    long writes;
    long bits;  // 100 kHz: 100 bits a millisecond
};
void PrintTo(const Cost &c, std::ostream *os)
{
    *os << c.name;
}

// Counted from the pictures (docs/panel.md quotes them): for each page that
// changed, a command write of three bytes, then its changed columns in
// blocks of up to 32. Every frame of the cycle stays within 30 ms at
// 100 kHz; a frame whose temperature alone changed, within 10 writes.
const Cost COSTS[] = {
    {"the same frame again",
     {{"48312\n", "192.168.1.20", 0}},
     {"48312\n", "192.168.1.20", 0},
     0,
     0},
    // 48.31 to 48.32: six columns of one digit's cell, on pages 2 and 3.
    {"the temperature changed",
     {{"48312\n", "192.168.1.20", 0}},
     {"48322\n", "192.168.1.20", 0},
     4,
     233},
    {"the temperature changed in every digit",
     {{"48312\n", "192.168.1.20", 0}},
     {"59420\n", "192.168.1.20", 0},
     6,
     849},
    // The label and the address: pages 0 and 1, up to the address's end.
    {"the other phase", {{"48312\n", "192.168.1.20", 0}}, {"48312\n", "192.168.1.20", 1}, 10, 2144},
    {"the other phase and a new temperature",
     {{"48312\n", "192.168.1.20", 0}},
     {"48322\n", "192.168.1.20", 1},
     14,
     2377},
    {"back to the wired phase with a new temperature",
     {{"48312\n", "192.168.1.20", 0}, {"48312\n", "192.168.1.20", 1}},
     {"48322\n", "192.168.1.20", 0},
     14,
     2377},
    // After start-up's blank panel; the longest address.
    {"the first frame", {}, {"48312\n", "192.168.100.200", 0}, 18, 4077},
};

class FrameCost : public testing::TestWithParam<Cost> {};

TEST_P(FrameCost, OnTheCompactLink)
{
    const Cost &c = GetParam();
    blank_screen_state();
    board(MONDAY);
    PanelSettings p = PANEL_DEFAULTS;
    p.link = static_cast<uint8_t>(OledLink::COMPACT);
    panel_start(&p);
    Decoder d;
    decode(d);
    auto show = [&](const Step &s) {
        temp_from_reading(s.millidegrees, strlen(s.millidegrees), temp_str);
        strcpy(eth0_ip, s.wired);
        uint8_t phase = s.phase;
        screen_step(&phase);
        decode(d);
    };
    for (const Step &s : c.before)
        show(s);
    Decoder before = d;
    show(c.frame);
    long writes = d.writes - before.writes, bits = d.bits - before.bits;
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(bits, c.bits);
    if (!c.before.empty()) {
        EXPECT_LE(bits, 3000);
    }
    if (!c.before.empty() && c.frame.phase == c.before.back().phase) {
        EXPECT_LE(writes, 10);
    }
    // And the panel holds the frame.
    for (int page = 0; page < 4; page++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(d.ram[page][x], gram[x][page]) << x << "," << page;
}

INSTANTIATE_TEST_SUITE_P(Link, FrameCost, testing::ValuesIn(COSTS), cases::ByName());

// A panel that takes no write longer than one byte: one line when the
// compact link first tries, then every byte on its own, and the panel
// holds every frame.
TEST(Link, APanelThatRefusesLongWritesGetsTheDescribedLink)
{
    blank_screen_state();
    board(MONDAY, 1);
    PanelSettings p = PANEL_DEFAULTS;
    p.link = static_cast<uint8_t>(OledLink::COMPACT);
    testing::internal::CaptureStdout();
    panel_start(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), REFUSED_LINE);
    Decoder d;
    decode(d);
    temp_from_reading("48312\n", 6, temp_str);
    strcpy(eth0_ip, "192.168.1.20");
    for (uint8_t step = 0; step < 3; step++) {
        uint8_t phase = step % 2;
        testing::internal::CaptureStdout();
        screen_step(&phase);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (const sim::Event &e : sim::events())
            ASSERT_EQ(e.data.size(), 1u) << sim::format_event(e);
        long before = d.writes;
        decode(d);
        EXPECT_EQ(d.writes - before, 524);
        for (int page = 0; page < 4; page++)
            for (int x = 0; x < 128; x++)
                ASSERT_EQ(d.ram[page][x], gram[x][page]) << x << "," << page;
    }
    // Set up again, on a panel that takes them, the link is tried afresh.
    board(MONDAY);
    testing::internal::CaptureStdout();
    panel_start(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sim::events_of(Call::I2cWriteI2CBlockData).size(), 24u + 4 * (1 + 4) + 2);
}

// A reload takes the link from the next frame on, and the compact link then
// sends the whole panel once: what it knew before the described link's
// frames is no longer what the panel holds.
TEST(Link, AReloadChangesTheLink)
{
    blank_screen_state();
    board(MONDAY);
    PanelSettings described = PANEL_DEFAULTS, compact = PANEL_DEFAULTS;
    compact.link = static_cast<uint8_t>(OledLink::COMPACT);
    panel_start(&compact);
    Decoder d;
    struct Reload {
        const PanelSettings *from, *to;
        const char *millidegrees;
        size_t writes;
    };
    const Reload reloads[] = {
        {&compact, &described, "48312\n", 524},
        {&described, &compact, "51312\n", 4 * (1 + 4)},
        {&compact, &compact, "52312\n", 4 * (1 + 4)},
    };
    for (const Reload &r : reloads) {
        SCOPED_TRACE(r.millidegrees);
        panel_refit(r.from, r.to);
        decode(d);
        temp_from_reading(r.millidegrees, 6, temp_str);
        uint8_t phase = 0;
        screen_step(&phase);
        EXPECT_EQ(sim::events_of(Call::I2cWriteI2CBlockData).size(), r.writes);
        decode(d);
        for (int page = 0; page < 4; page++)
            for (int x = 0; x < 128; x++)
                ASSERT_EQ(d.ram[page][x], gram[x][page]) << x << "," << page;
    }
}

// Oled_Init clears the panel on either link, whatever was drawn on it since
// the last frame: the compact link cannot know what that was.
TEST(Link, SetUpClearsWhatAnotherDrewOnThePanel)
{
    blank_screen_state();
    board(MONDAY);
    oled_set_link(OledLink::COMPACT);
    Oled_Init();
    draw_string(0, 0, "48.31", 16, 1);
    Oled_refresh();
    const char at[3] = {char(0xB3), 0x04, 0x17};  // page 3, column 116
    const char ink[4] = {1, 2, 3, 4};
    lgI2cWriteI2CBlockData(I2C_handle, 0x00, at, 3);
    lgI2cWriteI2CBlockData(I2C_handle, 0x40, ink, 4);
    Decoder d;
    decode(d);
    Oled_Init();
    decode(d);
    for (int page = 0; page < 4; page++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(d.ram[page][x], 0) << x << "," << page;
    EXPECT_TRUE(d.on);
}

// A panel that is not there is no panel that refuses: nothing is said, and
// the compact link stays for when it answers.
TEST(Link, AMissingPanelSaysNothingAndKeepsTheCompactLink)
{
    blank_screen_state();
    board(MONDAY);
    sim::set_i2c_write_fails(true);
    PanelSettings p = PANEL_DEFAULTS;
    p.link = static_cast<uint8_t>(OledLink::COMPACT);
    testing::internal::CaptureStdout();
    panel_start(&p);
    sim::set_i2c_write_fails(false);
    Decoder d;
    decode(d);
    temp_from_reading("48312\n", 6, temp_str);
    uint8_t phase = 0;
    screen_step(&phase);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    long blocks = 0;
    for (const sim::Event &e : sim::events())
        blocks += e.data.size() > 1;
    EXPECT_EQ(blocks, 4 * (1 + 4));  // the whole panel, it being unknown
    decode(d);
    for (int page = 0; page < 4; page++)
        for (int x = 0; x < 128; x++)
            ASSERT_EQ(d.ram[page][x], gram[x][page]) << x << "," << page;
}

}  // namespace
