// oled-fan-monitor: once a second, read the CPU temperature and the IPv4
// addresses, show them on the OLED and set the fan's duty from the
// temperature.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main.h"

#include "board_io.h"
#include "bus_lock.h"
#include "config.h"
#include "notify.h"
#include "oled_087.h"
#include "oled_font.h"
#include "panel_care.h"

char temp_str[TEXT_BUFFER_SIZE];
char eth0_ip[TEXT_BUFFER_SIZE];
char wlan0_ip[TEXT_BUFFER_SIZE];

static const char TEMP_PATH[] = "/sys/class/thermal/thermal_zone0/temp";
// The configured bus's lock node, set once the configuration is read.
static char BUS_PATH[48];
static const size_t TEMP_WIDTH = 11;  // columns 40..127 at size 16
static const size_t IP_WIDTH = 15;    // columns 35..124 at size 12

// Shown and acted on when no reading came: the fan runs full rather than
// slow while the temperature is unknown.
static const float TEMP_UNKNOWN = 100.0f;

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal millidegrees in the n bytes at s: leading blanks, one sign,
// digits up to the first other byte; values beyond 32 bits saturate. False
// when no digit follows the blanks and sign: such text is no temperature.
static bool parse_millidegrees(const char *s, size_t n, int32_t *out)
{
    size_t i = 0;
    while (i < n && is_blank(s[i]))
        i++;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        i++;
    }
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    if (!(i < n && s[i] >= '0' && s[i] <= '9'))
        return false;
    int64_t value = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
        value = value * 10 + (s[i] - '0');
        if (value > limit)
            value = limit;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

// Whether the last reading held a temperature, for the status line.
static bool temp_known = false;

float temp_from_reading(const char *bytes, size_t n, char *temp)
{
    float value = TEMP_UNKNOWN;
    int32_t milli = 0;
    temp_known = parse_millidegrees(bytes, n, &milli);
    if (temp_known)
        value = static_cast<float>(milli / 1000.0);
    // At most 11 characters, so the text always fits and the console line
    // can carry it as it stands rather than format the value again.
    snprintf(temp, TEXT_BUFFER_SIZE, "%.2lf", static_cast<double>(value));
    return value;
}

float Get_cpu_temp(char *temp)
{
    char buf[TEMP_READ_MAX];
    // Non-blocking, so that a FIFO or any other file with nothing to give
    // reads as nothing rather than stopping the cycle.
    int fd = open(TEMP_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        printf("Failed to open temp path!\n");
    // Read even after a failed open: that read fails as well, and its line
    // is the second of the two by which a missing file is known.
    ssize_t n = read(fd, buf, TEMP_READ_MAX);
    if (n < 0)
        printf("Failed to read temp\n");
    if (fd >= 0)
        close(fd);
    float value = temp_from_reading(buf, n > 0 ? static_cast<size_t>(n) : 0, temp);
    printf("temp:%s\n", temp);
    return value;
}

void addresses_from_list(const struct ifaddrs *list, char *eth, char *wlan, FILE *console)
{
    // The list replaces what the last one said, so an address the machine
    // no longer has is not shown.
    eth[0] = '\0';
    wlan[0] = '\0';
    for (const struct ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        char ip[16];
        const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(p->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip) == nullptr)
            continue;
        const char *name = p->ifa_name;
        if (name_matches(&settings.interfaces.wired, name)) {
            fputs("eth0\n", console);
            memcpy(eth, ip, sizeof ip);
        }
        if (name_matches(&settings.interfaces.wireless, name)) {
            memcpy(wlan, ip, sizeof ip);
            fputs("wlan0\n", console);
        }
    }
}

void Get_IP(char *eth, char *wlan)
{
    struct ifaddrs *list = nullptr;
    // A failed query keeps the old addresses.
    if (getifaddrs(&list) != 0)
        return;
    addresses_from_list(list, eth, wlan, stdout);
    if (list != nullptr)
        freeifaddrs(list);
}

// Blank-padded to a fixed width, so that a shorter text paints over every
// column a longer one used before.
static void pad_to(char *out, const char *text, size_t width)
{
    size_t n = strnlen(text, width);
    memcpy(out, text, n);
    memset(out + n, ' ', width - n);
    out[width] = '\0';
}

uint32_t fan_duty(float t)
{
    return fan_curve_duty(&settings.fan, t);
}

// Each phase's finished picture and the texts it shows. Shift and rotation
// are applied as a frame is sent, never in gram, so a picture depends on its
// phase and texts alone: every step covers the same cells, and gram outside
// them stays blank.
struct phase_picture {
    bool valid;
    char temp[TEMP_WIDTH + 1];
    char ip[IP_WIDTH + 1];
    uint8_t gram[OLED_COLUMNS][OLED_PAGES];
};
static phase_picture pictures[2];

// Every cell of the text is drawn: a code that ends a text early or has no
// glyph leaves the cells as an earlier picture had them.
static bool draws_every_cell(const char *text, uint8_t size)
{
    const font_desc *font = font_for_size(size);
    if (!font)
        return false;
    for (const char *p = text; *p; p++) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c < 32 || c > 125 || c < font->first || c > font->last)
            return false;
    }
    return true;
}

// The address line's size-12 cells are 16 rows tall: from row 2 they reach
// row 17, over the top of the temperature line, and are drawn after it, so
// one is drawn again where a temperature cell under it was.
static const uint8_t TEMP_X = 40, TEMP_Y = 16, IP_X = 35, IP_Y = 2;

// Only the cells whose code differs from the picture's, and the address
// cells over a temperature cell drawn again.
static void redraw_changed(const char *temp, const char *ip, phase_picture *pic)
{
    unsigned tw = font_for_size(16)->width, iw = font_for_size(12)->width;
    bool ip_due[IP_WIDTH] = {};
    for (size_t i = 0; i < TEMP_WIDTH; i++) {
        if (temp[i] == pic->temp[i])
            continue;
        unsigned x = TEMP_X + i * tw;
        draw_char(static_cast<uint8_t>(x), TEMP_Y, static_cast<uint8_t>(temp[i]), 16, 1);
        pic->temp[i] = temp[i];
        for (size_t j = 0; j < IP_WIDTH; j++) {
            unsigned ix = IP_X + j * iw;
            ip_due[j] = ip_due[j] || (ix < x + tw && x < ix + iw);
        }
    }
    for (size_t j = 0; j < IP_WIDTH; j++) {
        if (ip[j] == pic->ip[j] && !ip_due[j])
            continue;
        draw_char(static_cast<uint8_t>(IP_X + j * iw), IP_Y, static_cast<uint8_t>(ip[j]), 12, 1);
        pic->ip[j] = ip[j];
    }
}

void screen_step(uint8_t *phase)
{
    char shown_temp[TEMP_WIDTH + 1];
    char shown_ip[IP_WIDTH + 1];
    panel_cycle(&settings.panel);
    pad_to(shown_temp, temp_str, TEMP_WIDTH);
    pad_to(shown_ip, *phase == 0 ? eth0_ip : wlan0_ip, IP_WIDTH);
    phase_picture &pic = pictures[*phase == 0 ? 0 : 1];
    bool same = pic.valid && std::memcmp(shown_temp, pic.temp, TEMP_WIDTH) == 0 &&
                std::memcmp(shown_ip, pic.ip, IP_WIDTH) == 0;
    // A text that leaves a cell undrawn shows what gram held before, which
    // no kept picture knows: both are dropped and the step drawn in full.
    bool every_cell = same || (draws_every_cell(shown_temp, 16) && draws_every_cell(shown_ip, 12));
    if (!every_cell)
        pictures[0].valid = pictures[1].valid = false;
    if (pic.valid) {
        std::memcpy(gram, pic.gram, sizeof gram);
        if (!same) {
            redraw_changed(shown_temp, shown_ip, &pic);
            std::memcpy(pic.gram, gram, sizeof gram);
        }
    } else {
        // The label only up to where the address begins: the address's
        // cells, drawn below over columns 35..124, cover the rest of its old
        // blanks.
        draw_string(0, 2, *phase == 0 ? "Eth0: " : "Wlan: ", 12, 1);
        draw_string(0, TEMP_Y, "Temp:", 16, 1);
        draw_string(TEMP_X, TEMP_Y, shown_temp, 16, 1);
        draw_string(IP_X, IP_Y, shown_ip, 12, 1);
        if (every_cell) {
            std::memcpy(pic.temp, shown_temp, sizeof pic.temp);
            std::memcpy(pic.ip, shown_ip, sizeof pic.ip);
            std::memcpy(pic.gram, gram, sizeof gram);
            pic.valid = true;
        }
    }
    Oled_refresh();
    *phase = *phase == 0 ? 1 : 0;
}

// The duty on the pin, which a kick may raise for a while, is the one shown.
void fan_step(uint32_t duty)
{
    duty = fan_output_duty(&settings.fan, duty);
    printf("speed:%u %%\n", static_cast<unsigned>(duty));
    LG_PWM(settings.fan.pin, settings.fan.frequency, static_cast<float>(duty));
}

// Whether the fan's chip was found, for the status line.
static bool fan_ok = true;

void start_up(bool panel)
{
    if (panel)
        panel_start(&settings.panel);

    Lgpio_use_chip(settings.fan.chip);
    fan_ok = Lgpio_export(settings.fan.pin) == 0;
    Lgpio_set_pinmode(settings.fan.pin, 1);
    LG_PWM(settings.fan.pin, 1000.0f, 0.0f);
}

// Set by a stop signal (catch_stop_signals); the cycle under way is
// finished first.
static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int)
{
    stop_requested = 1;
}

// Set by SIGHUP under the service manager; read at the next cycle's start.
static volatile sig_atomic_t reload_requested = 0;

static void request_reload(int)
{
    reload_requested = 1;
}

// Descriptors 0 to 2 closed at start would be taken by the first files
// opened (the I2C device among them), and console lines would go there.
static void hold_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one.
        if (open("/dev/null", O_RDWR) < 0)
            break;
    }
}

// Held for the whole process, and released by the kernel with it.
static int bus_lock = -1;

// One monitor at a time: two would interleave their frames on the bus, and
// the one that stops switches the panel off under the other. The lock is on
// the bus's device node, which needs no writable directory, opened for
// writing as lgpio opens it: a node the program could not drive holds no
// lock against one that can. Where it cannot be opened so, lgpio cannot
// open the bus either, so there is no panel to share: the program goes on
// without the lock (the fan's line is claimed only once by the kernel in
// any case).
//
// A monitor started by hand that finds the bus taken says so and ends. The
// service (its unit sets OFM_WAIT_FOR_BUS=1) drives the fan at once and
// leaves the panel dark while the bus is held or its node is missing, and
// starts the panel once it can take the bus (panel_when_free).
static enum panel_state take_the_bus(bool *refused)
{
    const char *wait = getenv("OFM_WAIT_FOR_BUS");
    bool waits = wait != nullptr && strcmp(wait, "1") == 0;
    *refused = false;
    bus_lock = open(BUS_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (bus_lock < 0)
        return errno == ENOENT && waits ? PANEL_MISSING : PANEL_LIT;
    if (flock(bus_lock, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return PANEL_LIT;
    if (!waits) {
        close(bus_lock);
        bus_lock = -1;
        *refused = true;
    }
    return PANEL_HELD;
}

// The process holding the bus's lock, from the kernel's list of locks;
// 0 when it cannot be told.
static long lock_holder(void)
{
    struct stat st;
    if (bus_lock < 0 || fstat(bus_lock, &st) != 0)
        return 0;
    char node[64];
    snprintf(node, sizeof node, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long>(st.st_ino));
    static char locks[16384];
    int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, locks, sizeof locks - 1);
    close(fd);
    if (n <= 0)
        return 0;
    locks[n] = '\0';
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:17 0 EOF"; a waiter's line has
    // "->" after its number.
    for (char *line = locks; line != nullptr && *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next != nullptr)
            *next++ = '\0';
        char *at = strstr(line, node);
        if (at != nullptr && strstr(line, "->") == nullptr && strstr(line, "FLOCK") != nullptr) {
            *at = '\0';
            char *pid = strrchr(line, ' ');
            if (pid != nullptr)
                return strtol(pid + 1, nullptr, 10);
        }
        line = next;
    }
    return 0;
}

static enum panel_state panel = PANEL_LIT;
static long bus_holder = 0;

// The reason the panel is dark, said once when it goes dark.
static void say_panel_dark(void)
{
    if (panel == PANEL_MISSING) {
        fprintf(stderr,
                "oled-fan-monitor: %s missing: is I2C switched on? The fan runs; the panel starts "
                "once it appears\n",
                BUS_PATH);
        return;
    }
    bus_holder = lock_holder();
    if (bus_holder > 0)
        fprintf(stderr,
                "oled-fan-monitor: %s is held by PID %ld (flock); the fan runs, the panel waits "
                "for it\n",
                BUS_PATH, bus_holder);
    else
        fprintf(
            stderr,
            "oled-fan-monitor: another program holds %s; the fan runs, the panel waits for it\n",
            BUS_PATH);
}

// A dark panel's bus tried again: once it is there and free, the panel
// starts, and the fan's line is claimed again, since the monitor that held
// the bus may have held the line as well.
static void panel_when_free(void)
{
    if (bus_lock < 0) {
        bus_lock = open(BUS_PATH, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (bus_lock < 0)
            return;
        panel = PANEL_HELD;
    }
    if (flock(bus_lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        bus_holder = lock_holder();
        return;
    }
    panel = PANEL_LIT;
    fprintf(stderr, "oled-fan-monitor: %s is free; the panel starts\n", BUS_PATH);
    panel_start(&settings.panel);
    Lgpio_set_pinmode(settings.fan.pin, 1);
}

// The file read again: its faults said as at start, and the settings the
// panel and the fan's line were set up with kept until the next start.
static void reload(void)
{
    reload_requested = 0;
    notify_reloading();
    static struct settings fresh;
    config_reload(&fresh, stderr);
    if (fresh.fan.pin != settings.fan.pin || fresh.fan.chip != settings.fan.chip ||
        fresh.panel.bus != settings.panel.bus || fresh.panel.address != settings.panel.address ||
        fresh.panel.contrast != settings.panel.contrast)
        fprintf(stderr,
                "oled-fan-monitor: %s: the fan's pin and chip and the panel's bus, address and "
                "contrast change at the next start\n",
                config_path());
    fresh.fan.pin = settings.fan.pin;
    fresh.fan.chip = settings.fan.chip;
    fresh.panel.bus = settings.panel.bus;
    fresh.panel.address = settings.panel.address;
    fresh.panel.contrast = settings.panel.contrast;
    if (panel == PANEL_LIT)
        panel_refit(&settings.panel, &fresh.panel);
    settings = fresh;
    fan_curve_forget();
    notify_ready();
}

// After each cycle: the status line, readiness once the first cycle is
// done, and the watchdog.
static void tell_the_manager(float t, uint32_t duty, bool first)
{
    if (!notify_listens())
        return;
    struct status_facts f = {config_faults(),
                             config_path(),
                             fan_ok,
                             temp_known,
                             t,
                             duty,
                             panel,
                             static_cast<int>(settings.panel.bus),
                             settings.panel.address,
                             bus_holder};
    char text[STATUS_SIZE];
    status_text(text, sizeof text, &f);
    notify_status(text);
    if (first)
        notify_ready();
    notify_cycle();
}

// A write to a terminal the program shares with the shell and cannot
// reopen: non-blocking for that moment only, its flags put back before
// anything else runs, so that the shell never finds its terminal
// non-blocking, also after a Ctrl-Z or when the program ends. Signals wait
// meanwhile. A write the terminal cannot take at once counts as refused.
static ssize_t write_without_waiting(void *, const char *buf, size_t n)
{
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
    return done > 0 ? done : 0;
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
// A terminal the program may not open (another user's, under su or
// runuser) is written through write_without_waiting instead.
static void console_never_blocks(void)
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
        return;
    }
    // A pipe whose reader has gone cannot be reopened; its writes fail at
    // once anyway.
    if (!isatty(STDOUT_FILENO))
        return;
    static const cookie_io_functions_t io = {nullptr, write_without_waiting, nullptr, nullptr};
    FILE *shared = fopencookie(nullptr, "w", io);
    if (shared != nullptr)
        stdout = shared;
}

// After a write the console refused, nothing of the line may stay in the
// buffer to be sent with the next one, and the error is forgotten.
static void drop_refused_lines(void)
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
static void catch_stop_signals(void)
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
    if (notify_listens()) {
        struct sigaction reload_sa = sa;
        reload_sa.sa_handler = request_reload;
        stop_on(SIGHUP, &reload_sa);
    }
}

int main(int argc, char **argv)
{
    hold_standard_descriptors();
    // Options that only print, and the configuration's faults, come before
    // anything touches the bus, the chips or the lock.
    int status = config_options(argc, argv);
    if (status >= 0)
        return status;
    snprintf(BUS_PATH, sizeof BUS_PATH, "%s%d", BUS_LOCK_PREFIX,
             static_cast<int>(settings.panel.bus));
    notify_open();
    catch_stop_signals();
    bool refused = false;
    panel = take_the_bus(&refused);
    if (refused) {
        fprintf(stderr, "oled-fan-monitor: another monitor holds %s; this one does not start\n",
                BUS_PATH);
        return 1;
    }
    if (panel != PANEL_LIT)
        say_panel_dark();
    console_never_blocks();
    // Whole lines reach the journal as they are written, and none is lost
    // when the process is killed.
    static char out_buf[BUFSIZ];
    setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    // A console that goes away must not end the program: a failed write
    // is only a failed write.
    signal(SIGPIPE, SIG_IGN);

    start_up(panel == PANEL_LIT);
    drop_refused_lines();

    uint32_t duty = 0;
    float t = 0.0f;
    uint8_t phase = 0;
    bool first = true;
    while (!stop_requested) {
        if (reload_requested)
            reload();
        if (panel != PANEL_LIT)
            panel_when_free();
        t = Get_cpu_temp(temp_str);
        Get_IP(eth0_ip, wlan0_ip);
        if (panel == PANEL_LIT)
            screen_step(&phase);
        duty = fan_duty(t);
        fan_step(duty);
        tell_the_manager(t, duty, first);
        first = false;
        drop_refused_lines();
        if (stop_requested)
            break;
        delay(1000);
    }
    // A panel left lit with the last reading would look like a monitor
    // still at work, and a fixed picture burns in.
    if (panel == PANEL_LIT)
        display_off();
    fflush(stdout);
    return 0;
}
