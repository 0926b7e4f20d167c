/*
 * Reads and writes PNG files through libpng's simplified API and replaces whole files atomically.
 * Both writers hand a callback to replace_with, which owns the temporary file, its renaming and
 * its removal on an error; the callback just fills the stream and reports success. Failures end in
 * fail, which throws with the path and, where given, the system's error text.
 */
#include "png_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace sim {
namespace {

[[noreturn]] void fail(const std::string &what, const std::string &path, int err = 0)
{
    std::string msg = what + " " + path;
    if (err)
        msg += std::string(": ") + strerror(err);
    throw std::runtime_error(msg);
}

// A temporary file in path's directory (rename only replaces atomically
// within one file system), filled by fill and then renamed over path.
void replace_with(const std::string &path, const std::function<bool(FILE *)> &fill)
{
    // mkostemp overwrites the X's in this string, so tmp afterwards holds the real name for rename
    // and unlink.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        fail("cannot create a file beside", path, errno);
    fchmod(fd, 0644);  // mkstemp's 0600 would hide the picture from other users
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        // Saved first, since close and unlink may change errno. The descriptor is closed by hand
        // here; once fdopen succeeds, fclose does it.
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        fail("cannot write", tmp, err);
    }
    bool ok = fill(f);
    // The calls stand left of && so that they run even after a failed fill: the stream must be
    // closed in any case, and before the rename, so that buffered bytes are in the file when it
    // appears.
    ok = fflush(f) == 0 && ok;
    int err = errno;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return;
    // ok still true means that rename was the step that failed, so its errno is the one to report.
    if (ok)
        err = errno;
    unlink(tmp.c_str());
    fail("cannot write", path, err);
}

}  // namespace

void write_png(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb)
{
    // libpng gets a bare pointer and trusts the dimensions, so the size must match exactly: 512 x
    // 128 needs 196608 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
        throw std::runtime_error("write_png: " + std::to_string(rgb.size()) +
                                 " bytes do not make a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " RGB picture");
    replace_with(path, [&](FILE *f) {
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGB;
        // The zeros mean no conversion to 8 bits and rows packed without padding.
        int ok = png_image_write_to_stdio(&image, f, 0, rgb.data(), 0, nullptr);
        png_image_free(&image);
        return ok != 0;
    });
}

Image read_png(const std::string &path)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        fail("cannot read PNG", path + " (" + image.message + ")");
    // Must follow begin_read, which stores the file's own format here, and precede PNG_IMAGE_SIZE,
    // which computes the buffer from it.
    image.format = PNG_FORMAT_RGB;
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&image, &black, out.rgb.data(), 0, nullptr)) {
        std::string msg = image.message;
        png_image_free(&image);
        fail("cannot decode PNG", path + " (" + msg + ")");
    }
    return out;
}

void write_file_atomic(const std::string &path, const std::string &contents)
{
    replace_with(path, [&](FILE *f) {
        // Empty contents succeed too, as 0 equals 0, and leave an empty file.
        return fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    });
}

}  // namespace sim
