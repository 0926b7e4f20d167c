// The GPIO chips of the Raspberry Pi boards, kernel era by kernel era, as
// lgpio's chip and line queries report them, and the plain chips of
// OFM_SIM_CHIPS.
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "sim.h"

namespace sim {
namespace {

// The 40-pin header's lines as the Raspberry Pi device trees name them:
// GPIO<n> for the free pins, the function for the others; 28 and above are
// the board's own.
std::vector<std::string> header_names(int lines, const char *const *own, int owned)
{
    std::vector<std::string> names(size_t(lines), "-");
    static const std::map<int, const char *> special = {
        {0, "ID_SDA"},    {1, "ID_SCL"},    {2, "SDA1"},      {3, "SCL1"},
        {4, "GPIO_GCLK"}, {7, "SPI_CE1_N"}, {8, "SPI_CE0_N"}, {9, "SPI_MISO"},
        {10, "SPI_MOSI"}, {11, "SPI_SCLK"}, {14, "TXD1"},     {15, "RXD1"},
    };
    for (int i = 0; i < 28 && i < lines; i++) {
        auto it = special.find(i);
        names[size_t(i)] = it != special.end() ? it->second : "GPIO" + std::to_string(i);
    }
    for (int i = 0; i < owned && 28 + i < lines; i++)
        names[28 + size_t(i)] = own[i];
    return names;
}

// The Pi 5's RP1: on Pi 5, Pi 500 and CM5 the header's chip.
ChipModel rp1()
{
    static const char *const own[] = {"PCIE_RP1_WAKE", "FAN_TACH", "HOST_SDA",      "HOST_SCL",
                                      "ETH_RST_N",     "-",        "CD0_IO0_MICCLK"};
    // The Pi 5's device tree names the pins 2 and 3 by number as well.
    ChipModel c{"pinctrl-rp1", 54, header_names(54, own, int(std::size(own))), -1};
    c.names[2] = "GPIO2";
    c.names[3] = "GPIO3";
    return c;
}

// The BCM2712's own four chips on a Pi 5, none of them the header's; the
// first has a line 18.
std::vector<ChipModel> bcm2712_soc()
{
    std::vector<ChipModel> soc = {
        {"gpio-brcmstb@107d508500", 32, {}, -1},
        {"gpio-brcmstb@107d508520", 4, {}, -1},
        {"gpio-brcmstb@107d517c00", 17, {}, -1},
        {"gpio-brcmstb@107d517c20", 6, {}, -1},
    };
    for (ChipModel &c : soc)
        c.names.assign(size_t(c.lines), "-");
    soc[0].names[1] = "2712_BOOT_CS_N";
    soc[2].names[0] = "RP1_SDA";
    soc[2].names[1] = "RP1_SCL";
    soc[2].names[2] = "RP1_RUN";
    soc[2].names[9] = "2712_STAT_LED";
    return soc;
}

// The firmware's GPIO expander of Pi 3 B, Pi 4, 400 and CM4: 8 lines.
ChipModel expander()
{
    return {"raspberrypi-exp-gpio",
            8,
            {"BT_ON", "WL_ON", "PWR_LED_OFF", "GLOBAL_RESET", "VDD_SD_IO_SEL", "CAM_GPIO",
             "SD_PWR_ON", "SD_OC_N"},
            -1};
}

ChipModel bcm2835(bool named)
{
    return {"pinctrl-bcm2835", 54,
            named ? header_names(54, nullptr, 0) : std::vector<std::string>{}, -1};
}

ChipModel bcm2711()
{
    static const char *const own[] = {"RGMII_MDIO", "RGMIO_MDC", "CTS0", "RTS0", "TXD0", "RXD0"};
    return {"pinctrl-bcm2711", 58, header_names(58, own, int(std::size(own))), -1};
}

ChipModel plain(int number)
{
    return {"gpio-sim.0-node" + std::to_string(number), GPIO_LINES, {}, -1};
}

// An I2C GPIO expander as the kernel labels it: the bus and address.
ChipModel i2c_expander(int bus, int address, int lines)
{
    char label[16];
    snprintf(label, sizeof label, "%d-%04x", bus, address);
    return {label, lines, {}, -1};
}

using Board = std::map<int, ChipModel>;

Board pi5(int first_soc, int rp1_at, bool link)
{
    Board b;
    std::vector<ChipModel> soc = bcm2712_soc();
    for (size_t i = 0; i < soc.size(); i++)
        b[first_soc + int(i)] = soc[i];
    b[rp1_at] = rp1();
    if (link)
        b[4] = ChipModel{"", 0, {}, rp1_at};
    return b;
}

const std::map<std::string, Board> &boards()
{
    static const std::map<std::string, Board> all = [] {
        std::map<std::string, Board> m;
        // Pi 5, Pi 500, CM5 before 6.6.45: the SoC's chips first, RP1 at 4.
        m["pi5-6.6"] = pi5(0, 4, false);
        // From 6.6.45 device-tree aliases put RP1 at 0 and the SoC's at
        // 10-13; Raspberry Pi OS's udev rule adds the gpiochip4 link.
        m["pi5-6.6.45"] = pi5(10, 0, false);
        m["pi5-6.6.45-link"] = pi5(10, 0, true);
        // From 6.12.96 the aliases no longer hold: 11-15, RP1 last.
        m["pi5-6.12.96"] = pi5(11, 15, false);
        // The same with RP1 missing (its driver not loaded, PCIe down):
        // only chips that are not the header's.
        m["pi5-no-rp1"] = pi5(0, 4, false);
        m["pi5-no-rp1"].erase(4);
        // Pi 4, 400, CM4.
        m["pi4"] = Board{{0, bcm2711()}, {1, expander()}};
        // Pi 3 B and B+.
        m["pi3"] = Board{{0, bcm2835(true)}, {1, expander()}};
        // Zero 2 W.
        m["zero2w"] = Board{{0, bcm2835(true)}};
        // Zero and 1 on a device tree that names no lines.
        m["pi1"] = Board{{0, bcm2835(false)}};
        // A header chip under a label this program does not know, its
        // lines named as a Pi's device tree names them, after a plain chip.
        ChipModel renamed = rp1();
        renamed.label = "rp1-gpio";
        m["renamed"] = Board{{0, plain(0)}, {1, renamed}};
        // The BCM2712's first chip naming its line 18 GPIO18, before RP1.
        m["pi5-6.6-soc-named"] = pi5(0, 4, false);
        m["pi5-6.6-soc-named"][0].names[18] = "GPIO18";
        // RP1 there but not to be opened (its node's mode, say).
        m["pi5-6.6-rp1-shut"] = pi5(0, 4, false);
        m["pi5-6.6-rp1-shut"][4].open_result = CHIP_OPEN_FAILED;
        // I2C expanders where the model's chip would be: a 24-line one at
        // 0 (a CM5's) and a 16-line one at 4 (a Pi 5's), RP1 at 15.
        m["pi5-6.12.96-expanders"] = pi5(11, 15, false);
        m["pi5-6.12.96-expanders"][0] = i2c_expander(1, 0x22, 24);
        m["pi5-6.12.96-expanders"][4] = i2c_expander(1, 0x20, 16);
        // More chips than the first 32: 32 expanders after the SoC's, RP1
        // at 36.
        m["pi5-many-chips"] = pi5(0, 36, false);
        for (int i = 0; i < 32; i++)
            m["pi5-many-chips"][4 + i] = i2c_expander(1 + i / 8, 0x20 + i % 8, 16);
        // A chip under a header's label with fewer lines than 18, before
        // the header; and the same alone.
        ChipModel cut = bcm2835(true);
        cut.lines = 16;
        cut.names.resize(16);
        m["short-header"] = Board{{0, cut}, {1, bcm2835(true)}};
        m["short-header-alone"] = Board{{0, cut}};
        // An expander whose label is not all characters.
        m["odd-label"] = Board{{0, {"exp-\xc3\xa9\xff\x9b", 16, {}, -1}}};
        return m;
    }();
    return all;
}

}  // namespace

std::vector<std::string> board_names()
{
    std::vector<std::string> out;
    for (const auto &[name, board] : boards())
        out.push_back(name);
    return out;
}

std::map<int, ChipModel> chips_of(const Config &config)
{
    if (!config.board.empty()) {
        auto it = boards().find(config.board);
        if (it == boards().end())
            throw std::runtime_error("no board " + config.board);
        return it->second;
    }
    std::map<int, ChipModel> out;
    for (int n : config.chips)
        out[n] = plain(n);
    return out;
}

}  // namespace sim
