/*
 * Holds a rendered picture to a PNG on disk, or rewrites that PNG when the environment asks for
 * it. The two public functions only choose the file and a base name for the output pictures;
 * expect_matches_file does the rest, checking existence, then size, then pixels, and stopping at
 * the first check that fails.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace golden {
namespace {

// Actual pixels dimmed where they agree, red where only the actual picture
// is lit, green where only the golden one is.
sim::Image difference(const sim::Image &actual, const sim::Image &golden, long *count)
{
    sim::Image d = actual;
    *count = 0;
    // Steps by whole pixels of three bytes and reads both pictures at the same offset, so the
    // caller must have found their sizes equal.
    for (size_t i = 0; i < d.rgb.size(); i += 3) {
        bool a = actual.rgb[i] | actual.rgb[i + 1] | actual.rgb[i + 2];
        bool g = golden.rgb[i] | golden.rgb[i + 1] | golden.rgb[i + 2];
        bool same_px = memcmp(&actual.rgb[i], &golden.rgb[i], 3) == 0;
        uint8_t px[3] = {0, 0, 0};
        if (same_px) {
            // Quartered, so a full 255 becomes 63 and stays visible behind the marks.
            for (int k = 0; k < 3; k++)
                px[k] = uint8_t(actual.rgb[i + k] / 4);
        } else {
            ++*count;
            if (a && !g)
                px[0] = 0xFF;
            else if (g && !a)
                px[1] = 0xFF;
            else
                px[0] = px[1] = 0xFF;  // both lit, other colours
        }
        memcpy(&d.rgb[i], px, 3);
    }
    return d;
}

void expect_matches_file(const sim::Image &actual, const fs::path &golden, const std::string &name)
{
    const char *update = getenv("OFM_UPDATE_GOLDEN");
    // Unset, empty and "0" all mean compare; any other value rewrites the file and checks nothing.
    if (update && *update && strcmp(update, "0") != 0) {
        fs::create_directories(golden.parent_path());
        sim::write_png(golden.string(), actual);
        std::cout << "wrote " << golden << "\n";
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; OFM_UPDATE_GOLDEN=1 writes it";
    sim::Image want = sim::read_png(golden.string());

    fs::path out = fs::current_path();
    fs::path actual_out = out / (name + ".actual.png");
    fs::path diff_out = out / (name + ".diff.png");
    // A size mismatch must return here, before difference() indexes both pictures alike.
    if (want.width != actual.width || want.height != actual.height) {
        sim::write_png(actual_out.string(), actual);
        FAIL() << "golden " << golden << " is " << want.width << " x " << want.height
               << ", the picture " << actual.width << " x " << actual.height << "; actual in "
               << actual_out;
    }
    long wrong = 0;
    sim::Image diff = difference(actual, want, &wrong);
    if (wrong) {
        sim::write_png(actual_out.string(), actual);
        sim::write_png(diff_out.string(), diff);
        ADD_FAILURE() << wrong << " image pixels differ from " << golden << "; actual picture "
                      << actual_out << ", difference " << diff_out
                      << " (red: only actual lit, green: only golden lit)";
    } else {
        // A match clears pictures left by an earlier failure; the error code keeps a failed
        // removal from throwing.
        std::error_code ec;
        fs::remove(actual_out, ec);
        fs::remove(diff_out, ec);
    }
}

}  // namespace

void expect_matches(const sim::Image &actual, const std::string &name)
{
    expect_matches_file(actual, fs::path(OFM_GOLDEN_DIR) / (name + ".png"), name);
}

void expect_doc_matches(const sim::Image &actual, const std::string &file)
{
    const fs::path path = fs::path(OFM_DOCS_DIR) / file;
    // The prefix keeps these output files apart from those of a golden picture with the same stem.
    expect_matches_file(actual, path, "docs-" + path.stem().string());
}

}  // namespace golden
