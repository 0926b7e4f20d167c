// Emulated SSD1306-style controller behind I2C address 0x3C.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim.h"

namespace sim::panel {

constexpr int kWidth = 128;
constexpr int kHeight = 32;

// Visible picture, row-major: lit[y][x].
using Picture = std::array<std::array<bool, kWidth>, kHeight>;

void reset(const Config &config);
// One I2C write to the panel: a control byte (0x00 commands, 0x40 data)
// and its payload. Returns true when it completed a frame (the last
// column of the last page was written).
bool receive(int reg, const uint8_t *data, int count);
Picture picture();
}  // namespace sim::panel
