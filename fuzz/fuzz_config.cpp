// The configuration parser on any bytes as the file's contents.
//
// Checks: one fault line per fault counted, each naming the file and
// ending in a line feed; whatever the text, every setting ends within its
// range (the pin a GPIO line, the frequency within lgTxPwm's, the curve
// 1 to 16 steps with rising temperatures and duties that never fall, the
// address a 7-bit one that is not reserved, the panel's hours both set or
// both never), and every interface name is terminated within its buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "fuzz_common.h"

static void check_names(const struct NamePatterns *p)
{
    FUZZ_CHECK(p->count <= NAME_PATTERNS_MAX, "%zu names", p->count);
    for (size_t i = 0; i < p->count; i++) {
        size_t n = strnlen(p->pattern[i], NAME_PATTERN_SIZE);
        FUZZ_CHECK(n > 0 && n < NAME_PATTERN_SIZE, "name %zu of length %zu", i, n);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    struct Settings s;
    int faults = config_parse("fuzz.conf", reinterpret_cast<const char *>(data), size, &s, out);
    fclose(out);

    FUZZ_CHECK(faults >= 0, "%d faults", faults);
    size_t lines = 0;
    for (size_t i = 0; i < len; i++)
        lines += buf[i] == '\n';
    FUZZ_CHECK(lines == size_t(faults), "%zu lines for %d faults:\n%.*s", lines, faults, int(len),
               buf);
    FUZZ_CHECK(len == 0 || buf[len - 1] == '\n', "unfinished fault line");
    for (const char *p = buf; p < buf + len;) {
        FUZZ_CHECK(strncmp(p, "oled-fan-monitor: fuzz.conf:", 28) == 0, "line: %.60s", p);
        p = static_cast<const char *>(memchr(p, '\n', size_t(buf + len - p))) + 1;
    }
    free(buf);

    const struct FanSettings &f = s.fan;
    FUZZ_CHECK(f.pin >= 0 && f.pin <= 53, "pin %d", f.pin);
    FUZZ_CHECK(f.frequency >= 0.1f && f.frequency <= 10000.0f, "frequency %f", double(f.frequency));
    FUZZ_CHECK(f.step_count >= 1 && f.step_count <= CURVE_MAX, "%zu steps", f.step_count);
    for (size_t i = 0; i < f.step_count; i++) {
        FUZZ_CHECK(f.steps[i].duty <= 100, "duty %u", f.steps[i].duty);
        if (i > 0) {
            FUZZ_CHECK(f.steps[i].duty >= f.steps[i - 1].duty, "duty falls at step %zu", i);
            FUZZ_CHECK(i == 1 || f.steps[i].from > f.steps[i - 1].from, "step %zu not above", i);
        }
    }
    FUZZ_CHECK(f.hysteresis >= 0.0f && f.hysteresis <= 20.0f, "hysteresis %f",
               double(f.hysteresis));
    FUZZ_CHECK(f.kick_duty <= 100 && f.kick_seconds >= 1 && f.kick_seconds <= 60 &&
                   f.kick_below >= 1 && f.kick_below <= 100,
               "kick %u %u %u", f.kick_duty, f.kick_seconds, f.kick_below);
    FUZZ_CHECK(f.chip >= -1 && f.chip <= 63, "chip %d", f.chip);

    const struct PanelSettings &p = s.panel;
    FUZZ_CHECK(p.bus >= 0 && p.bus <= 255, "bus %d", p.bus);
    FUZZ_CHECK(p.address >= 0x08 && p.address <= 0x77, "address 0x%02x", p.address);
    FUZZ_CHECK(p.rotation == 0 || p.rotation == 180, "rotation %u", p.rotation);
    FUZZ_CHECK(p.contrast >= -1 && p.contrast <= 255, "contrast %d", p.contrast);
    FUZZ_CHECK(p.off_contrast >= -1 && p.off_contrast <= 255, "off_contrast %d", p.off_contrast);
    FUZZ_CHECK(p.shift_minutes <= 1440, "shift %u", p.shift_minutes);
    FUZZ_CHECK((p.off_from < 0) == (p.off_to < 0), "hours %d %d", p.off_from, p.off_to);
    FUZZ_CHECK(p.off_from < 1440 && p.off_to < 1440 && (p.off_from < 0 || p.off_from != p.off_to),
               "hours %d %d", p.off_from, p.off_to);

    check_names(&s.interfaces.wired);
    check_names(&s.interfaces.wireless);
    return 0;
}
