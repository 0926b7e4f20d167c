// Small reads and writes of the kernel's sysfs files, into fixed buffers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The file's bytes, up to size - 1 and zero-terminated; the count, or
// -errno. Non-blocking, so that a FIFO in its place is not waited on.
ssize_t sysfs_read(const char *path, char *buf, size_t size);
// A decimal number at the start of the file (blanks and a line feed may
// follow); -errno when there is none.
int64_t sysfs_read_number(const char *path);
// The text written whole in one write, as sysfs takes a value: 0 or -errno.
int32_t sysfs_write(const char *path, const char *text);
