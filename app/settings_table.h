// Every setting of the configuration file, one row each:
//
//   X(SECTION, NAME, KIND, LO, HI, WORD, FIELD, DEFAULT, WHY, COMMENT, HELP)
//
// KIND is how the value reads, LO and HI its bounds:
//   WHOLE    a whole number LO to HI, or WORD (when not nullptr) for -1
//   DECIMAL  a plain decimal LO to HI
//   ADDRESS  a 7-bit I2C address LO to HI, hexadecimal with 0x or decimal
//   EITHER   exactly LO or HI
//   TIME     a time of day HH:MM, or WORD for -1
//   CURVE    a duty, then TEMPERATURE:DUTY steps with temperatures LO to HI
//   NAMES    blank-separated interface names and prefixes
//   WORDS    one of the blank-separated words of WORD, as its place among them
//   NAME     a device's name shorter than HI bytes (no blank or '/'), or WORD
//            for none given
// FIELD is where the value goes in struct Settings. DEFAULT is the text of
// the setting's commented line in the packaged file; the defaults are that
// text parsed, so nothing else states them. WHY is the fault's reason, a
// printf format given LO and HI (TIME: WORD); CURVE and NAMES give their
// own. COMMENT is the line above the setting in the packaged file, HELP the
// README's and the manual page's text (Markdown: `code` and [links](#a)).
//
// The parser, the packaged file, the README's table, the manual page and
// the fuzz corpus's full files all come from this list (tools/settings).
#pragma once

#define OFM_SETTINGS(X)                                                                            \
    X(fan, pin, WHOLE, 0, 53, nullptr, fan.pin, "18", "not a GPIO pin (%ld to %ld)",               \
      "BCM number of the GPIO pin that switches the fan (0 to 53).",                               \
      "BCM number of the GPIO pin that switches the fan, 0 to 53; not 2 or 3 (the panel's I2C "    \
      "lines) while the panel is on bus 1")                                                        \
    X(fan, frequency, DECIMAL, 0.1, 100000, nullptr, fan.frequency, "100",                         \
      "not a PWM frequency (%g to %g Hz; above 10000 only with driver = kernel-pwm)",              \
      "PWM frequency in Hz, 0.1 to 10000 (lgpio's software PWM); to 100000 with the driver "       \
      "kernel-pwm.",                                                                               \
      "PWM frequency in Hz, 0.1 to 10000 (what lgpio's software PWM takes); to 100000 with "       \
      "`driver = kernel-pwm`; start-up still holds the pin at 0 %")                                \
    X(fan, curve, CURVE, -100, 200, nullptr, fan, "40 40:50 50:75 55:90 60:100", nullptr,          \
      "Duty below the first step, then TEMPERATURE:DUTY steps, rising: at or above each "          \
      "temperature (°C) the fan runs at that duty (%).",                                           \
      "the duty (%) below the first step, then up to 15 `TEMPERATURE:DUTY` steps: at or above "    \
      "each temperature (°C) the fan runs at that duty. Temperatures must rise from step to "     \
      "step, and a duty may not be lower than the one before it")                                  \
    X(fan, hysteresis, DECIMAL, 0, 20, nullptr, fan.hysteresis, "0",                               \
      "not a number of degrees from %g to %g",                                                     \
      "Degrees (°C) the temperature must fall below a step before the fan steps down (0 to 20).",  \
      "degrees (0 to 20) the temperature must fall below a step before the fan steps down; it "    \
      "steps up as soon as a step is reached")                                                     \
    X(fan, kick_duty, WHOLE, 0, 100, nullptr, fan.kick_duty, "0",                                  \
      "not a duty (%ld to %ld; 0: no kick)",                                                       \
      "Duty (%) of a kick when the fan starts from standstill or from below kick_below; 0: no "    \
      "kick.",                                                                                     \
      "`0`: no kick; else a fan that rises from standstill, or from a duty below `kick_below`, "   \
      "to a duty under this one runs at this duty first, for `kick_seconds`")                      \
    X(fan, kick_seconds, WHOLE, 1, 60, nullptr, fan.kick_seconds, "1",                             \
      "not a number of seconds from %ld to %ld", "Seconds the kick lasts (1 to 60).",              \
      "how long the kick lasts, 1 to 60 seconds (cycles)")                                         \
    X(fan, kick_below, WHOLE, 1, 100, nullptr, fan.kick_below, "1", "not a duty from %ld to %ld",  \
      "A fan rising from a duty below this one (%) is kicked; 1: only from standstill.",           \
      "the duty (%) below which a fan counts as not turning; `1`: only from standstill (0 %)")     \
    X(fan, chip, WHOLE, 0, 63, "auto", fan.chip, "auto",                                           \
      "not \"auto\" or a GPIO chip number (%ld to %ld)",                                           \
      "GPIO chip of the fan's pin: auto (chosen by the board) or its number.",                     \
      "the GPIO chip of the fan's pin: `auto` (the header's chip, found as [Which GPIO "           \
      "chip](docs/gpio-chips.md) says) or its number, as in `/dev/gpiochipN`")                     \
    X(fan, driver, WORDS, 0, 0, "lgpio kernel-pwm kernel none", fan.driver, "lgpio",               \
      "not one of: %s",                                                                            \
      "What drives the fan: lgpio (software PWM on the pin), kernel-pwm (the kernel's PWM "        \
      "channel of the pin), kernel (a kernel fan driver owns it; only shown) or none (no fan).",   \
      "what drives the fan: `lgpio` (lgpio's software PWM on the pin), `kernel-pwm` (the "         \
      "kernel's hardware PWM channel of the pin), `kernel` (a kernel fan driver owns the fan; "    \
      "the program only shows it) or `none` (no fan: a panel-only monitor); see [What drives "     \
      "the fan](#what-drives-the-fan)")                                                            \
    X(fan, hwmon, NAME, 0, HWMON_NAME_SIZE, "auto", fan.hwmon, "auto",                             \
      "not \"%s\" or a hwmon device's name (at most %ld bytes, no blank or /)",                    \
      "hwmon device (its name in /sys/class/hwmon/*/name) that reads the fan's speed: auto (with " \
      "the driver kernel, the kernel fan driver's; else none), none, or a name.",                  \
      "the hwmon device, by its name (`/sys/class/hwmon/hwmon*/name`), whose `fan1_input` is the " \
      "fan's speed (and, with `driver = kernel`, whose `pwm1` is its duty): `auto` (with "         \
      "`kernel`, the first of `pwmfan` and `gpio_fan`; with the others, none), `none`, or a name") \
    X(panel, bus, WHOLE, 0, 255, nullptr, panel.bus, "1", "not an I2C bus number (%ld to %ld)",    \
      "I2C bus of the panel (/dev/i2c-N).",                                                        \
      "I2C bus of the panel, `/dev/i2c-N`; the program's lock (see [Start the "                    \
      "service](#4-start-the-service)) is on this bus's node")                                     \
    X(panel, address, ADDRESS, 0x08, 0x77, nullptr, panel.address, "0x3C",                         \
      "not an I2C address (0x%02lX to 0x%02lX)",                                                   \
      "I2C address of the panel, 0x08 to 0x77 (0x3C or 0x3D on most).",                            \
      "I2C address of the panel, `0x08` to `0x77` (hexadecimal with `0x`, or decimal)")            \
    X(panel, rotation, EITHER, 0, 180, nullptr, panel.rotation, "0", "not %ld or %ld",             \
      "Rotation in degrees: 0, or 180 for a panel mounted upside down.",                           \
      "`0`, or `180` for a panel mounted upside down")                                             \
    X(panel, contrast, WHOLE, 0, 255, "default", panel.contrast, "default",                        \
      "not a contrast (%ld to %ld)", "Contrast 0 to 255; default: the panel's set-up value.",      \
      "0 to 255; `default` is the panel's set-up value")                                           \
    X(panel, shift_minutes, WHOLE, 0, 1440, nullptr, panel.shift_minutes, "0",                     \
      "not a number of minutes from %ld (off) to %ld",                                             \
      "Shift the picture by a pixel every N minutes against burn-in; 0: never.",                   \
      "shift the picture by a pixel every N minutes (up to 1440), against burn-in; `0`: never")    \
    X(panel, off_from, TIME, 0, 0, "never", panel.off_from, "never",                               \
      "not \"%s\" or a time of day HH:MM (00:00 to 23:59)",                                        \
      "Local time (HH:MM) the panel goes off or dims; never: it stays on.",                        \
      "local time (`HH:MM`) at which the panel goes off or dims; `off_to` must be given with it")  \
    X(panel, off_to, TIME, 0, 0, "never", panel.off_to, "never",                                   \
      "not \"%s\" or a time of day HH:MM (00:00 to 23:59)",                                        \
      "Local time (HH:MM) it comes back; never when off_from is never.",                           \
      "local time (`HH:MM`) at which it comes back")                                               \
    X(panel, off_contrast, WHOLE, 0, 255, "off", panel.off_contrast, "off",                        \
      "not a contrast (%ld to %ld)",                                                               \
      "Between those times: off, or dimmed to this contrast (0 to 255).",                          \
      "between those times: `off`, or dimmed to this contrast (0 to 255)")                         \
    X(panel, link, WORDS, 0, 0, "described compact", panel.link, "described", "not one of: %s",    \
      "How frames reach the panel: described (each byte on its own) or compact (only what "        \
      "changed, in block writes).",                                                                \
      "how frames reach the panel: `described` (each byte a transaction of its own, the whole "    \
      "panel every frame) or `compact` (only what changed, in block writes of up to 32 bytes: "    \
      "far less time on the bus); see [The link](docs/panel.md#the-link)")                         \
    X(interfaces, wired, NAMES, 0, 0, nullptr, interfaces.wired, "et*", nullptr,                   \
      "Interface names shown as wired: names, or prefixes ending in \"*\", separated by blanks.",  \
      "names that count as the wired interface (`Eth0:` on the panel, `eth0` in the journal): "    \
      "names, or prefixes ending in `*`, separated by blanks, up to 8")                            \
    X(interfaces, wireless, NAMES, 0, 0, nullptr, interfaces.wireless, "wl*", nullptr,             \
      "Interface names shown as wireless, the same way.",                                          \
      "names that count as the wireless one (`Wlan:`, `wlan0`), the same way")
