// font_specimen: draws every glyph of the four font tables, enlarged and on a
// pixel grid, into one PNG so the shapes can be checked by eye.
//
//   font_specimen OUTPUT.png

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "oled_font.h"

namespace {

// Every font's cells come out equally wide on screen.
const int CELL_PIXELS = 48;

// The division truncates, so cells come out exactly 48 pixels wide only for font widths that
// divide 48: 6 gives 8, 12 gives 4. A font wider than 48 would get 0 and vanish from the grid.
int scale(const FontDesc &f)
{
    return CELL_PIXELS / f.width;  // screen pixels per font pixel
}

// The preview in draw_section looks these characters up without a range check, so each one must
// lie between first and last in every font.
const char *const SAMPLE = "Eth0:192.168.1.20 Temp:48.31";

// Rows are the drawn bands (16 for size 12, whose bottom four stay blank).
bool ink(const FontDesc &f, int code, int col, int row)
{
    const int bands = f.height / 8;
    // A glyph is stored band by band, one byte per column, with bit 0 as the top row. For a font 8
    // wide and 16 high, the second glyph's column 3, row 10 is byte 1*8*2 + 1*8 + 3 = 27, bit 2.
    // Nothing is checked here: callers keep code, col and row in range.
    const unsigned char b = f.table[(code - f.first) * f.width * bands + (row / 8) * f.width + col];
    return (b >> (row % 8)) & 1;
}

// Three bytes per pixel, rows top to bottom without padding, white at first. write_png relies on
// this layout.
struct Image {
    int w, h;
    std::vector<unsigned char> rgb;
    Image(int width, int height)
        : w(width), h(height), rgb(static_cast<std::size_t>(width) * height * 3, 255)
    {
    }
    // Pixels outside the image are dropped, so fill and caption may run over an edge.
    void set(int x, int y, unsigned char r, unsigned char g, unsigned char b)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        unsigned char *p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    void fill(int x, int y, int fw, int fh, unsigned char r, unsigned char g, unsigned char b)
    {
        for (int j = 0; j < fh; ++j)
            for (int i = 0; i < fw; ++i)
                set(x + i, y + j, r, g, b);
    }
};

// Captions use the size-8 font itself, plain and doubled.
int caption(Image &img, int x, int y, const char *text)
{
    const FontDesc &f = *font_for_size(8);
    for (; *text; ++text, x += f.width * 2) {
        // Going through unsigned char keeps bytes above 127 from turning negative. A character the
        // font lacks still takes up one blank cell, because continue runs the loop's x step.
        const int c = static_cast<unsigned char>(*text);
        if (c < f.first || c > f.last)
            continue;
        for (int row = 0; row < f.height; ++row)
            for (int col = 0; col < f.width; ++col)
                if (ink(f, c, col, row))
                    img.fill(x + col * 2, y + row * 2, 2, 2, 0, 0, 0);
    }
    return x;
}

const int MARGIN = 16, PER_ROW = 16, GAP = 2, LABEL_W = 48;

int grid_height(const FontDesc &f)
{
    // Rounds the glyph count up to whole rows: codes 32 to 126 are 95 glyphs, and (126 - 32 + 16)
    // / 16 = 6 rows.
    const int lines = (f.last - f.first + PER_ROW) / PER_ROW;
    return lines * (f.height * scale(f) + GAP);
}

int preview_height(const FontDesc &f)
{
    return f.height * 2 + 8;
}

int section_height(const FontDesc &f)
{
    // These terms mirror the steps of y in draw_section: title, grid, gap, preview, then space
    // below. Change both together, or sections overlap.
    return 24 + grid_height(f) + 8 + preview_height(f) + 24;
}

int section_width(const FontDesc &f)
{
    return LABEL_W + PER_ROW * (f.width * scale(f) + GAP);
}

void draw_section(Image &img, const FontDesc &f, int y)
{
    char title[32];
    std::snprintf(title, sizeof title, "%s size %d", f.name, f.size);
    caption(img, MARGIN, y, title);
    y += 24;
    const int px = scale(f);
    const int cw = f.width * px, ch = f.height * px;
    for (int c = f.first; c <= f.last; ++c) {
        const int i = c - f.first;
        const int x0 = MARGIN + LABEL_W + (i % PER_ROW) * (cw + GAP);
        const int y0 = y + (i / PER_ROW) * (ch + GAP);
        if (i % PER_ROW == 0) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", c);
            caption(img, MARGIN, y0 + 2, label);
        }
        // The frame reaches GAP pixels past the cell on every side, which just fills the space to
        // its neighbours. It has to come before the glyph's pixels, which are painted over it.
        img.fill(x0 - GAP, y0 - GAP, cw + 2 * GAP, ch + 2 * GAP, 90, 110, 170);
        for (int row = 0; row < f.height; ++row)
            for (int col = 0; col < f.width; ++col) {
                const bool on = ink(f, c, col, row);
                const unsigned char v = on ? 20 : 255;
                // Band boundaries get a stronger line than the pixel grid.
                const unsigned char line = (row % 8 == 7) ? 170 : 215;
                img.fill(x0 + col * px, y0 + row * px, px, px, line, line, line);
                // One pixel smaller than the square beneath it, which leaves a grid line along the
                // right and bottom edges.
                img.fill(x0 + col * px, y0 + row * px, px - 1, px - 1, v, v, v);
            }
    }
    y += grid_height(f) + 8;
    // The panel's own look: lit pixels on black, doubled, cells side by side.
    const int len = static_cast<int>(std::strlen(SAMPLE));
    img.fill(MARGIN + LABEL_W, y, len * f.width * 2 + 8, preview_height(f), 0, 0, 0);
    for (int i = 0; i < len; ++i) {
        const int c = static_cast<unsigned char>(SAMPLE[i]);
        for (int row = 0; row < f.height; ++row)
            for (int col = 0; col < f.width; ++col)
                if (ink(f, c, col, row))
                    img.fill(MARGIN + LABEL_W + 4 + (i * f.width + col) * 2, y + 4 + row * 2, 2, 2,
                             120, 220, 255);
    }
}

bool write_png(const Image &img, const char *path)
{
    FILE *fp = std::fopen(path, "wb");
    if (!fp)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handlers given, libpng reports a failure in any later call by jumping back to
    // this setjmp, which then returns nonzero and leads into the cleanup.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.h; ++y)
        png_write_row(png, &img.rgb[static_cast<std::size_t>(y) * img.w * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
    return std::fclose(fp) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: font_specimen OUTPUT.png\n");
        return 2;
    }
    int w = 0, h = MARGIN;
    // The image needs its full size before anything is drawn, hence one pass to measure and a
    // second to draw.
    for (const FontDesc &f : FONT_DESCS) {
        if (section_width(f) > w)
            w = section_width(f);
        h += section_height(f);
    }
    Image img(w + 2 * MARGIN, h);
    int y = MARGIN;
    for (const FontDesc &f : FONT_DESCS) {
        draw_section(img, f, y);
        y += section_height(f);
    }
    if (!write_png(img, argv[1])) {
        std::fprintf(stderr, "font_specimen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
