// fontgen: turns the drawn glyphs in fonts/*.txt into the byte tables of
// oled/oled_font.cpp, with the table of fonts that says what each size
// means, declared in oled/oled_font.h. The fonts below are the one place
// where a size's table, cell and code range are written down.
//
//   fontgen [-o OUTPUT.cpp] [FONTS_DIR]  (defaults: oled/oled_font.cpp, fonts)
//
// The header goes beside OUTPUT.cpp, as OUTPUT.h.
//
// Source format: lines starting with ';' are comments, blank lines are
// ignored, "char CODE 'C'" opens a glyph (the quoted character is optional
// and, when given, must be the character of CODE), and the glyph's rows
// follow, one text line per pixel row, '#' for ink and '.' for blank.
// Every code of the font's range must appear exactly once, in any order.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Font {
    int size;          // draw_char's size argument
    const char *name;  // table name, also the source file's stem
    int width;         // columns = strips per band
    int bands;         // 8-row bands; rows drawn = bands * 8
    int first, last;   // code range
};

// Size 8 is one band; the others are drawn over their full bands, so the
// size-12 glyphs carry four blank rows at the bottom.
const Font FONTS[] = {
    {8, "asc2_0806", 6, 1, 32, 123},
    {12, "asc2_1206", 6, 2, 32, 126},
    {16, "asc2_1608", 8, 2, 32, 126},
    {24, "asc2_2412", 12, 3, 32, 126},
};

struct Glyph {
    int line = 0;  // header line, for messages
    std::vector<std::string> rows;
};

bool fail(const std::string &where, const std::string &what)
{
    std::fprintf(stderr, "fontgen: %s: %s\n", where.c_str(), what.c_str());
    return false;
}

std::string quoted(int code)
{
    return std::string("'") + static_cast<char>(code) + "'";
}

// Reads one font source into glyphs[code]; reports the first fault found.
bool parse(const Font &f, const std::string &path, std::map<int, Glyph> &glyphs)
{
    std::ifstream in(path);
    if (!in)
        return fail(path, "cannot open");
    const int height = f.bands * 8;
    std::string line;
    int n = 0;
    Glyph *cur = nullptr;
    int cur_code = -1;
    auto where = [&](int l) { return path + ":" + std::to_string(l); };
    auto close = [&]() {
        if (cur && static_cast<int>(cur->rows.size()) != height)
            return fail(where(cur->line), "glyph " + std::to_string(cur_code) + " has " +
                                              std::to_string(cur->rows.size()) + " rows, want " +
                                              std::to_string(height));
        return true;
    };
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line.rfind("char ", 0) == 0) {
            if (!close())
                return false;
            std::istringstream hs(line.substr(5));
            int code = -1;
            if (!(hs >> code))
                return fail(where(n), "bad header \"" + line + "\"");
            if (code < f.first || code > f.last)
                return fail(where(n), "code " + std::to_string(code) + " outside " +
                                          std::to_string(f.first) + ".." + std::to_string(f.last));
            std::string rest;
            std::getline(hs, rest);
            const auto q = rest.find_first_not_of(' ');
            if (q != std::string::npos) {
                if (rest.size() < q + 3 || rest[q] != '\'' || rest[q + 2] != '\'')
                    return fail(where(n), "expected a quoted character after the code");
                if (rest[q + 1] != static_cast<char>(code))
                    return fail(where(n), "code " + std::to_string(code) + " is " + quoted(code) +
                                              ", not " + rest.substr(q, 3));
            }
            if (glyphs.count(code))
                return fail(where(n), "duplicate code " + std::to_string(code) +
                                          " (first at line " + std::to_string(glyphs[code].line) +
                                          ")");
            cur = &glyphs[code];
            cur->line = n;
            cur_code = code;
            continue;
        }
        if (!cur)
            return fail(where(n), "pixel row before the first \"char\" header");
        if (static_cast<int>(line.size()) != f.width)
            return fail(where(n), "row is " + std::to_string(line.size()) + " columns wide, want " +
                                      std::to_string(f.width));
        if (line.find_first_not_of(".#") != std::string::npos)
            return fail(where(n), "row may hold only '.' and '#'");
        if (static_cast<int>(cur->rows.size()) == f.bands * 8)
            return fail(where(n), "glyph " + std::to_string(cur_code) + " has more than " +
                                      std::to_string(height) + " rows");
        cur->rows.push_back(line);
    }
    if (!close())
        return false;
    for (int c = f.first; c <= f.last; ++c)
        if (!glyphs.count(c))
            return fail(path, "missing code " + std::to_string(c) + " " + quoted(c));
    return true;
}

// Band by band, left to right; bit 0 is the band's top row.
std::vector<unsigned char> encode(const Font &f, const Glyph &g)
{
    std::vector<unsigned char> out;
    for (int b = 0; b < f.bands; ++b)
        for (int x = 0; x < f.width; ++x) {
            unsigned v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (g.rows[b * 8 + bit][x] == '#')
                    v |= 1u << bit;
            out.push_back(static_cast<unsigned char>(v));
        }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string out_path = "oled/oled_font.cpp";
    std::string dir = "fonts";
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (!a.empty() && a[0] != '-' && !have_dir) {
            dir = a;
            have_dir = true;
        } else {
            std::fprintf(stderr, "usage: fontgen [-o OUTPUT] [FONTS_DIR]\n");
            return 2;
        }
    }

    // The header of the same name, beside the tables.
    std::string header_path = out_path;
    if (header_path.size() > 4 && header_path.compare(header_path.size() - 4, 4, ".cpp") == 0)
        header_path.resize(header_path.size() - 4);
    header_path += ".h";
    const std::string header_name = header_path.substr(header_path.find_last_of('/') + 1);

    const char *const notice = "// Generated by tools/fontgen from fonts/*.txt; do not edit.\n";
    std::ostringstream hdr;
    hdr << "// Glyph tables for draw_char, and what each font size means.\n"
        << notice
        << "#pragma once\n"
           "\n"
           "#include <cstdint>\n"
           "\n"
           "// Glyph g (code first + g) starts at byte g * width * (height / 8); bytes\n"
           "// run band by band, column by column, bit 0 on top.\n";
    for (const Font &f : FONTS)
        hdr << "extern const unsigned char " << f.name << "["
            << (f.last - f.first + 1) * f.width * f.bands << "];\n";
    hdr << "\n"
           "// One font size: its glyph table and its character cell.\n"
           "struct FontDesc {\n"
           "    const char *name;            // the table's name\n"
           "    const unsigned char *table;  // glyphs for the codes first to last\n"
           "    uint8_t size;                // draw_char's size argument\n"
           "    uint8_t width;               // columns of the cell, the strips of a band\n"
           "    uint8_t height;              // rows of the cell, whole 8-row bands\n"
           "    uint8_t first, last;         // codes that have a glyph\n"
           "};\n"
           "\n"
        << "extern const FontDesc FONT_DESCS[" << std::size(FONTS) << "];\n"
        << "\n"
           "// The font of a size; nullptr for a size that has none.\n"
           "const FontDesc *font_for_size(uint8_t size);\n";

    std::ostringstream src;
    src << "// Glyph tables for draw_char.\n"
        << notice
        << "// Sizes 12, 16 and 24 derive from Terminus Font, Copyright (c) 2010\n"
           "// Dimitar Toshkov Zhekov, SIL Open Font License 1.1: see fonts/SOURCE.md.\n"
           "#include \""
        << header_name << "\"\n";
    for (const Font &f : FONTS) {
        std::map<int, Glyph> glyphs;
        if (!parse(f, dir + "/" + f.name + ".txt", glyphs))
            return 1;
        const int count = f.last - f.first + 1;
        src << "\nconst unsigned char " << f.name << "[" << count * f.width * f.bands << "] = {\n";
        for (int c = f.first; c <= f.last; ++c) {
            const auto bytes = encode(f, glyphs[c]);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X,", bytes[i]);
                src << (i % f.width == 0 ? "    " : " ") << hex;
                if (i % f.width == static_cast<std::size_t>(f.width) - 1 && i + 1 < bytes.size())
                    src << "\n";
            }
            src << "  // " << c << " " << quoted(c) << "\n";
        }
        src << "};\n";
    }
    src << "\nconst FontDesc FONT_DESCS[" << std::size(FONTS) << "] = {\n";
    for (const Font &f : FONTS)
        src << "    {\"" << f.name << "\", " << f.name << ", " << f.size << ", " << f.width << ", "
            << f.bands * 8 << ", " << f.first << ", " << f.last << "},\n";
    src << "};\n"
           "\n"
           "const FontDesc *font_for_size(uint8_t size)\n"
           "{\n"
           "    for (const FontDesc &f : FONT_DESCS)\n"
           "        if (f.size == size)\n"
           "            return &f;\n"
           "    return nullptr;\n"
           "}\n";

    // Every source has parsed by now, so a faulty one leaves no files.
    const std::pair<std::string, std::string> files[] = {{header_path, hdr.str()},
                                                         {out_path, src.str()}};
    for (const auto &[path, text] : files) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "fontgen: %s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
