/*
 * Sorts the bytes of I2C writes into commands and display data, and draws finished frames to a PNG
 * and a text file. receive() is the way in: it interprets control bytes and passes payload through
 * feed() to command_byte(), which gathers arguments until execute() can set registers, or to
 * data_byte(), which stores into RAM at the address those registers hold. frame_done() then
 * renders RAM and registers into the configured files. All functions share one static Panel, so a
 * command may span several writes, and output paths are known only after reset().
 */
#include "panel.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "../oled/ssd1306.h"
#include "png_io.h"

namespace sim::panel {
namespace {

struct Panel {
    State st;
    Ram ram{};
    std::vector<Unknown> unknown;
    // A command whose arguments have not all arrived yet: the driver sends
    // every byte as its own transaction.
    uint8_t pending = 0;
    // Zero means that no command is waiting; have and args count only while this is above zero.
    // args has room for six bytes, the largest number arguments_of() returns.
    int wanted = 0;
    uint8_t args[6] = {};
    int have = 0;
    std::string png_path, text_path;
    bool png_failed = false, text_failed = false;  // reported once each
    bool unshown = false;                          // data stored since the last picture
};

[[gnu::always_inline]] inline Panel &panel()
{
    // Built on first use with the power-on values. reset() assigns into this same object, so
    // references handed out by state(), ram() and unknown() stay valid but show the new contents.
    static Panel p;
    return p;
}

// Argument bytes that follow a command; scrolling ones are accepted so
// that their arguments are not taken for commands.
int arguments_of(uint8_t cmd)
{
    // Each command whose case in execute() reads a[] must be listed here: with a count of 0 it
    // runs at once and a is null.
    switch (cmd) {
    case SSD1306_SET_CONTRAST:
    case SSD1306_SET_MULTIPLEX:
    case SSD1306_SET_DISPLAY_OFFSET:
    case SSD1306_SET_CLOCK:
    case SSD1306_SET_PRECHARGE:
    case SSD1306_SET_COM_PINS:
    case SSD1306_SET_VCOMH:
    case SSD1306_CHARGE_PUMP:
    case SSD1306_SET_MEMORY_MODE: return 1;
    case SSD1306_SET_COLUMN_RANGE:
    case SSD1306_SET_PAGE_RANGE:
    case SSD1306_SET_VERTICAL_SCROLL_AREA: return 2;
    case SSD1306_SCROLL_VERTICAL_RIGHT:
    case SSD1306_SCROLL_VERTICAL_LEFT: return 5;
    case SSD1306_SCROLL_RIGHT:
    case SSD1306_SCROLL_LEFT: return 6;
    default: return 0;
    }
}

void execute(Panel &p, uint8_t cmd, const uint8_t *a)
{
    State &s = p.st;
    // The single-byte commands with a value in their low bits first.
    if ((cmd & 0xF0) == SSD1306_SET_LOW_COLUMN) {
        // Each column command replaces one nibble and keeps the other: from column 0x35, a low
        // nibble of 0xA gives 0x3A, and a high nibble of 5 then gives 0x5A, column 90.
        s.column = (s.column & 0xF0) | (cmd & 0x0F);
    } else if ((cmd & 0xF0) == SSD1306_SET_HIGH_COLUMN) {
        // 128 columns need only three bits of the higher nibble.
        s.column = ((cmd & 0x07) << 4) | (s.column & 0x0F);
    } else if ((cmd & 0xC0) == SSD1306_SET_START_LINE) {
        s.start_line = cmd & 0x3F;
    } else if ((cmd & 0xF8) == SSD1306_SET_PAGE) {
        s.page = cmd & 0x07;
    } else {
        switch (cmd) {
        case SSD1306_DISPLAY_OFF: s.on = false; break;
        case SSD1306_DISPLAY_ON: s.on = true; break;
        case SSD1306_NORMAL: s.inverse = false; break;
        case SSD1306_INVERSE: s.inverse = true; break;
        case SSD1306_SHOW_RAM: s.entire_on = false; break;
        case SSD1306_ENTIRE_ON: s.entire_on = true; break;
        case SSD1306_SEGMENT_REMAP_OFF: s.segment_remap = false; break;
        case SSD1306_SEGMENT_REMAP_ON: s.segment_remap = true; break;
        case SSD1306_COM_SCAN_NORMAL: s.com_reverse = false; break;
        case SSD1306_COM_SCAN_REVERSE: s.com_reverse = true; break;
        case SSD1306_SET_CONTRAST: s.contrast = a[0]; break;
        case SSD1306_SET_MULTIPLEX: s.multiplex = a[0] & 0x3F; break;
        case SSD1306_SET_DISPLAY_OFFSET: s.offset = a[0] & 0x3F; break;
        case SSD1306_SET_CLOCK: s.clock = a[0]; break;
        case SSD1306_SET_PRECHARGE: s.precharge = a[0]; break;
        case SSD1306_SET_COM_PINS: s.com_pins = a[0]; break;
        case SSD1306_SET_VCOMH: s.vcomh = a[0]; break;
        case SSD1306_CHARGE_PUMP:
            s.charge_pump_arg = a[0];
            s.charge_pump = (a[0] & SSD1306_CHARGE_PUMP_ENABLE) != 0;
            break;
        case SSD1306_SET_MEMORY_MODE:
            // The controller calls mode 3 invalid.
            if ((a[0] & 0x03) == 0x03)
                p.unknown.push_back({SSD1306_CONTROL_COMMAND, cmd});
            else
                s.addressing = static_cast<Addressing>(a[0] & 0x03);
            break;
        case SSD1306_SET_COLUMN_RANGE:
            // Setting a window also moves the write address to its start. The masks keep columns
            // within 0-127 and pages within 0-7, which data_byte() relies on when it indexes the
            // RAM.
            s.column_start = s.column = a[0] & 0x7F;
            s.column_end = a[1] & 0x7F;
            break;
        case SSD1306_SET_PAGE_RANGE:
            s.page_start = s.page = a[0] & 0x07;
            s.page_end = a[1] & 0x07;
            break;
        case SSD1306_SCROLL_OFF: s.scrolling = false; break;
        case SSD1306_SCROLL_ON: s.scrolling = true; break;
        case SSD1306_SCROLL_RIGHT:
        case SSD1306_SCROLL_LEFT:
        case SSD1306_SCROLL_VERTICAL_RIGHT:
        case SSD1306_SCROLL_VERTICAL_LEFT:
        case SSD1306_SET_VERTICAL_SCROLL_AREA:
        case SSD1306_NOP: break;
        default: p.unknown.push_back({SSD1306_CONTROL_COMMAND, cmd}); break;
        }
    }
}

// Takes one byte of the command stream, which may continue from an earlier write. A column range
// of 0 to 127 takes three calls: the first stores the command with wanted = 2, the second stores
// 0, and the third stores 127 and executes.
void command_byte(Panel &p, uint8_t b)
{
    if (p.wanted > 0) {
        p.args[p.have++] = b;
        if (p.have < p.wanted)
            return;
        uint8_t cmd = p.pending;
        p.pending = 0;
        p.wanted = 0;
        execute(p, cmd, p.args);
        return;
    }
    int n = arguments_of(b);
    if (n == 0) {
        execute(p, b, nullptr);
        return;
    }
    p.pending = b;
    p.wanted = n;
    p.have = 0;
}

// Stores one byte and advances the address as the addressing mode says.
// True when it was the last byte of a refresh.
bool data_byte(Panel &p, uint8_t b)
{
    State &s = p.st;
    p.ram[s.page][s.column] = b;
    p.unshown = true;
    // Decided before the address moves, since the switch below may already wrap it back to the
    // start. With 32 rows and 128 columns this is page 3, column 127, whatever the addressing mode
    // or window.
    bool end_of_frame = s.page == HEIGHT / 8 - 1 && s.column == WIDTH - 1;
    switch (s.addressing) {
    // Page mode wraps within the same page: after column 127 comes column 0, and only a command
    // changes the page.
    case Addressing::PAGE: s.column = (s.column + 1) % RAM_COLUMNS; break;
    case Addressing::HORIZONTAL:
        // The column runs fastest and the page steps when it wraps. With columns 0-127 and pages
        // 0-3, the byte after page 3, column 127 lands at page 0, column 0, so the next frame
        // needs no new address.
        if (++s.column > s.column_end) {
            s.column = s.column_start;
            if (++s.page > s.page_end)
                s.page = s.page_start;
        }
        break;
    case Addressing::VERTICAL:
        if (++s.page > s.page_end) {
            s.page = s.page_start;
            if (++s.column > s.column_end)
                s.column = s.column_start;
        }
        break;
    }
    return end_of_frame;
}

bool feed(Panel &p, bool is_data, uint8_t b)
{
    if (is_data)
        return data_byte(p, b);
    command_byte(p, b);
    return false;
}

// Runs one file write and keeps its exception from reaching the emulated program. A success clears
// the flag, so a failure after it is reported again, while repeated failures stay quiet.
void save(bool &failed, const std::function<void()> &write)
{
    try {
        write();
        failed = false;
    } catch (const std::exception &e) {
        // The program must go on as on real hardware; say so once.
        if (!failed)
            fprintf(stderr, "simulated board: %s\n", e.what());
        failed = true;
    }
}

void frame_done(Panel &p)
{
    // Cleared before any writing, so settle() does not repeat a picture that failed to write or
    // had no path to go to.
    p.unshown = false;
    if (p.png_path.empty() && p.text_path.empty())
        return;
    Picture pic = picture();
    if (!p.png_path.empty())
        save(p.png_failed,
             [&] { write_png(p.png_path, IMAGE_WIDTH, IMAGE_HEIGHT, render_rgb(pic)); });
    if (!p.text_path.empty())
        save(p.text_failed, [&] { write_file_atomic(p.text_path, text(pic)); });
}

}  // namespace

void reset(const Config &config)
{
    Panel &p = panel();
    // Replaces everything at once: RAM, registers, the unknown list and a command still waiting
    // for arguments.
    p = Panel{};
    p.png_path = config.png_path;
    p.text_path = config.text_path;
}

bool receive(int reg, const uint8_t *data, int count)
{
    Panel &p = panel();
    // The driver's own traffic, a plain control byte and one byte, goes
    // straight in: 524 of these make every frame.
    if (count == 1 && (reg == SSD1306_CONTROL_COMMAND || reg == SSD1306_CONTROL_DATA)) {
        if (!feed(p, reg == SSD1306_CONTROL_DATA, data[0]))
            return false;
        frame_done(p);
        return true;
    }
    bool frame = false;
    int control = reg;
    int i = 0;
    while (i < count) {
        // A control byte with any of these bits set ends the write: its first payload byte is
        // logged and the rest dropped. Bytes handled before it keep their effect, and a frame they
        // completed is still drawn below.
        if (control & SSD1306_CONTROL_ZERO_BITS) {
            p.unknown.push_back({control, data[i]});
            break;
        }
        bool is_data = (control & SSD1306_CONTROL_DATA) != 0;
        if (control & SSD1306_CONTROL_CONTINUATION) {
            // Continuation bit: one byte, then the next control byte.
            frame |= feed(p, is_data, data[i]);
            i++;
            // With the continuation bit in reg and a payload of A, C, B, A is handled under reg, C
            // becomes the control byte and B is handled under C.
            if (i < count)
                control = data[i++];
            continue;
        }
        // Without the continuation bit the control byte covers all that remains, so this loop also
        // ends the outer one.
        for (; i < count; i++)
            frame |= feed(p, is_data, data[i]);
    }
    // Drawn once after the whole payload, so bytes that follow the end of the frame in the same
    // write are in the picture too.
    if (frame)
        frame_done(p);
    return frame;
}

bool settle()
{
    Panel &p = panel();
    // Only stored data sets the flag, not commands. frame_done() clears it, so a second call
    // returns false until more data arrives.
    if (!p.unshown)
        return false;
    frame_done(p);
    return true;
}

const State &state()
{
    return panel().st;
}
const Ram &ram()
{
    return panel().ram;
}
const std::vector<Unknown> &unknown()
{
    return panel().unknown;
}
uint8_t pending_command()
{
    return panel().pending;
}

Picture picture()
{
    const Panel &p = panel();
    Picture pic{};
    // Off wins over inversion: the picture is dark even with inverse set.
    if (!p.st.on)
        return pic;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            // Each RAM byte holds eight rows of one column, lowest bit on top: row 13 is bit 5 of
            // page 1. Inversion comes last, so entire_on together with inverse gives a dark
            // picture.
            bool lit = p.st.entire_on || ((p.ram[y / 8][x] >> (y % 8)) & 1);
            pic[y][x] = lit != p.st.inverse;
        }
    return pic;
}

std::string text(const Picture &p)
{
    static const char *const cells[4] = {" ", "\u2580", "\u2584", "\u2588"};
    std::string out;
    // An upper bound: each block character takes three bytes in UTF-8 and a space one, so 16 lines
    // need at most 16 * 385 = 6160 bytes.
    out.reserve(size_t(HEIGHT / 2) * (WIDTH * 3 + 1));
    for (int y = 0; y < HEIGHT; y += 2) {
        for (int x = 0; x < WIDTH; x++)
            out += cells[(p[y][x] ? 1 : 0) | (p[y + 1][x] ? 2 : 0)];
        out += '\n';
    }
    return out;
}

std::vector<uint8_t> render_rgb(const Picture &p)
{
    std::vector<uint8_t> rgb(size_t(IMAGE_WIDTH) * IMAGE_HEIGHT * 3, 0);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            if (!p[y][x])
                continue;
            // Fills 3 x 3 of each 4 x 4 block; the rest keeps the zeros of the buffer and forms
            // the gap. Pixel x = 2, y = 1 starts at (4 * 512 + 8) * 3 = byte 6168.
            for (int dy = 0; dy < SCALE - 1; dy++)
                for (int dx = 0; dx < SCALE - 1; dx++) {
                    size_t at = (size_t(y * SCALE + dy) * IMAGE_WIDTH + size_t(x) * SCALE + dx) * 3;
                    rgb[at] = LIT[0];
                    rgb[at + 1] = LIT[1];
                    rgb[at + 2] = LIT[2];
                }
        }
    return rgb;
}

}  // namespace sim::panel
