// Shared by the fuzz targets: a failed check prints why and aborts, which
// libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond);             \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fprintf(stderr, "\n");                                                                 \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

// The program's console, kept in memory: printing every run to the real
// standard output would cost most of the fuzzing time.
inline std::string fuzz_console;

inline int fuzz_printf(const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FUZZ_CHECK(n >= 0 && size_t(n) < sizeof line, "console line too long: %d", n);
    fuzz_console += line;
    return n;
}
