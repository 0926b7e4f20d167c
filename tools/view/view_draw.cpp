#include "view_draw.h"

#include <algorithm>
#include <string>

namespace view {
namespace {

const std::string UPPER = "\u2580";
const std::string LOWER = "\u2584";
const std::string FULL = "\u2588";

// Length of the UTF-8 sequence that starts with this byte.
size_t sequence_length(unsigned char c)
{
    if (c >= 0xF0)
        return 4;
    if (c >= 0xE0)
        return 3;
    if (c >= 0xC0)
        return 2;
    return 1;
}

void append_code_point(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Braille dot numbers by pixel within the cell: dots 1-3 and 7 down the
// left column, 4-6 and 8 down the right.
constexpr unsigned BRAILLE_BIT[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

}  // namespace

Picture from_half_blocks(const std::string &text)
{
    Picture p{};
    size_t line = 0, cell = 0;
    for (size_t i = 0; i < text.size() && line < HEIGHT / 2;) {
        if (text[i] == '\n') {
            line++;
            cell = 0;
            i++;
            continue;
        }
        size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        std::string c = text.substr(i, n);
        i += n;
        if (cell < size_t(WIDTH)) {
            p[line * 2][cell] = c == UPPER || c == FULL;
            p[line * 2 + 1][cell] = c == LOWER || c == FULL;
        }
        cell++;
    }
    return p;
}

std::vector<std::string> panel_lines(const Picture &p, Cells cells)
{
    std::vector<std::string> out;
    if (cells == Cells::HALF_BLOCKS) {
        static const std::string *const glyph[4] = {nullptr, &UPPER, &LOWER, &FULL};
        for (int y = 0; y < HEIGHT; y += 2) {
            std::string line;
            for (int x = 0; x < WIDTH; x++) {
                int g = (p[y][x] ? 1 : 0) | (p[y + 1][x] ? 2 : 0);
                line += g ? *glyph[g] : " ";
            }
            out.push_back(line);
        }
        return out;
    }
    for (int y = 0; y < HEIGHT; y += 4) {
        std::string line;
        for (int x = 0; x < WIDTH; x += 2) {
            unsigned bits = 0;
            for (int dy = 0; dy < 4; dy++)
                for (int dx = 0; dx < 2; dx++)
                    if (p[y + dy][x + dx])
                        bits |= BRAILLE_BIT[dy][dx];
            // An empty cell is a space: it copies and reads as one.
            if (bits)
                append_code_point(line, 0x2800 + bits);
            else
                line += ' ';
        }
        out.push_back(line);
    }
    return out;
}

Cells cells_for(int columns, int rows)
{
    // Title, the framed panel and the status line.
    return columns >= WIDTH + 2 && rows >= HEIGHT / 2 + 4 ? Cells::HALF_BLOCKS : Cells::BRAILLE;
}

std::vector<std::string> layout(const Screen &s, int columns, int rows)
{
    std::vector<std::string> out;
    std::vector<std::string> panel = panel_lines(s.picture, cells_for(columns, rows));
    int width = cells_for(columns, rows) == Cells::HALF_BLOCKS ? WIDTH : WIDTH / 2;
    std::string bar = repeat("\u2500", width);
    // Too narrow even for Braille: say so where the title goes, since the
    // cut panel alone looks like a wrong picture.
    if (columns < width + 2)
        out.push_back("panel cut: it needs " + std::to_string(width + 2) + " columns, here " +
                      std::to_string(columns));
    else
        out.push_back(s.title);
    out.push_back("\u250c" + bar + "\u2510");
    for (const std::string &l : panel)
        out.push_back("\u2502" + l + "\u2502");
    out.push_back("\u2514" + bar + "\u2518");
    out.push_back(s.status);
    // The notes first, as many whole ones as fit with three console rows
    // kept (where the console has them), each after a blank line.
    int left = rows - static_cast<int>(out.size()) - 1;
    int kept = std::min(static_cast<int>(s.console.size()), 3) + (s.console.empty() ? 0 : 1);
    std::vector<std::string> notes;
    for (const std::string &n : s.notes) {
        std::vector<std::string> rows_of = wrap(n, columns - 2);
        if (static_cast<int>(notes.size() + rows_of.size()) > left - kept)
            break;
        for (size_t i = 0; i < rows_of.size(); i++)
            notes.push_back((i == 0 ? "! " : "  ") + rows_of[i]);
    }
    if (!notes.empty()) {
        out.push_back("");
        out.insert(out.end(), notes.begin(), notes.end());
    }
    left = rows - static_cast<int>(out.size()) - 1;  // a blank line above the console
    if (left > 0 && !s.console.empty()) {
        out.push_back("");
        size_t shown = std::min(s.console.size(), static_cast<size_t>(left));
        for (size_t i = s.console.size() - shown; i < s.console.size(); i++)
            out.push_back("  " + s.console[i]);
    }
    if (static_cast<int>(out.size()) > rows)
        out.resize(static_cast<size_t>(std::max(rows, 0)));
    for (std::string &l : out)
        l = clip(l, columns);
    return out;
}

std::string paint(const std::vector<std::string> &lines, int columns, int rows)
{
    // Each line is placed with the cursor rather than reached by newlines,
    // so nothing scrolls. A line that fills its row leaves the cursor on
    // its last cell, which erasing would wipe: only shorter ones are
    // cleared to their end.
    std::string s;
    int n = std::min(static_cast<int>(lines.size()), rows);
    for (int i = 0; i < n; i++) {
        s += "\x1b[" + std::to_string(i + 1) + "H" + lines[size_t(i)];
        if (cells(lines[size_t(i)]) < columns)
            s += "\x1b[K";
    }
    if (n < rows)
        s += "\x1b[" + std::to_string(n + 1) + "H\x1b[J";
    return s;
}

int cells(const std::string &s)
{
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string clip(const std::string &s, int columns)
{
    int cells = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && cells++ == columns)
            return s.substr(0, i);
    }
    return s;
}

std::vector<std::string> wrap(const std::string &s, int columns)
{
    std::vector<std::string> out;
    std::string rest = s;
    columns = std::max(columns, 1);
    while (cells(rest) > columns) {
        std::string head = clip(rest, columns);
        size_t blank = head.rfind(' ');
        size_t cut = blank != std::string::npos && blank > 0 ? blank : head.size();
        out.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
    }
    out.push_back(rest);
    return out;
}

}  // namespace view
