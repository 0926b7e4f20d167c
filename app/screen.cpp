// The status screen: the phase's label, the temperature and the address,
// drawn into gram and sent. Each phase's finished picture is kept, so that
// a step whose texts are unchanged draws nothing, and one whose texts
// changed draws only the cells that did.
#include "screen.h"

#include <cstdint>
#include <cstring>

#include "config.h"
#include "oled_087.h"
#include "oled_font.h"
#include "panel_care.h"
#include "readings.h"

static const size_t TEMP_WIDTH = 11;  // columns 40..127 at size 16
static const size_t IP_WIDTH = 15;    // columns 35..124 at size 12

// Blank-padded to a fixed width, so that a shorter text paints over every
// column a longer one used before.
static void pad_to(char *out, const char *text, size_t width)
{
    size_t n = strnlen(text, width);
    memcpy(out, text, n);
    memset(out + n, ' ', width - n);
    out[width] = '\0';
}

// Each phase's finished picture and the texts it shows. Shift and rotation
// are applied as a frame is sent, never in gram, so a picture depends on its
// phase and texts alone: every step covers the same cells, and gram outside
// them stays blank.
struct PhasePicture {
    bool valid;
    char temp[TEMP_WIDTH + 1];
    char ip[IP_WIDTH + 1];
    uint8_t gram[OLED_COLUMNS][OLED_PAGES];
};
static PhasePicture pictures[2];

// Every cell of the text is drawn: a code that ends a text early or has no
// glyph leaves the cells as an earlier picture had them.
static bool draws_every_cell(const char *text, uint8_t size)
{
    const FontDesc *font = font_for_size(size);
    if (!font)
        return false;
    for (const char *p = text; *p; p++) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c < 32 || c > 125 || c < font->first || c > font->last)
            return false;
    }
    return true;
}

// The address line's size-12 cells are 16 rows tall: from row 2 they reach
// row 17, over the top of the temperature line, and are drawn after it, so
// one is drawn again where a temperature cell under it was.
static const uint8_t TEMP_X = 40, TEMP_Y = 16, IP_X = 35, IP_Y = 2;

// Only the cells whose code differs from the picture's, and the address
// cells over a temperature cell drawn again.
static void redraw_changed(const char *temp, const char *ip, PhasePicture *pic)
{
    unsigned tw = font_for_size(16)->width, iw = font_for_size(12)->width;
    bool ip_due[IP_WIDTH] = {};
    for (size_t i = 0; i < TEMP_WIDTH; i++) {
        if (temp[i] == pic->temp[i])
            continue;
        unsigned x = TEMP_X + i * tw;
        draw_char(static_cast<uint8_t>(x), TEMP_Y, static_cast<uint8_t>(temp[i]), 16, 1);
        pic->temp[i] = temp[i];
        for (size_t j = 0; j < IP_WIDTH; j++) {
            unsigned ix = IP_X + j * iw;
            ip_due[j] = ip_due[j] || (ix < x + tw && x < ix + iw);
        }
    }
    for (size_t j = 0; j < IP_WIDTH; j++) {
        if (ip[j] == pic->ip[j] && !ip_due[j])
            continue;
        draw_char(static_cast<uint8_t>(IP_X + j * iw), IP_Y, static_cast<uint8_t>(ip[j]), 12, 1);
        pic->ip[j] = ip[j];
    }
}

void screen_step(uint8_t *phase)
{
    char shown_temp[TEMP_WIDTH + 1];
    char shown_ip[IP_WIDTH + 1];
    panel_cycle(&settings.panel);
    pad_to(shown_temp, temp_str, TEMP_WIDTH);
    pad_to(shown_ip, *phase == 0 ? eth0_ip : wlan0_ip, IP_WIDTH);
    PhasePicture &pic = pictures[*phase == 0 ? 0 : 1];
    bool same = pic.valid && std::memcmp(shown_temp, pic.temp, TEMP_WIDTH) == 0 &&
                std::memcmp(shown_ip, pic.ip, IP_WIDTH) == 0;
    // A text that leaves a cell undrawn shows what gram held before, which
    // no kept picture knows: both are dropped and the step drawn in full.
    bool every_cell = same || (draws_every_cell(shown_temp, 16) && draws_every_cell(shown_ip, 12));
    if (!every_cell)
        pictures[0].valid = pictures[1].valid = false;
    if (pic.valid) {
        std::memcpy(gram, pic.gram, sizeof gram);
        if (!same) {
            redraw_changed(shown_temp, shown_ip, &pic);
            std::memcpy(pic.gram, gram, sizeof gram);
        }
    } else {
        // The label only up to where the address begins: the address's
        // cells, drawn below over columns 35..124, cover the rest of its old
        // blanks.
        draw_string(0, 2, *phase == 0 ? "Eth0: " : "Wlan: ", 12, 1);
        draw_string(0, TEMP_Y, "Temp:", 16, 1);
        draw_string(TEMP_X, TEMP_Y, shown_temp, 16, 1);
        draw_string(IP_X, IP_Y, shown_ip, 12, 1);
        if (every_cell) {
            std::memcpy(pic.temp, shown_temp, sizeof pic.temp);
            std::memcpy(pic.ip, shown_ip, sizeof pic.ip);
            std::memcpy(pic.gram, gram, sizeof gram);
            pic.valid = true;
        }
    }
    Oled_refresh();
    *phase = *phase == 0 ? 1 : 0;
}
