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

// Whether standard output is a terminal the program shares with the shell
// and cannot reopen: its flags are then the shell's, made non-blocking only
// for the moment of each write and put back before anything else runs, so
// that the shell never finds its terminal non-blocking, also after a Ctrl-Z
// or when the program ends. Signals wait meanwhile.
static bool shared_terminal = false;

static ssize_t write_now(const char *buf, size_t n)
{
    if (!shared_terminal)
        return write(STDOUT_FILENO, buf, n);
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &was);
    ssize_t done = -1;
    int shell_flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (shell_flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, shell_flags | O_NONBLOCK) == 0) {
        done = write(STDOUT_FILENO, buf, n);
        fcntl(STDOUT_FILENO, F_SETFL, shell_flags);
    }
    sigprocmask(SIG_SETMASK, &was, nullptr);
    return done;
}

// What a terminal took of a line only in part (it takes what room it has,
// which may end inside a line): it goes first at the next write, so that
// the line is finished rather than run into the next.
static char unsent[BUFSIZ];
static size_t unsent_size = 0;

static bool send_unsent(void)
{
    ssize_t done = unsent_size > 0 ? write_now(unsent, unsent_size) : 0;
    if (done > 0) {
        unsent_size -= size_t(done);
        memmove(unsent, unsent + done, unsent_size);
    }
    return unsent_size == 0;
}

static void send_unsent_at_exit(void)
{
    send_unsent();
}

// A terminal's writes: lines it cannot take now are dropped whole (counted
// as written, so that nothing of them stays buffered), and a line it took
// in part is finished before any other.
static ssize_t write_whole_lines(void *, const char *buf, size_t n)
{
    if (!send_unsent())
        return ssize_t(n);
    ssize_t done = write_now(buf, n);
    if (done <= 0 || size_t(done) == n)
        return ssize_t(n);
    size_t rest = n - size_t(done);
    // Longer than any line the program prints; should one be, it is cut
    // and ended, so that the next still starts a line of its own.
    if (rest > sizeof unsent) {
        rest = sizeof unsent;
        memcpy(unsent, buf + done, rest - 1);
        unsent[rest - 1] = '\n';
    } else {
        memcpy(unsent, buf + done, rest);
    }
    unsent_size = rest;
    return ssize_t(n);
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
// A terminal is written through write_whole_lines, also one the program
// may not open (another user's, under su or runuser), which keeps the
// shell's flags.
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
    shared_terminal = fd < 0;
    static const cookie_io_functions_t io = {nullptr, write_whole_lines, nullptr, nullptr};
    FILE *terminal = fopencookie(nullptr, "w", io);
    if (terminal == nullptr)
        return;
    stdout = terminal;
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
