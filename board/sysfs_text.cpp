/*
 * Moves short texts between caller buffers and kernel attribute files, opening and closing the
 * file on each call. Errors share the signed result with counts and values, so callers tell them
 * apart by the sign.
 */
#include "sysfs_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The failed call's errno, negated: always below 0.
static int32_t failure(int err)
{
    return err > 0 ? -err : -EIO;
}

ssize_t sysfs_read(const char *path, char *buf, size_t size)
{
    buf[0] = '\0';
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    ssize_t n = read(fd, buf, size - 1);
    // close may overwrite errno, so it is saved first.
    int err = errno;
    close(fd);
    if (n < 0)
        return failure(err);
    buf[n] = '\0';
    return n;
}

int64_t sysfs_read_number(const char *path)
{
    char buf[32];
    ssize_t n = sysfs_read(path, buf, sizeof buf);
    if (n < 0)
        return n;
    int64_t value = 0;
    size_t i = 0;
    // The bound stops the loop before value can overflow; a digit left over then fails the check
    // below, as the letters in 12ab do.
    for (; buf[i] >= '0' && buf[i] <= '9' && value < INT64_MAX / 10 - 9; i++)
        value = value * 10 + (buf[i] - '0');
    if (i == 0 || (buf[i] != '\0' && buf[i] != '\n' && buf[i] != ' '))
        return -EINVAL;
    return value;
}

int32_t sysfs_write(const char *path, const char *text)
{
    // Truncated as a shell's "echo > file" is: sysfs ignores it.
    int fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    size_t n = strlen(text);
    ssize_t done = write(fd, text, n);
    int err = errno;
    close(fd);
    if (done < 0)
        return failure(err);
    // A short write would leave only part of the value, so it counts as a failure.
    return static_cast<size_t>(done) == n ? 0 : -EIO;
}
