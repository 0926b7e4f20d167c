// What ofm-view writes to the terminal, as a function of what it knows and
// the terminal's size, so that it can be checked without a terminal.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace view {

constexpr int WIDTH = 128;
constexpr int HEIGHT = 32;

// The panel, row-major: lit[y][x].
using Picture = std::array<std::array<bool, WIDTH>, HEIGHT>;

// The simulated board's text picture (16 lines of half blocks) back as
// pixels. Whatever is missing or not a half block stays dark.
Picture from_half_blocks(const std::string &text);

enum class Cells {
    HALF_BLOCKS,  // 1 x 2 pixels a cell: 128 x 16 cells
    BRAILLE,      // 2 x 4 pixels a cell: 64 x 8 cells
};

// The panel as lines of cells, without a frame.
std::vector<std::string> panel_lines(const Picture &p, Cells cells);

struct Screen {
    std::string title;
    Picture picture{};
    std::string status;               // fan duty, frames and so on
    std::deque<std::string> console;  // the latest console lines, oldest first
    // The program's standard error (the configuration's faults and other
    // notes), oldest first: kept while the console scrolls, and wrapped
    // rather than cut.
    std::deque<std::string> notes;
};

// Half blocks where the framed panel fits with the title and status line,
// else Braille.
Cells cells_for(int columns, int rows);

// The screen for a terminal of this size: at most `rows` lines, none wider
// than `columns` cells. Below the panel the notes, wrapped, as many as fit
// while the console keeps three rows; then the console in what rows are
// left, latest last. Where even the Braille panel does not fit, the first
// line says it is cut.
std::vector<std::string> layout(const Screen &s, int columns, int rows);

// Bytes that redraw the lines in place on a terminal of this size: each
// line from the start of its row and cleared to its end, no newline (so the
// terminal never scrolls), the rows below cleared.
std::string paint(const std::vector<std::string> &lines, int columns, int rows);

// Terminal cells the text takes, each UTF-8 sequence one.
int cells(const std::string &s);

// Cuts to at most `columns` cells, counting each UTF-8 sequence as one.
std::string clip(const std::string &s, int columns);

// The text in rows of at most `columns` cells (at least one row), broken at
// the last blank that fits, else within a word.
std::vector<std::string> wrap(const std::string &s, int columns);

}  // namespace view
