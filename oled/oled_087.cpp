#include "oled_087.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "board_io.h"
#include "lgpio_api.h"
#include "oled_font.h"
#include "ssd1306.h"

uint8_t gram[OLED_COLUMNS][OLED_PAGES];

static const uint8_t OLED_ADDRESS = 0x3C;
static const uint8_t VISIBLE_COLUMNS = 128;
static const uint8_t VISIBLE_ROWS = 32;

// The panel's fitting: the usual module (0x3C, the set-up's contrast)
// unless the settings say otherwise.
static uint8_t oled_address = OLED_ADDRESS;
static int16_t oled_contrast = -1;  // -1: the set-up's own
// The contrast the set-up sent, to come back to after a dim spell.
static uint8_t setup_contrast = 0;
static bool oled_upside_down = false;
// The shift asked for; each refresh gives as much of it as the frame's ink
// allows.
static int8_t shift_x = 0;
static int8_t shift_y = 0;
// Switched off by oled_power: refreshes are held back, and the first one
// after switching on lights the panel once its frame is in.
static bool oled_dark = false;
static bool oled_wake = false;

static OledLink oled_link = OledLink::DESCRIBED;
// What the panel's memory holds, as far as the compact link knows: only
// pages that differ from it are sent. Forgotten whenever the panel may hold
// something else: at set-up (another program may have drawn on it while
// the bus was held), after a failed write, at a change of link. Switched
// off, the controller keeps its memory.
static uint8_t panel_holds[VISIBLE_COLUMNS][OLED_PAGES];
static bool panel_known = false;
// The panel took a one-byte write but not a longer one: it gets every byte
// on its own from then on.
static bool long_writes_refused = false;
// lgpio's limit for an SMBus I2C block write, the longest write that
// i2c-dev, i2c-bcm2835 and i2c-stub all take.
static const int BLOCK_MAX = 32;

// Every byte is its own transaction: a control byte and one payload byte.
void I2C_write_cmd(uint8_t cmd)
{
    char payload = static_cast<char>(cmd);
    lgI2cWriteI2CBlockData(I2C_handle, SSD1306_CONTROL_COMMAND, &payload, 1);
}

void I2C_write_data(uint8_t data)
{
    char payload = static_cast<char>(data);
    lgI2cWriteI2CBlockData(I2C_handle, SSD1306_CONTROL_DATA, &payload, 1);
}

void Oled_Init(void)
{
    // This module's set-up bytes are fixed, among them 0xC0 and 0x12 where
    // 32-row modules usually take 0xC8 and 0x02. One command and its argument
    // to a line.
    // clang-format off
    static const uint8_t setup[] = {
        SSD1306_DISPLAY_OFF,                          // dark while it is set up
        SSD1306_SET_LOW_COLUMN,                       // column start 0, low nibble
        SSD1306_SET_HIGH_COLUMN,                      // column start 0, high nibble
        SSD1306_SET_START_LINE,                       // RAM row 0 shown first
        SSD1306_SET_PAGE,                             // page 0
        SSD1306_SET_CONTRAST, 0xC5,                   // contrast 0xC5 of 0xFF
        SSD1306_SEGMENT_REMAP_ON,                     // column 127 drives SEG0
        SSD1306_NORMAL,                               // a 1 bit is lit, not inverted
        SSD1306_SET_MULTIPLEX, 0x1F,                  // multiplex ratio 32
        SSD1306_COM_SCAN_NORMAL,                      // COM scan direction normal
        SSD1306_SET_DISPLAY_OFFSET, 0x00,             // display offset 0
        SSD1306_SET_CLOCK, 0x80,                      // clock divide 1, oscillator 8
        SSD1306_SET_PRECHARGE, 0x22,                  // pre-charge 2 + 2 clocks
        SSD1306_SET_COM_PINS, 0x12,                   // COM pins alternative, no remap
        SSD1306_SET_VCOMH, 0x20,                      // VCOMH deselect about 0.77 x VCC
        SSD1306_CHARGE_PUMP, SSD1306_CHARGE_PUMP_ON,  // charge pump on
    };
    // clang-format on
    LG_I2C_Init(oled_address);
    for (size_t i = 0; i < sizeof setup; i++) {
        uint8_t cmd = setup[i];
        if (i > 0 && setup[i - 1] == SSD1306_SET_CONTRAST) {
            if (oled_contrast >= 0)
                cmd = static_cast<uint8_t>(oled_contrast);
            setup_contrast = cmd;
        }
        I2C_write_cmd(cmd);
    }
    oled_dark = false;
    oled_wake = false;
    // Set up again, it may be another panel: the link is tried afresh.
    panel_known = false;
    long_writes_refused = false;
    Oled_clear();
    I2C_write_cmd(SSD1306_DISPLAY_ON);
    I2C_write_cmd(SSD1306_NORMAL);
}

void Oled_clear(void)
{
    for (uint8_t p = 0; p < OLED_PAGES; p++)
        for (uint8_t x = 0; x < VISIBLE_COLUMNS; x++)
            gram[x][p] = 0;
    Oled_refresh();
}

void oled_fit(uint8_t address, int16_t contrast, bool upside_down)
{
    oled_address = address;
    oled_contrast = contrast;
    oled_upside_down = upside_down;
}

void oled_set_shift(int8_t dx, int8_t dy)
{
    shift_x = dx;
    shift_y = dy;
}

void oled_set_contrast(int16_t contrast)
{
    I2C_write_cmd(SSD1306_SET_CONTRAST);
    I2C_write_cmd(contrast < 0 ? setup_contrast : static_cast<uint8_t>(contrast));
}

void oled_set_link(OledLink link)
{
    oled_link = link;
    panel_known = false;
}

void oled_power(bool on)
{
    if (on == !oled_dark)
        return;
    oled_dark = !on;
    oled_wake = on;
    if (!on)
        display_off();
}

static_assert(OLED_PAGES == 4, "a column of gram is one 32-bit word");

// A column of gram as one word, row r at bit r: page p is byte p, so the
// word's byte order is the machine's only on a little-endian one.
static uint32_t column_load(const uint8_t *col)
{
    uint32_t w;
    std::memcpy(&w, col, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    return w;
}

static void column_store(uint8_t *col, uint32_t w)
{
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    std::memcpy(col, &w, sizeof w);
}

// Row r of a column word to row 31 - r.
static uint32_t reverse_bits(uint32_t w)
{
    w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
    w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
    w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(w);
}

static int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The visible part of gram as the panel is to show it: shifted by as much
// of the asked shift as keeps every lit pixel on the panel (so no text is
// cut), then turned by 180 degrees for a panel mounted upside down.
static void fitted_frame(uint8_t (*out)[OLED_PAGES])
{
    uint32_t words[VISIBLE_COLUMNS];
    int first = VISIBLE_COLUMNS, last = -1;
    uint32_t rows = 0;
    for (int x = 0; x < VISIBLE_COLUMNS; x++) {
        words[x] = column_load(gram[x]);
        if (words[x] != 0) {
            first = first < x ? first : x;
            last = x;
            rows |= words[x];
        }
    }
    int dx = 0, dy = 0;
    if (last >= 0) {
        dx = clamp(shift_x, -first, VISIBLE_COLUMNS - 1 - last);
        dy = clamp(shift_y, -__builtin_ctz(rows), __builtin_clz(rows));
    }
    for (int x = 0; x < VISIBLE_COLUMNS; x++) {
        int from = x - dx;
        uint32_t w = from >= 0 && from < VISIBLE_COLUMNS ? words[from] : 0;
        w = dy >= 0 ? w << dy : w >> -dy;
        if (oled_upside_down)
            column_store(out[VISIBLE_COLUMNS - 1 - x], reverse_bits(w));
        else
            column_store(out[x], w);
    }
}

// One page's 128 display-data transactions, as I2C_write_data makes them,
// each pointing at its byte of the frame rather than a copy: this loop is
// most of what a cycle costs the program.
static void send_page_data(int32_t handle, const uint8_t (*frame)[OLED_PAGES], uint8_t p)
{
    const uint8_t *end = frame[VISIBLE_COLUMNS] + p;
#pragma GCC unroll 16
    for (const uint8_t *b = frame[0] + p; b != end; b += OLED_PAGES)
        lgI2cWriteI2CBlockData(handle, SSD1306_CONTROL_DATA, reinterpret_cast<const char *>(b), 1);
}

// Page addressing: each page starts at column 0 and the controller
// advances the column after every data byte.
static void send_frame(const uint8_t (*frame)[OLED_PAGES])
{
    for (uint8_t p = 0; p < OLED_PAGES; p++) {
        I2C_write_cmd(static_cast<uint8_t>(SSD1306_SET_PAGE | p));
        I2C_write_cmd(SSD1306_SET_LOW_COLUMN);
        I2C_write_cmd(SSD1306_SET_HIGH_COLUMN);
        send_page_data(I2C_handle, frame, p);
    }
}

// The fitted frames last made, each with the picture and the fitting it
// came from. The screen alternates between two pictures that seldom
// change, so each is shifted or turned once, not at every refresh.
struct FittedFrame {
    bool valid;
    bool upside_down;
    int8_t dx, dy;  // the shift asked for
    uint8_t picture[VISIBLE_COLUMNS][OLED_PAGES];
    uint8_t frame[VISIBLE_COLUMNS][OLED_PAGES];
};
static FittedFrame fitted_kept[2];
static uint8_t fitted_replaced = 0;  // the one a new picture takes

static const uint8_t (*fitted_for_gram())[OLED_PAGES]
{
    for (uint8_t i = 0; i < 2; i++) {
        FittedFrame &f = fitted_kept[i];
        if (f.valid && f.upside_down == oled_upside_down && f.dx == shift_x && f.dy == shift_y &&
            std::memcmp(f.picture, gram, sizeof f.picture) == 0) {
            fitted_replaced = static_cast<uint8_t>(1 - i);
            return f.frame;
        }
    }
    FittedFrame &f = fitted_kept[fitted_replaced];
    fitted_replaced = static_cast<uint8_t>(1 - fitted_replaced);
    std::memcpy(f.picture, gram, sizeof f.picture);
    f.upside_down = oled_upside_down;
    f.dx = shift_x;
    f.dy = shift_y;
    fitted_frame(f.frame);
    f.valid = true;
    return f.frame;
}

// A failed long write is tried again as a one-byte command that changes
// nothing the next frame relies on: if that goes through, the panel (or its
// bus) refuses long writes.
static bool refuses_long_writes(uint8_t page)
{
    char payload = static_cast<char>(SSD1306_SET_PAGE | page);
    return lgI2cWriteI2CBlockData(I2C_handle, SSD1306_CONTROL_COMMAND, &payload, 1) >= 0;
}

// Only the columns of each page that differ from what the panel holds:
// the page and the first column in one command write, then the data in
// blocks of up to BLOCK_MAX. False when the panel refused a long write.
static bool send_compact(const uint8_t (*frame)[OLED_PAGES])
{
    for (uint8_t p = 0; p < OLED_PAGES; p++) {
        int first = 0, last = VISIBLE_COLUMNS - 1;
        if (panel_known) {
            while (first < VISIBLE_COLUMNS && frame[first][p] == panel_holds[first][p])
                first++;
            if (first == VISIBLE_COLUMNS)
                continue;
            while (frame[last][p] == panel_holds[last][p])
                last--;
        }
        char block[BLOCK_MAX];
        block[0] = static_cast<char>(SSD1306_SET_PAGE | p);
        block[1] = static_cast<char>(SSD1306_SET_LOW_COLUMN | (first & 0x0F));
        block[2] = static_cast<char>(SSD1306_SET_HIGH_COLUMN | (first >> 4));
        int r = lgI2cWriteI2CBlockData(I2C_handle, SSD1306_CONTROL_COMMAND, block, 3);
        for (int x = first; r >= 0 && x <= last; x += BLOCK_MAX) {
            int n = last + 1 - x < BLOCK_MAX ? last + 1 - x : BLOCK_MAX;
            for (int i = 0; i < n; i++)
                block[i] = static_cast<char>(frame[x + i][p]);
            r = lgI2cWriteI2CBlockData(I2C_handle, SSD1306_CONTROL_DATA, block, n);
        }
        if (r < 0) {
            panel_known = false;
            return !refuses_long_writes(p);
        }
    }
    std::memcpy(panel_holds, frame, sizeof panel_holds);
    panel_known = true;
    return true;
}

static void send(const uint8_t (*frame)[OLED_PAGES])
{
    if (oled_link == OledLink::COMPACT && !long_writes_refused) {
        if (send_compact(frame))
            return;
        long_writes_refused = true;
        printf("the panel refuses long writes: the link is described\n");
    }
    send_frame(frame);
}

void Oled_refresh(void)
{
    if (oled_dark)
        return;
    if (oled_upside_down || shift_x != 0 || shift_y != 0)
        send(fitted_for_gram());
    else
        send(gram);
    // Lit only now, so that the first picture after a dark spell is the
    // current one.
    if (oled_wake) {
        oled_wake = false;
        display_on();
    }
}

void display_on(void)
{
    I2C_write_cmd(SSD1306_CHARGE_PUMP);
    I2C_write_cmd(SSD1306_CHARGE_PUMP_ON);
    I2C_write_cmd(SSD1306_DISPLAY_ON);
}

void display_off(void)
{
    I2C_write_cmd(SSD1306_CHARGE_PUMP);
    I2C_write_cmd(SSD1306_CHARGE_PUMP_OFF);
    I2C_write_cmd(SSD1306_DISPLAY_OFF);
}

void draw_point(uint8_t x, uint8_t y, uint8_t mode)
{
    if (x >= OLED_COLUMNS || y >= VISIBLE_ROWS)
        return;
    uint8_t mask = static_cast<uint8_t>(1u << (y % 8));
    if (mode)
        gram[x][y / 8] |= mask;
    else
        gram[x][y / 8] &= static_cast<uint8_t>(~mask);
}

// The cell's columns, each as one masked word: its bands side by side
// from row y (below 32), the rows past 31 shifted out, so the ink lies
// within the cell's mask and so does the flip. The band count is
// fixed per call so that the loop reads straight through.
template <unsigned BANDS>
static void paint_columns(uint8_t x, unsigned columns, const unsigned char *glyph, unsigned width,
                          unsigned y, uint32_t cell, uint32_t flip)
{
    for (unsigned i = 0; i < columns; i++) {
        uint32_t ink = glyph[i];
        if constexpr (BANDS > 1)
            ink |= static_cast<uint32_t>(glyph[width + i]) << 8;
        if constexpr (BANDS > 2)
            ink |= static_cast<uint32_t>(glyph[2 * width + i]) << 16;
        uint8_t *col = gram[x + i];
        uint32_t w = column_load(col);
        column_store(col, (w & ~cell) | ((ink << y) ^ flip));
    }
}

void draw_char(uint8_t x, uint8_t y, uint8_t chr, uint8_t size, uint8_t mode)
{
    const FontDesc *font = font_for_size(size);
    if (!font)
        return;
    if (chr < font->first || chr > font->last)
        return;  // no glyph: never read past the table
    // Columns past the buffer and rows past its last page are dropped as
    // draw_point drops them, and positions do not wrap, so a cell running
    // past column or row 255 never lands on the panel.
    if (x >= OLED_COLUMNS || y >= VISIBLE_ROWS)
        return;
    unsigned width = font->width;
    unsigned bands = font->height / 8u;
    const unsigned char *glyph =
        font->table + static_cast<std::size_t>(chr - font->first) * width * bands;
    uint32_t cell = static_cast<uint32_t>(((uint64_t{1} << font->height) - 1) << y);
    // Mode 0 lights the glyph's 0-bits and darkens its 1-bits.
    uint32_t flip = mode ? 0 : cell;
    unsigned columns = x + width <= OLED_COLUMNS ? width : OLED_COLUMNS - x;
    switch (bands) {
    case 1: paint_columns<1>(x, columns, glyph, width, y, cell, flip); break;
    case 2: paint_columns<2>(x, columns, glyph, width, y, cell, flip); break;
    case 3: paint_columns<3>(x, columns, glyph, width, y, cell, flip); break;
    default:  // no font is taller than three bands
        break;
    }
}

void draw_string(uint8_t x, uint8_t y, const char *text, uint8_t size, uint8_t mode)
{
    // A size without a font draws nothing but still advances by half the size.
    const FontDesc *font = font_for_size(size);
    uint8_t advance = font ? font->width : static_cast<uint8_t>(size / 2);
    for (const char *p = text;; p++) {
        uint8_t c = static_cast<uint8_t>(*p);
        // "~" (126) ends a text although three fonts draw it: it is the
        // texts' end mark, and a caller may rely on it.
        if (c < 32 || c > 125)
            break;
        draw_char(x, y, c, size, mode);
        x = static_cast<uint8_t>(x + advance);
    }
}
