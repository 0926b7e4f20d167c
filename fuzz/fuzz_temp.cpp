// The temperature from any bytes the thermal file could give. The input is
// the bytes read.
//
// Checks: the text is zero-terminated, at most 11 characters, and is "%.2lf"
// of the returned value; the value is one a signed 32-bit millidegree count
// / 1000 gives (100.0 when nothing was read or the text holds no number),
// and for counts within 32 bits it is exactly that count / 1000.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "readings.h"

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
    // Exactly the bytes given and exactly the program's buffer, so that a
    // read or a write past either is caught.
    char *bytes = new char[size];
    memcpy(bytes, data, size);
    char *text = new char[TEXT_BUFFER_SIZE];
    memset(text, 'X', TEXT_BUFFER_SIZE);

    float v = temp_from_reading(bytes, size, text);

    const void *end = memchr(text, '\0', TEXT_BUFFER_SIZE);
    FUZZ_CHECK(end != nullptr, "text not terminated within %zu bytes", TEXT_BUFFER_SIZE);
    size_t len = size_t(static_cast<const char *>(end) - text);
    FUZZ_CHECK(len <= 11, "text '%s' is %zu characters", text, len);
    char expected[64];
    snprintf(expected, sizeof expected, "%.2lf", double(v));
    FUZZ_CHECK(strcmp(text, expected) == 0, "text '%s' for value %s", text, expected);

    if (size == 0) {
        FUZZ_CHECK(v == 100.0f, "nothing read gave %s", expected);
    } else {
        FUZZ_CHECK(from_a_32_bit_count(v), "value %.9g is no 32-bit count / 1000", double(v));
        // strtoll knows the same syntax: blanks, one sign, decimal digits.
        std::string terminated(reinterpret_cast<const char *>(data), size);
        errno = 0;
        char *stop = nullptr;
        long long count = strtoll(terminated.c_str(), &stop, 10);
        if (stop == terminated.c_str()) {
            FUZZ_CHECK(v == 100.0f, "text without digits gave %s", expected);
        } else if (errno == 0 && count >= INT32_MIN && count <= INT32_MAX) {
            float want = float(double(count) / 1000.0);
            FUZZ_CHECK(v == want, "count %lld gave %.9g, not %.9g", count, double(v), double(want));
        }
    }
    delete[] bytes;
    delete[] text;
    return 0;
}
