// Replays the I2C writes that the kernel's smbus tracepoints recorded in the
// guest into the emulated panel, checks the shape of the traffic (set-up,
// clear, display on, a second clear, then whole frames) and compares the first two screens
// with the golden pictures.
//   ofm-i2c-replay [--address 0xNN] [--screens FIRST[,SECOND]] [--link compact] TRACE [OUT_DIR]
// (OUT_DIR gets frame-N.png of each frame). A panel fitted otherwise is
// replayed from its own address, against the golden pictures named. The
// compact link's frames end nowhere in particular: its traffic is the
// set-up, then windows of a page and their blocks of data, and the screens
// must appear on the panel, one after the other, between its writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"
#include "panel.h"
#include "png_io.h"
#include "sim.h"
#include "wire_counts.h"

namespace {

std::string g_trace, g_out;
// The panel's address as the trace prints it, and the golden screens.
std::string g_address = "a=03c";
std::vector<std::string> g_screens = {"screen-wired", "screen-wireless-none"};
bool g_compact = false;

struct Write {
    int reg;
    std::vector<uint8_t> data;
};

// Lines like
//   prog-123 [001] ..... 12.3: smbus_write: i2c-1 a=03c f=0000 c=40 I2C_BLOCK_DATA l=2 [01-00]
std::vector<Write> read_panel_writes(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<Write> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("smbus_write: i2c-1 " + g_address + " ");
        if (at == std::string::npos)
            continue;
        unsigned reg = 0, len = 0;
        size_t c = line.find(" c=", at), l = line.find(" l=", at), b = line.find('[', at);
        if (c == std::string::npos || l == std::string::npos || b == std::string::npos ||
            sscanf(line.c_str() + c, " c=%x", &reg) != 1 ||
            sscanf(line.c_str() + l, " l=%u", &len) != 1)
            throw std::runtime_error("unreadable trace line: " + line);
        Write w{int(reg), {}};
        const char *p = line.c_str() + b + 1;
        for (unsigned i = 0; i < len; i++) {
            unsigned v;
            if (sscanf(p, "%2x", &v) != 1)
                throw std::runtime_error("short payload: " + line);
            w.data.push_back(uint8_t(v));
            p += 2;
            if (*p == '-' || *p == ' ' || *p == ':')
                p++;
        }
        // Block transfers record their length byte first.
        if (line.find("BLOCK_DATA", at) != std::string::npos) {
            if (w.data.empty() || w.data[0] != w.data.size() - 1)
                throw std::runtime_error("block length does not match: " + line);
            w.data.erase(w.data.begin());
        }
        out.push_back(std::move(w));
    }
    return out;
}

bool is_command(const Write &w, int byte)
{
    return w.reg == 0x00 && w.data.size() == 1 && w.data[0] == byte;
}

// Whether writes[at..at+wire::FRAME) is one refresh: per page 0xB0+p,
// 0x00, 0x10, then 128 one-byte data writes.
bool is_refresh(const std::vector<Write> &w, size_t at)
{
    if (at + wire::FRAME > w.size())
        return false;
    for (int p = 0; p < 4; p++) {
        size_t s = at + size_t(p) * 131;
        if (!is_command(w[s], 0xB0 + p) || !is_command(w[s + 1], 0x00) ||
            !is_command(w[s + 2], 0x10))
            return false;
        for (size_t i = s + 3; i < s + 131; i++)
            if (w[i].reg != 0x40 || w[i].data.size() != 1)
                return false;
    }
    return true;
}

TEST(GuestBusTrace, StartThenWholeFrames)
{
    std::vector<Write> w = read_panel_writes(g_trace);
    ASSERT_GE(w.size(), wire::STARTUP + 2 * wire::FRAME)
        << "too few writes to " << g_address << " on i2c-1 in " << g_trace;
    for (size_t i = 0; i < wire::SETUP_COMMANDS; i++)
        ASSERT_EQ(w[i].reg, 0x00) << "set-up write " << i << " is not a command";
    const size_t on = wire::SETUP_COMMANDS + wire::FRAME;
    EXPECT_TRUE(is_refresh(w, wire::SETUP_COMMANDS)) << "the clear after set-up is not one refresh";
    EXPECT_TRUE(is_command(w[on], 0xAF) && is_command(w[on + 1], 0xA6))
        << "display on and normal display do not follow the clear";
    EXPECT_TRUE(is_refresh(w, on + wire::SWITCH_ON)) << "the second clear is not one refresh";
    size_t at = wire::STARTUP, frames = 0;
    while (is_refresh(w, at)) {
        at += wire::FRAME;
        frames++;
    }
    EXPECT_GE(frames, 2u);
    // What is left is the start of a frame that the trace cut off.
    EXPECT_LT(w.size() - at, wire::FRAME)
        << "writes after frame " << frames << " are not a whole frame";
    std::cout << "panel writes: " << wire::SETUP_COMMANDS << " + " << wire::FRAME << " + "
              << wire::SWITCH_ON << " + " << wire::FRAME << ", then " << frames << " x "
              << wire::FRAME << " + " << (w.size() - at)
              << " of a frame cut off by the end of the trace\n";

    // The pictures: the two clears, then the wired and the wireless screen.
    sim::reset(sim::Config{});
    sim::panel::reset(sim::Config{});
    std::vector<sim::Image> shots;
    for (const Write &x : w)
        if (sim::panel::receive(x.reg, x.data.data(), int(x.data.size())))
            shots.push_back({sim::panel::IMAGE_WIDTH, sim::panel::IMAGE_HEIGHT,
                             sim::panel::render_rgb(sim::panel::picture())});
    for (size_t i = 0; !g_out.empty() && i < shots.size() && i < 5; i++)
        sim::write_png(g_out + "/frame-" + std::to_string(i) + ".png", shots[i]);
    ASSERT_GE(shots.size(), 2 + g_screens.size());
    for (size_t i = 0; i < g_screens.size(); i++)
        golden::expect_matches(shots[2 + i], g_screens[i]);
}

// The compact link: after the set-up's one-byte commands, every write is
// a page's window (its page and column, one command write of three bytes)
// followed by blocks of 1 to 32 data bytes, or a one-byte command (display
// on, normal display). No write ends a frame, so the screens are looked for
// on the panel after every write, in their order.
TEST(GuestBusTrace, CompactStartThenScreens)
{
    std::vector<Write> w = read_panel_writes(g_trace);
    ASSERT_GT(w.size(), wire::SETUP_COMMANDS)
        << "too few writes to " << g_address << " on i2c-1 in " << g_trace;
    for (size_t i = 0; i < wire::SETUP_COMMANDS; i++)
        ASSERT_TRUE(w[i].reg == 0x00 && w[i].data.size() == 1)
            << "set-up write " << i << " is not a one-byte command";
    bool in_window = false;
    for (size_t i = wire::SETUP_COMMANDS; i < w.size(); i++) {
        const Write &x = w[i];
        bool window = x.reg == 0x00 && x.data.size() == 3 && (x.data[0] & 0xF8) == 0xB0 &&
                      (x.data[1] & 0xF0) == 0x00 && (x.data[2] & 0xF8) == 0x10;
        bool block = x.reg == 0x40 && !x.data.empty() && x.data.size() <= 32;
        bool command = x.reg == 0x00 && x.data.size() == 1;
        ASSERT_TRUE(window || (block && in_window) || command)
            << "write " << i << " is neither a window, a block after one nor a command";
        in_window = window || (block && in_window);
    }
    std::vector<sim::Image> wanted;
    for (const std::string &name : g_screens)
        wanted.push_back(sim::read_png(std::string(OFM_GOLDEN_DIR) + "/" + name + ".png"));
    sim::reset(sim::Config{});
    sim::panel::reset(sim::Config{});
    std::vector<size_t> found;
    sim::Image now{sim::panel::IMAGE_WIDTH, sim::panel::IMAGE_HEIGHT, {}};
    for (size_t i = 0; i < w.size() && found.size() < wanted.size(); i++) {
        sim::panel::receive(w[i].reg, w[i].data.data(), int(w[i].data.size()));
        now.rgb = sim::panel::render_rgb(sim::panel::picture());
        if (now.rgb == wanted[found.size()].rgb) {
            found.push_back(i + 1);
            if (!g_out.empty())
                sim::write_png(g_out + "/frame-" + std::to_string(found.size() - 1) + ".png", now);
        }
    }
    // The one not found, against the panel at the end, for its difference.
    if (found.size() < wanted.size())
        golden::expect_matches(now, g_screens[found.size()]);
    ASSERT_EQ(found.size(), wanted.size());
    std::cout << "panel writes: " << w.size() << "; " << g_screens[0] << " after " << found[0];
    for (size_t i = 1; i < found.size(); i++)
        std::cout << ", " << g_screens[i] << " " << found[i] - found[i - 1] << " later";
    std::cout << "\n";
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        unsigned address = 0;
        char extra = 0;
        if (option == "--address" && sscanf(value.c_str(), "0x%2x%c", &address, &extra) == 1 &&
            address <= 0x7F) {
            char a[8];
            snprintf(a, sizeof a, "a=%03x", address);
            g_address = a;
        } else if (option == "--link" && value == "compact") {
            g_compact = true;
        } else if (option == "--screens" && !value.empty()) {
            g_screens.clear();
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                g_screens.push_back(name);
        } else {
            i = argc;
        }
    }
    if (i >= argc) {
        std::cerr << "usage: ofm-i2c-replay [--address 0xNN] [--screens FIRST[,SECOND]] "
                     "[--link compact] TRACE [OUT_DIR]\n";
        return 2;
    }
    GTEST_FLAG_SET(filter, g_compact ? "*.Compact*" : "-*.Compact*");
    g_trace = argv[i];
    if (i + 1 < argc)
        g_out = argv[i + 1];
    return RUN_ALL_TESTS();
}
