// PNG files for the panel pictures and the golden-image tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // row-major, 3 bytes a pixel
};

// Writes an 8-bit RGB PNG. The file appears complete or not at all: it is
// written beside the target and renamed over it, so a reader never sees half
// a picture. Throws std::runtime_error on failure.
void write_png(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb);
inline void write_png(const std::string &path, const Image &image)
{
    write_png(path, image.width, image.height, image.rgb);
}

// Decodes any PNG to 8-bit RGB (alpha composed onto black). Throws
// std::runtime_error when the file is missing or not a PNG.
Image read_png(const std::string &path);

// Replaces path's contents atomically, as write_png does. Throws
// std::runtime_error on failure.
void write_file_atomic(const std::string &path, const std::string &contents);

}  // namespace sim
