// The process as the monitor needs it around the cycle: the standard
// descriptors held, the stop signals caught, and a console that never
// stops the cycle.
#include "process.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set by a stop signal (catch_stop_signals); the cycle under way is
// finished first.
volatile sig_atomic_t stop_requested = 0;

volatile sig_atomic_t reload_requested = 0;

static void request_reload(int)
{
    reload_requested = 1;
}

static void request_stop(int)
{
    stop_requested = 1;
}

// Descriptors 0 to 2 closed at start would be taken by the first files
// opened (the I2C device among them), and console lines would go there.
void hold_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one.
        if (open("/dev/null", O_RDWR) < 0)
            break;
    }
}

// A write to a terminal the program shares with the shell and cannot
// reopen: non-blocking for that moment only, its flags put back before
// anything else runs, so that the shell never finds its terminal
// non-blocking, also after a Ctrl-Z or when the program ends. Signals wait
// meanwhile. A write the terminal cannot take at once counts as refused.
static ssize_t write_without_waiting(int fd, const char *buf, size_t n)
{
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &was);
    ssize_t done = -1;
    int shell_flags = fcntl(fd, F_GETFL);
    if (shell_flags >= 0 && fcntl(fd, F_SETFL, shell_flags | O_NONBLOCK) == 0) {
        done = write(fd, buf, n);
        fcntl(fd, F_SETFL, shell_flags);
    }
    sigprocmask(SIG_SETMASK, &was, nullptr);
    return done;
}

// A standard stream as the program writes it: its descriptor, whether it
// is a terminal shared with the shell, whether it is a terminal at all (a
// line it took in part is then finished rather than cut), and the start of
// a character that the end of a write cut, held for the next.
struct TextStream {
    int fd;
    bool shared_terminal;
    bool finishes_lines;
    unsigned char held[3];
    size_t held_len;
};
static TextStream out_text = {STDOUT_FILENO, false, false, {}, 0};
static TextStream err_text = {STDERR_FILENO, false, false, {}, 0};
static FILE *out_stream = nullptr;

// The length of the UTF-8 character at p: 0 where it is not one, -1 where
// the n bytes there are only its start.
static int utf8_length(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        lo = c == 0xe0 ? 0xa0 : lo;  // no overlong form
        hi = c == 0xed ? 0x9f : hi;  // no surrogate
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        lo = c == 0xf0 ? 0x90 : lo;
        hi = c == 0xf4 ? 0x8f : hi;  // none above U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        if (size_t(i) >= n)
            return -1;
        if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xbf))
            return 0;
    }
    return len;
}

// Makes text of what the journal would keep as a blob: each byte that is
// not part of a UTF-8 character, and each control character but the tab,
// the line feed and the carriage return, becomes '?', byte for byte, so
// that the length stays. Returns how many bytes at the end are only the
// start of a character.
static size_t as_text(char *text, size_t len)
{
    unsigned char *p = reinterpret_cast<unsigned char *>(text);
    size_t i = 0;
    while (i < len) {
        // Printable ASCII, nearly every byte, at the cost of one compare.
        if (p[i] >= 0x20 && p[i] < 0x7f) {
            i++;
            continue;
        }
        int n = utf8_length(p + i, len - i);
        if (n < 0)
            return len - i;
        bool control =
            n == 1 ? (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') || p[i] == 0x7f
                   : n == 2 && p[i] == 0xc2 && p[i + 1] < 0xa0;
        if (n == 0 || control) {
            size_t bad = n == 0 ? 1 : size_t(n);
            memset(p + i, '?', bad);
            i += bad;
            continue;
        }
        i += size_t(n);
    }
    return 0;
}

// As much of buf as the descriptor takes before it refuses.
[[gnu::always_inline]] static inline size_t write_all(const TextStream *s, const char *buf,
                                                      size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = s->shared_terminal ? write_without_waiting(s->fd, buf + done, n - done)
                                       : write(s->fd, buf + done, n - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    return done;
}

// Whether every byte is printable ASCII, a line feed or a carriage return,
// as in nearly every line: eight bytes at a time, each byte's verdict in its
// high bit, so that the check costs the cycle little. Anything else (a tab
// too) takes the full check.
[[gnu::always_inline]] static inline uint64_t bytes_equal(uint64_t x, unsigned char c)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    uint64_t y = x ^ (0x0101010101010101u * c);
    return ~(((y & low7) + low7) | y);
}

[[gnu::always_inline]] static inline bool plain_word(uint64_t x)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fu, highs = 0x8080808080808080u;
    uint64_t from_del = ((x & low7) + 0x0101010101010101u) | x;
    uint64_t below_space = ~(((x & low7) + 0x6060606060606060u) | x);
    uint64_t kept = bytes_equal(x, '\n') | bytes_equal(x, '\r');
    return ((from_del | (below_space & ~kept)) & highs) == 0;
}

static bool plain_ascii(const char *buf, size_t n)
{
    uint64_t x;
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 < n; i += 8) {
            memcpy(&x, buf + i, 8);
            if (!plain_word(x))
                return false;
        }
        // The last eight bytes, which may overlap those checked.
        memcpy(&x, buf + n - 8, 8);
        return plain_word(x);
    }
    if (n >= 4) {
        // Its first four bytes and its last four, which may overlap.
        uint32_t first, last;
        memcpy(&first, buf, 4);
        memcpy(&last, buf + n - 4, 4);
        return plain_word(first | uint64_t(last) << 32);
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if ((c < 0x20 || c >= 0x7f) && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

// What a terminal took of a line only in part (it takes what room it has,
// which may end inside a line), as text: it goes first at the next write,
// so that the line is finished rather than run into the next.
static char unsent[BUFSIZ];
static size_t unsent_size = 0;

static bool send_unsent(const TextStream *s)
{
    size_t done = write_all(s, unsent, unsent_size);
    unsent_size -= done;
    memmove(unsent, unsent + done, unsent_size);
    return unsent_size == 0;
}

static void send_unsent_at_exit(void)
{
    send_unsent(&out_text);
}

// Keeps the end of a line the terminal took in part: what was made text of
// it and not sent, then the rest of the write. Longer than any line the
// program prints; should one be, it is cut and ended, so that the next
// still starts a line of its own.
static void keep_unsent(TextStream *s, const char *text, size_t text_len, const char *rest,
                        size_t rest_len)
{
    size_t len = text_len + rest_len;
    if (len > sizeof unsent) {
        len = sizeof unsent;
        rest_len = len - text_len;
    }
    memcpy(unsent, text, text_len);
    memcpy(unsent + text_len, rest, rest_len);
    if (len < text_len + rest_len)
        unsent[len - 1] = '\n';
    // Text stays text; what follows is made text here.
    size_t cut = as_text(unsent, len);
    memcpy(s->held, unsent + len - cut, cut);
    s->held_len = cut;
    unsent_size = len - cut;
}

// A write that plain_ascii did not pass: made text slice by slice, in a
// buffer on the stack.
[[gnu::noinline]] static ssize_t write_as_text(TextStream *s, const char *buf, size_t n)
{
    size_t taken = 0;
    while (taken < n) {
        char text[1024];
        const size_t before = s->held_len;
        memcpy(text, s->held, before);
        size_t part = n - taken < sizeof text - before ? n - taken : sizeof text - before;
        memcpy(text + before, buf + taken, part);
        size_t len = before + part;
        size_t cut = as_text(text, len);
        memcpy(s->held, text + len - cut, cut);
        s->held_len = cut;
        size_t wrote = write_all(s, text, len - cut);
        if (wrote < len - cut) {
            s->held_len = 0;
            if (s->finishes_lines && (taken > 0 || wrote > 0)) {
                keep_unsent(s, text + wrote, len - wrote, buf + taken + part, n - taken - part);
                return ssize_t(n);
            }
            return ssize_t(taken + (wrote > before ? wrote - before : 0));
        }
        taken += part;
    }
    return ssize_t(n);
}

// Every line of the program goes out through here as text. A write that is
// refused returns less than it was given, so that the line is dropped whole
// (drop_refused_lines); on a terminal, lines are dropped whole while a line
// it took in part waits, and such a line is finished before any other.
static ssize_t write_text(void *cookie, const char *buf, size_t n)
{
    TextStream *s = static_cast<TextStream *>(cookie);
    if (s->finishes_lines && unsent_size > 0 && !send_unsent(s))
        return ssize_t(n);
    if (s->held_len != 0 || !plain_ascii(buf, n))
        return write_as_text(s, buf, n);
    // Plain text goes out as it is, without a copy, nearly always whole by
    // its one write (write_all's loop only for the rest, kept off this path).
    ssize_t once = s->shared_terminal ? -1 : write(s->fd, buf, n);
    if (once == ssize_t(n))
        return once;
    size_t first = once > 0 ? size_t(once) : 0;
    size_t wrote = first + write_all(s, buf + first, n - first);
    if (wrote < n && s->finishes_lines && wrote > 0) {
        keep_unsent(s, buf + wrote, n - wrote, buf + n, 0);
        return ssize_t(n);
    }
    return ssize_t(wrote);
}

static FILE *text_stream(TextStream *s)
{
    static const cookie_io_functions_t io = {nullptr, write_text, nullptr, nullptr};
    return fopencookie(s, "w", io);
}

// Standard output and error as text, buffered as the C library buffers
// them: output by lines on a terminal, else in blocks; error not at all.
void console_as_text(void)
{
    if (FILE *out = text_stream(&out_text)) {
        if (isatty(STDOUT_FILENO))
            setvbuf(out, nullptr, _IOLBF, BUFSIZ);
        out_stream = out;
        stdout = out;
    }
    if (FILE *err = text_stream(&err_text)) {
        setvbuf(err, nullptr, _IONBF, 0);
        stderr = err;
    }
}

// A console that is not read (a pager left on one page, a stopped terminal,
// a full pipe, a stalled journal) must not stop the cycle: writes to it are
// made non-blocking, and a line it cannot take now is dropped whole. A pipe
// or terminal is reopened as a description of the program's own, so that
// the shell's terminal and other writers of the pipe stay as they are; a
// socket cannot be opened twice, and the one a service manager hands over
// (the journal's stream) is the service's alone. Lines of a few dozen bytes
// go into a pipe or a socket whole or not at all. Files and /dev/null never
// hold a write back and stay as they are.
//
// A terminal is written so that no line is cut (write_text), also one the
// program may not open (another user's, under su or runuser), which is
// written through write_without_waiting to keep the shell's flags.
void console_never_blocks(void)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags >= 0)
            fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !isatty(STDOUT_FILENO))
        return;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    // A pipe whose reader has gone cannot be reopened; its writes fail at
    // once anyway.
    if (!isatty(STDOUT_FILENO))
        return;
    out_text.shared_terminal = fd < 0;
    out_text.finishes_lines = true;
    if (out_stream == nullptr && (out_stream = text_stream(&out_text)) != nullptr)
        stdout = out_stream;
    // The end of a line the terminal took in part, if it takes it by then.
    atexit(send_unsent_at_exit);
}

// After a write the console refused, nothing of the line may stay in the
// buffer to be sent with the next one, and the error is forgotten.
void drop_refused_lines(void)
{
    if (!ferror(stdout))
        return;
    __fpurge(stdout);
    clearerr(stdout);
}

// SIG as a stop, unless it was ignored at start (SIGHUP under nohup, SIGINT
// and SIGQUIT for a script's background job): it stays ignored then.
static void stop_on(int sig, const struct sigaction *sa)
{
    struct sigaction was = {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
        sigaction(sig, sa, nullptr);
}

// Every signal whose default ends the program ends it as SIGTERM does, with
// the panel switched off, so that no stale reading stays lit. Left as they
// are: SIGPIPE (ignored: only the console went away), SIGXFSZ (ignored: a
// console file at its size limit refuses the line, and the fan goes on), and
// the faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGSYS, SIGTRAP), after which a handler that returns would run into the
// fault again.
void catch_stop_signals(bool hup_reloads)
{
    struct sigaction sa = {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    // Restarted, so that no console write is cut short by a stop.
    sa.sa_flags = SA_RESTART;
    // The service manager's stop, whatever the start left.
    sigaction(SIGTERM, &sa, nullptr);
    static const int stops[] = {SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGPWR,  SIGSTKFLT};
    for (int sig : stops)
        stop_on(sig, &sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        stop_on(sig, &sa);
    signal(SIGXFSZ, SIG_IGN);
    // Under the service manager there is no terminal to hang up: SIGHUP is
    // its reload (ExecReload=).
    if (hup_reloads) {
        struct sigaction reload = sa;
        reload.sa_handler = request_reload;
        stop_on(SIGHUP, &reload);
    }
}
