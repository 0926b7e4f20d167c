// The live view's drawing: the panel's text picture as the simulated board
// writes it, laid out for terminals of several sizes and compared with the
// golden texts tests/golden/view-COLUMNSxROWS.txt. After an intended change,
// regenerate them from the build directory with
//   OFM_UPDATE_GOLDEN=1 ctest -R View
// and look at them before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cases.h"
#include "oled_087.h"
#include "panel.h"
#include "sim.h"
#include "view_draw.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void expect_golden_text(const std::string &actual, const std::string &name)
{
    fs::path golden = fs::path(OFM_GOLDEN_DIR) / (name + ".txt");
    const char *update = getenv("OFM_UPDATE_GOLDEN");
    if (update && *update && strcmp(update, "0") != 0) {
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    if (slurp(golden) == actual)
        return;
    fs::path out = fs::absolute(name + ".actual.txt");
    std::ofstream(out, std::ios::binary | std::ios::trunc) << actual;
    ADD_FAILURE() << name << " differs from " << golden << "; this run's text is in " << out;
}

// The status screen as the program draws it, through the driver and the
// simulated board's text picture.
view::Picture status_screen()
{
    sim::reset();
    Oled_Init();
    Oled_clear();
    draw_string(0, 2, "Eth0:", 12, 1);
    draw_string(35, 2, "192.168.1.20", 12, 1);
    draw_string(0, 16, "Temp:", 16, 1);
    draw_string(40, 16, "48.31", 16, 1);
    Oled_refresh();
    return view::from_half_blocks(sim::panel::text());
}

view::Screen screen()
{
    view::Screen s;
    s.title = "oled-fan-monitor on the simulated board   picture: out/panel.png";
    s.picture = status_screen();
    s.status = "fan: 50 %   frames: 3   (Ctrl-C ends)";
    for (const char *l : {"open pi gpiochip", "pwm:8", "temp:48.31", "eth0", "speed:50 %", "pwm:8",
                          "temp:48.31", "eth0", "speed:50 %"})
        s.console.push_back(l);
    s.console.pop_front();  // the viewer keeps the latest eight
    return s;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

struct SizeCase {
    int columns, rows;
    view::Cells cells;
};
// The golden text's name, which is also the case's.
std::string row_name(const SizeCase &c)
{
    return "view-" + std::to_string(c.columns) + "x" + std::to_string(c.rows);
}
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << row_name(c);
}

const SizeCase TERMINAL_SIZES[] = {
    {140, 40, view::Cells::HALF_BLOCKS},  // room for the framed half blocks
    {80, 24, view::Cells::BRAILLE},       // the usual terminal
    {129, 40, view::Cells::BRAILLE},      // one column short of the framed half blocks
    {66, 24, view::Cells::BRAILLE},       // the framed Braille panel just fits
    {40, 8, view::Cells::BRAILLE},        // clipped both ways, and says so
};

class LayoutForTerminalSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(LayoutForTerminalSizes, FitsAndMatchesItsText)
{
    const SizeCase &c = GetParam();
    view::Screen s = screen();
    EXPECT_EQ(view::cells_for(c.columns, c.rows), c.cells);
    std::vector<std::string> lines = view::layout(s, c.columns, c.rows);
    EXPECT_LE(int(lines.size()), c.rows);
    for (const std::string &l : lines)
        EXPECT_LE(view::cells(l), c.columns) << l;
    expect_golden_text(joined(lines), row_name(c));
}

INSTANTIATE_TEST_SUITE_P(View, LayoutForTerminalSizes, testing::ValuesIn(TERMINAL_SIZES),
                         cases::ByName());

// Half blocks need the frame's 130 columns and title, 18 panel rows and
// status line.
TEST(View, HalfBlocksNeedTheFramesColumnsAndRows)
{
    EXPECT_EQ(view::cells_for(130, 20), view::Cells::HALF_BLOCKS);
    EXPECT_EQ(view::cells_for(130, 19), view::Cells::BRAILLE);
}

// Each pixel of a 2 x 4 cell is its own Braille dot; a dark cell is a space.
struct DotCase {
    int x, y;
    const char *cell;
};
std::string row_name(const DotCase &c)
{
    return "x " + std::to_string(c.x) + " y " + std::to_string(c.y);
}
void PrintTo(const DotCase &c, std::ostream *os)
{
    *os << c.x << "," << c.y;
}

const DotCase DOTS[] = {
    {0, 0, "\u2801"}, {0, 1, "\u2802"}, {0, 2, "\u2804"}, {0, 3, "\u2840"},
    {1, 0, "\u2808"}, {1, 1, "\u2810"}, {1, 2, "\u2820"}, {1, 3, "\u2880"},
};

class BrailleDots : public testing::TestWithParam<DotCase> {};

TEST_P(BrailleDots, OnePixelOneDot)
{
    const DotCase &c = GetParam();
    view::Picture p{};
    p[c.y][c.x] = true;
    p[31 - 3 + c.y][126 + c.x] = true;  // the same dot in the last cell
    std::vector<std::string> lines = view::panel_lines(p, view::Cells::BRAILLE);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], c.cell + std::string(63, ' '));
    EXPECT_EQ(lines[7], std::string(63, ' ') + c.cell);
}

INSTANTIATE_TEST_SUITE_P(View, BrailleDots, testing::ValuesIn(DOTS), cases::ByName());

// The bytes place every line with the cursor and never write a newline, so
// a frame cannot scroll the terminal; a line that fills its row is not
// erased after its last cell.
TEST(View, PaintRedrawsInPlace)
{
    std::vector<std::string> lines = view::layout(screen(), 80, 24);
    std::string bytes = view::paint(lines, 80, 24);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.rfind("\x1b[1H", 0), 0u);
    EXPECT_NE(bytes.find("\x1b[" + std::to_string(lines.size() + 1) + "H\x1b[J"),
              std::string::npos);

    std::string full(10, '#');
    EXPECT_EQ(view::paint({full, "ab"}, 10, 2), "\x1b[1H" + full + "\x1b[2Hab\x1b[K");
    // More lines than rows: the extra ones are not written.
    EXPECT_EQ(view::paint({"a", "b", "c"}, 10, 2), "\x1b[1Ha\x1b[K\x1b[2Hb\x1b[K");
}

// The program's standard error stays below the panel whatever the console
// does, each line wrapped at blanks rather than cut at the terminal's edge;
// the console keeps its latest three rows; what does not fit is left out
// whole, not cut.
TEST(View, NotesStayWholeAndWrapped)
{
    view::Screen s = screen();
    const std::string fault = "oled-fan-monitor: /home/someone/try.conf:4: [fan] pin: not a GPIO "
                              "pin (0 to 53); the default is used: pin = 18";
    s.notes = {fault, "second note"};
    std::vector<std::string> lines = view::layout(s, 80, 24);
    ASSERT_EQ(lines.size(), 24u);
    auto at = std::find(lines.begin(), lines.end(), "! " + fault.substr(0, fault.rfind(' ', 78)));
    ASSERT_NE(at, lines.end()) << joined(lines);
    EXPECT_EQ(at[1], "  " + fault.substr(fault.rfind(' ', 78) + 1));
    EXPECT_EQ(at[2], "! second note");
    EXPECT_EQ(lines.back(), "  speed:50 %");
    EXPECT_EQ(lines[lines.size() - 3], "  temp:48.31");

    // Room for the first note only: the second is not shown in part.
    s.notes = {fault, fault};
    lines = view::layout(s, 80, 20);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("! ", 0) == 0; }),
              1)
        << joined(lines);
    EXPECT_EQ(lines.back(), "  speed:50 %");
}

struct WrapCase {
    const char *name;
    const char *text;
    int columns;
    std::vector<std::string> rows;
};

void PrintTo(const WrapCase &c, std::ostream *os)
{
    *os << c.name;
}

const WrapCase WRAPS[] = {
    {"FitsAsItIs", "ab cd", 5, {"ab cd"}},
    {"AtTheLastBlank", "ab cd ef", 6, {"ab cd", "ef"}},
    {"WordLongerThanTheRow", "abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
    {"UTF8CountsAsOneCell", "\u00b0\u00b0\u00b0 x", 3, {"\u00b0\u00b0\u00b0", "x"}},
    {"Empty", "", 4, {""}},
};

class WrapRows : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapRows, BreaksAtBlanks)
{
    EXPECT_EQ(view::wrap(GetParam().text, GetParam().columns), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(View, WrapRows, testing::ValuesIn(WRAPS), cases::ByName());

}  // namespace
