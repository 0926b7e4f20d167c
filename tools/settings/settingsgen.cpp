// settingsgen: writes the files that state every setting, from the table in
// app/settings_table.h: the packaged configuration file, the manual page
// oled-fan-monitor.conf(5), the README's settings table (between its marker
// lines) and the configuration parser's fuzz seeds that hold every setting.
//
//   settingsgen [-o DIR] [ROOT]  (defaults: the files in place, ROOT .)
//
// With -o the files go under DIR at their paths in the tree, and ROOT is
// only read (its README.md, whose table is replaced in the copy).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "config.h"
#include "settings_table.h"

namespace {

// Builds each output as one string from the same constant array of rows, then writes it to its
// path. The settings macro fills that array at compile time, and the generators walk it in order,
// so row order decides the order in every file. main makes the new README text before it writes
// anything, so missing markers stop the run with the tree untouched. The manual takes two more
// steps per row: values() words the accepted range and roff() escapes the text.
struct Row {
    const char *section;
    const char *name;
    // Compared as text in values(), so a new kind in the table needs a branch there.
    const char *kind;
    // The meaning follows the kind: a range for WHOLE, DECIMAL and ADDRESS, the two choices for
    // EITHER, the temperature range for CURVE. For NAME, hi is one more than the longest name.
    double lo, hi;
    // Null when the row has none. For WORDS it is the whole list, separated by single blanks; for
    // WHOLE, TIME and NAME it is a word accepted besides the normal values.
    const char *word;
    const char *default_text;
    // Must stay on one line: conf() puts a "#" only before its start.
    const char *comment;
    const char *help;
};

// The # operator turns section, name and kind into strings just as the table spells them. The
// field and why arguments are dropped here, since no generated text uses them.
#define OFM_ROW(section, name, kind, lo, hi, word, field, default_text, why, comment, help)        \
    {#section, #name, #kind, lo, hi, word, default_text, comment, help},
// Rows of one section must stand together, because opens_section() looks only at the row before. A
// section that came back later would get a second heading.
const Row ROWS[] = {OFM_SETTINGS(OFM_ROW)};
#undef OFM_ROW

const char *const CONF_PATH = "packaging/oled-fan-monitor.conf";
const char *const MANUAL_PATH = "packaging/oled-fan-monitor.conf.5";
const char *const PACKAGED_SEED = "fuzz/corpus/fuzz_config/packaged";
const char *const EVERY_SEED = "fuzz/corpus/fuzz_config/every-setting";
const char *const README_PATH = "README.md";
// readme() finds a marker only when a newline follows it directly. Changing this text means
// changing the same line in README.md, or the next run stops.
const char *const TABLE_BEGIN =
    "<!-- settings: made by tools/settings from app/settings_table.h -->";
const char *const TABLE_END = "<!-- settings: end -->";

// Whether rows[i] is the first of its section.
bool opens_section(size_t i)
{
    // The test for 0 comes first so that ROWS[i - 1] is never read before the array. Making a
    // std::string compares the characters, not the pointers.
    return i == 0 || std::string(ROWS[i].section) != ROWS[i - 1].section;
}

std::string format(const char *f, auto... args)
{
    // Longer results are cut to 159 characters without notice. Argument types are deduced, so
    // callers cast to match the conversion, as with long for %ld.
    char buf[160];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// The values a row takes, as the manual page states them.
std::string values(const Row &r)
{
    // With the word "auto", a WHOLE row from 0 to 100 reads "auto, or 0 to 100"; without a word
    // the prefix is empty.
    std::string k = r.kind, w = r.word != nullptr ? std::string(r.word) + ", or " : "";
    if (k == "WHOLE")
        return w + format("%ld to %ld", long(r.lo), long(r.hi));
    if (k == "DECIMAL")
        return format("%g to %g", r.lo, r.hi);
    if (k == "ADDRESS")
        return format("0x%02lX to 0x%02lX", (unsigned long)r.lo, (unsigned long)r.hi);
    if (k == "EITHER")
        return format("%ld or %ld", long(r.lo), long(r.hi));
    if (k == "TIME")
        return w + "HH:MM (00:00 to 23:59)";
    // The opening duty takes one of the CURVE_MAX places, so a CURVE_MAX of 8 would give "up to 7"
    // steps.
    if (k == "CURVE")
        return format("a duty (0 to 100), then up to %zu TEMPERATURE:DUTY steps "
                      "(temperatures %g to %g)",
                      CURVE_MAX - 1, r.lo, r.hi);
    if (k == "NAMES")
        return format("up to %zu names of at most %zu characters, each may end in *",
                      NAME_PATTERNS_MAX, NAME_PATTERN_SIZE - 2);
    if (k == "WORDS" && r.word != nullptr) {
        std::string words = r.word, out;
        // Rewrites "a b c" as "a, b or c". Only the last word ends at the end of the string, which
        // puts at one past the size (6 against 5) and selects " or ". A trailing blank in the
        // table would defeat that test.
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos)
                end = words.size();
            std::string one = words.substr(at, end - at);
            at = end + 1;
            out += (out.empty() ? "" : at > words.size() ? " or " : ", ") + one;
        }
        return out;
    }
    if (k == "NAME")
        return w + format("a name of at most %ld bytes, without blanks or /", long(r.hi) - 1);
    // Also reached by a WORDS row without a word. Exiting here keeps a manual page with a gap from
    // being written.
    std::fprintf(stderr, "settingsgen: [%s] %s: no such kind %s\n", r.section, r.name, r.kind);
    std::exit(1);
}

// The packaged file: every setting at its default, commented out or not.
std::string conf(bool commented)
{
    std::string out =
        "# oled-fan-monitor's settings. Each line below is a setting at its default,\n"
        "# commented out: remove the \"#\" before a key and change its value to use\n"
        "# another. Check the file with `oled-fan-monitor --check-config`, then apply\n"
        "# it with `sudo systemctl restart oled-fan-monitor`. A setting that has a\n"
        "# fault keeps its default, and the monitor runs all the same.\n";
    for (size_t i = 0; i < std::size(ROWS); i++) {
        const Row &r = ROWS[i];
        if (opens_section(i))
            out += std::string("\n[") + r.section + "]\n";
        // The flag changes only the key lines, "#key = 5" against "key = 5". Section headings stay
        // active either way, so a key uncommented by hand already stands under its section.
        out += std::string("# ") + r.comment + "\n" + (commented ? "#" : "") + r.name + " = " +
               r.default_text + "\n";
    }
    return out;
}

std::string readme_table()
{
    std::string out = "| setting | default | what it does |\n|---|---|---|\n";
    for (const Row &r : ROWS)
        out += std::string("| `[") + r.section + "]` `" + r.name + "` | `" + r.default_text +
               "` | " + r.help + " |\n";
    return out;
}

// Roff from the help's Markdown: `code` in bold, a link as its text.
std::string roff(const std::string &md)
{
    std::string out;
    bool code = false;
    for (size_t i = 0; i < md.size(); i++) {
        char c = md[i];
        if (c == '`') {
            // Backticks carry no direction, so the flag tells an opening one from a closing one.
            out += code ? "\\fR" : "\\fB";
            code = !code;
        } else if (c == '[' && md.find("](", i) != std::string::npos) {
            // "[Fans](#fans)" becomes the quoted word Fans followed by "in the README". The link
            // text goes through roff() itself for escaping, and i is left on the ")" so that the
            // loop's own step passes it.
            size_t close = md.find("](", i);
            out += "\\(lq" + roff(md.substr(i + 1, close - i - 1)) + "\\(rq in the README";
            i = md.find(')', close);
        } else if (c == '\\') {
            // A bare backslash would start a roff escape.
            out += "\\e";
        } else if (c == '-') {
            // An escaped minus prints as the ASCII character, so options and keys can be copied
            // from the page.
            out += "\\-";
        } else if (md.compare(i, 2, "°") == 0) {
            out += "\\(de";
            // The degree sign is two bytes in UTF-8; this skips the second.
            i++;
        } else {
            out += c;
        }
    }
    return out;
}

std::string manual()
{
    std::string list;
    for (size_t i = 0; i < std::size(ROWS); i++)
        if (opens_section(i))
            list += (i == 0 ? "" : ", ") + std::string("\\fB[") + ROWS[i].section + "]\\fR";
    std::string out = ".TH OLED\\-FAN\\-MONITOR.CONF 5 \"\" \"oled-fan-monitor\" \"File Formats\"\n"
                      ".SH NAME\n"
                      "oled\\-fan\\-monitor.conf \\- settings of the OLED and fan monitor\n"
                      ".SH SYNOPSIS\n" +
                      std::string(CONFIG_PATH) +
                      "\n"
                      ".SH DESCRIPTION\n"
                      ".BR oled\\-fan\\-monitor (8)\n"
                      "reads this file once, when it starts; a change applies at the next start.\n"
                      "Without the file, or with it empty, every setting has its default.\n"
                      "The packaged file holds every setting at its default, commented out.\n"
                      ".SH SYNTAX\n"
                      "The file is lines of\n"
                      ".I key\n"
                      "=\n"
                      ".I value\n"
                      "under the sections " +
                      list +
                      ".\n"
                      "Blanks around the key and the value do not count.\n"
                      "A line that begins with \\fB#\\fR or \\fB;\\fR is a comment, and so is the "
                      "rest of a line from a blank followed by \\fB#\\fR.\n" +
                      format("A line holds at most %zu bytes, and the file at most %zu.\n",
                             CONFIG_LINE_MAX - 1, CONFIG_MAX_BYTES) +
                      ".SH SETTINGS\n";
    for (size_t i = 0; i < std::size(ROWS); i++) {
        const Row &r = ROWS[i];
        if (opens_section(i))
            out += std::string(".SS [") + r.section + "]\n";
        std::string help = r.help;
        // Help that opens with a backtick or a capital is left as it is.
        if (help[0] >= 'a' && help[0] <= 'z')
            help[0] = static_cast<char>(help[0] - 'a' + 'A');
        // A full stop is added after the help, so table text should not end with one. Default and
        // values pass through roff() too, which escapes a minus in a negative number.
        out += std::string(".TP\n.B ") + r.name + "\n" + roff(help) + ".\n.br\nDefault: \\fB" +
               roff(r.default_text) + "\\fR. Values: " + roff(values(r)) + ".\n";
    }
    out += ".SH FAULTS\n"
           "A fault never stops the program: it starts, and drives the fan, all the same.\n"
           "Each fault is one line on standard error, naming the file, the line and what is\n"
           "wrong; the setting it was in keeps its default, which the line names, and every\n"
           "other setting of the file applies.\n"
           ".PP\n"
           "A fault is: an unknown section or key, a value the setting does not take, a key\n"
           "given twice (then neither value is used), \\fBoff_from\\fR without "
           "\\fBoff_to\\fR or the reverse, or the two at the same time, a line that is too\n"
           "long or holds a control character.\n"
           "A file that cannot be read as text (a directory, a FIFO or a device in its\n"
           "place, one that cannot be opened, one too large, or one holding a NUL byte)\n"
           "gives one line, and the program runs on the defaults entirely.\n"
           ".PP\n"
           "\\fBoled\\-fan\\-monitor \\-\\-check\\-config\\fR [\\fIFILE\\fR] prints the faults "
           "and exits with status 1, or exits with status 0 when there is none.\n"
           ".SH FILES\n"
           ".TP\n" +
           std::string(CONFIG_PATH) +
           "\n"
           "The settings.\n"
           ".SH SEE ALSO\n"
           ".BR oled\\-fan\\-monitor (8)\n";
    return out;
}

bool read_file(const std::filesystem::path &p, std::string *out)
{
    std::ifstream f(p, std::ios::binary);
    // An empty file still counts as read; readme() then rejects it for its missing markers.
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

bool write_file(const std::filesystem::path &p, const std::string &text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
    // Closing flushes the buffer, so the one test below covers opening, writing and a disk that
    // fills at the end.
    f.close();
    if (!f) {
        std::fprintf(stderr, "settingsgen: cannot write %s\n", p.c_str());
        return false;
    }
    return true;
}

// The README with the lines between the markers made again.
bool readme(const std::string &in, std::string *out)
{
    size_t b = in.find(std::string(TABLE_BEGIN) + "\n");
    size_t e = in.find(std::string(TABLE_END) + "\n");
    if (b == std::string::npos || e == std::string::npos || e < b) {
        std::fprintf(stderr, "settingsgen: README.md lacks the lines %s and %s\n", TABLE_BEGIN,
                     TABLE_END);
        return false;
    }
    // Moves past the begin marker and its newline, while e stays at the start of the end marker.
    // Both markers therefore survive, and a second run finds them again.
    b += std::string(TABLE_BEGIN).size() + 1;
    *out = in.substr(0, b) + readme_table() + in.substr(e);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::filesystem::path out_dir, root = ".";
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "-o") {
        out_dir = argv[i + 1];
        i += 2;
    }
    if (i < argc)
        root = argv[i++];
    // Refuses leftover arguments, and an output directory equal to ROOT, which -o promises only to
    // read.
    if (i < argc || (!out_dir.empty() && out_dir == root)) {
        std::fprintf(stderr, "usage: settingsgen [-o DIR] [ROOT]\n");
        return 2;
    }
    if (out_dir.empty())
        out_dir = root;
    std::string old_readme, new_readme;
    if (!read_file(root / README_PATH, &old_readme)) {
        std::fprintf(stderr, "settingsgen: cannot read %s\n", (root / README_PATH).c_str());
        return 1;
    }
    if (!readme(old_readme, &new_readme))
        return 1;
    // The chain stops at the first failure and leaves the files already written in place. The
    // README comes last.
    bool ok = write_file(out_dir / CONF_PATH, conf(true)) &&
              write_file(out_dir / PACKAGED_SEED, conf(true)) &&
              write_file(out_dir / EVERY_SEED, conf(false)) &&
              write_file(out_dir / MANUAL_PATH, manual()) &&
              write_file(out_dir / README_PATH, new_readme);
    return ok ? 0 : 1;
}
