// I2C writes that reach the panel, one per byte the driver sends. The tests
// count the traffic with these, written down from the wire rather than taken
// from the driver.
#pragma once

#include <cstddef>

namespace wire {

// One refresh: for each of the four pages, page and column commands (3)
// and the page's 128 data bytes.
inline constexpr std::size_t FRAME = 524;
// Oled_Init: the set-up commands, the clear's frame, display on and normal.
inline constexpr std::size_t SETUP_COMMANDS = 24;
inline constexpr std::size_t SWITCH_ON = 2;
// Start-up as the program does it: Oled_Init, then one more clear.
inline constexpr std::size_t STARTUP = SETUP_COMMANDS + FRAME + SWITCH_ON + FRAME;

}  // namespace wire
