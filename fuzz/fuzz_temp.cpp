// Get_cpu_temp on any thermal file contents. The input is the file's bytes;
// the read hands over at most what was asked for, as a regular file does.
//
// Checks: the text is zero-terminated, at most 11 characters, and is "%.2lf"
// of the returned value; the console line says the same; the value is one a
// signed 32-bit millidegree count / 1000 gives (100.0 when nothing was
// read or the text holds no number), and for counts within 32 bits it is exactly that count / 1000.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board_io.h"
#include "fuzz_common.h"
#include "oled_087.h"

namespace {

const uint8_t *file_data;
size_t file_size;
int opens, closes;
const int kFd = 97;

int fake_open(const char *path, int flags)
{
    FUZZ_CHECK(strcmp(path, "/sys/class/thermal/thermal_zone0/temp") == 0, "opened %s", path);
    FUZZ_CHECK((flags & O_ACCMODE) == O_RDONLY, "flags %#x", flags);
    opens++;
    return kFd;
}

ssize_t fake_read(int fd, void *buf, size_t count)
{
    FUZZ_CHECK(fd == kFd, "read on %d", fd);
    FUZZ_CHECK(count <= 20, "asked for %zu bytes", count);
    size_t n = file_size < count ? file_size : count;
    memcpy(buf, file_data, n);
    return ssize_t(n);
}

int fake_close(int fd)
{
    FUZZ_CHECK(fd == kFd, "closed %d", fd);
    closes++;
    return 0;
}

}  // namespace

// The program's own source, with its file access and console redirected
// here and its entry point renamed out of libFuzzer's way.
#define main ofm_program_main
#define open(...) fake_open(__VA_ARGS__)
#define read(...) fake_read(__VA_ARGS__)
#define close(...) fake_close(__VA_ARGS__)
#define printf(...) fuzz_printf(__VA_ARGS__)
#include "../app/main.cpp"
#undef printf
#undef close
#undef read
#undef open
#undef main

namespace {

// Whether some signed 32-bit count k gives v as (float)(k / 1000.0). Floats
// that large are 0.25 apart, so k lies within 1000 * 0.125 of v * 1000.
bool from_a_32_bit_count(float v)
{
    if (!std::isfinite(v))
        return false;
    double centre = std::round(double(v) * 1000.0);
    if (centre < double(INT32_MIN) - 200 || centre > double(INT32_MAX) + 200)
        return false;
    int64_t k0 = int64_t(centre);
    for (int64_t k = k0 - 200; k <= k0 + 200; k++)
        if (k >= INT32_MIN && k <= INT32_MAX && float(double(k) / 1000.0) == v)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file_data = data;
    file_size = size;
    opens = closes = 0;
    fuzz_console.clear();
    // Exactly the program's 20 bytes, so a write past them is caught.
    char *text = new char[20];
    memset(text, 'X', 20);

    float v = Get_cpu_temp(text);

    FUZZ_CHECK(opens == 1 && closes == 1, "opened %d, closed %d times", opens, closes);
    const void *end = memchr(text, '\0', 20);
    FUZZ_CHECK(end != nullptr, "text not terminated within 20 bytes");
    size_t len = size_t(static_cast<const char *>(end) - text);
    FUZZ_CHECK(len <= 11, "text '%s' is %zu characters", text, len);
    char expected[64];
    snprintf(expected, sizeof expected, "%.2lf", double(v));
    FUZZ_CHECK(strcmp(text, expected) == 0, "text '%s' for value %s", text, expected);
    FUZZ_CHECK(fuzz_console == "temp:" + std::string(text) + "\n", "console '%s'",
               fuzz_console.c_str());

    if (size == 0) {
        FUZZ_CHECK(v == 100.0f, "nothing read gave %s", expected);
    } else {
        FUZZ_CHECK(from_a_32_bit_count(v), "value %.9g is no 32-bit count / 1000", double(v));
        // strtoll knows the same syntax: blanks, one sign, decimal digits.
        std::string bytes(reinterpret_cast<const char *>(data), size < 20 ? size : 20);
        errno = 0;
        char *end = nullptr;
        long long count = strtoll(bytes.c_str(), &end, 10);
        if (end == bytes.c_str()) {
            FUZZ_CHECK(v == 100.0f, "text without digits gave %s", expected);
        } else if (errno == 0 && count >= INT32_MIN && count <= INT32_MAX) {
            float want = float(double(count) / 1000.0);
            FUZZ_CHECK(v == want, "count %lld gave %.9g, not %.9g", count, double(v), double(want));
        }
    }
    delete[] text;
    return 0;
}
