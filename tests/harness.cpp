#include "harness.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bus_lock.h"
#include "sim.h"

namespace fs = std::filesystem;

// A cross-built program runs through the emulator (qemu-user) named here.
#ifndef OFM_EMULATOR
#define OFM_EMULATOR ""
#endif

namespace harness {
namespace {

// How long a cycle, or the program's end, may take before it counts as hung:
// far beyond any machine's, also under valgrind or an emulator on a loaded
// host, since how long a step takes is the machine's.
constexpr int STEP_TIMEOUT_MS = 20000;

std::vector<std::string> lines_of(const std::string &text);

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "harness: %s (%s)\n", why.c_str(), strerror(errno));
    _exit(3);
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        die(std::string("cannot write ") + path);
    close(fd);
}

// Private mount and network namespaces, made directly (root with the
// capabilities the tests use) or inside a user namespace of our own (a
// user, or root without CAP_NET_ADMIN as in a container).
enum class Way { DIRECT, USER };

// The way the probe found to work; direct until a probe has run.
Way &chosen_way()
{
    static Way way = Way::DIRECT;
    return way;
}

bool enter_namespaces(Way way)
{
    if (way == Way::DIRECT)
        return unshare(CLONE_NEWNS | CLONE_NEWNET) == 0;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
        return false;
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return true;
}

const char THERMAL_DIR[] = "/sys/class/thermal";
const char ZONE[] = "/sys/class/thermal/thermal_zone0";
const char TEMP[] = "/sys/class/thermal/thermal_zone0/temp";
const char I2C_DEV_DIR[] = "/sys/class/i2c-dev";

// The simulated board's GPIO chips as /dev shows them: an entry for each
// chip, and a link for each of its links (udev's gpiochip4), so that the
// program finds in /dev what the board answers for. A malformed setting
// makes none: the board itself refuses the run.
void gpio_entries(const Scenario &sc)
{
    auto setting = [&](const char *name) -> const char * {
        auto it = sc.env.find(name);
        return it == sc.env.end() ? nullptr : it->second.c_str();
    };
    std::map<int, sim::ChipModel> chips;
    try {
        chips = sim::chips_from_settings(setting("OFM_SIM_CHIPS"), setting("OFM_SIM_BOARD"));
    } catch (const std::exception &) {
        return;
    }
    for (const auto &[number, model] : chips) {
        std::string entry = "/dev/gpiochip" + std::to_string(number);
        bool made =
            model.link_to >= 0
                ? symlink(("gpiochip" + std::to_string(model.link_to)).c_str(), entry.c_str()) == 0
                : write_file(entry, "");
        if (!made)
            die("cannot make " + entry);
    }
}

// Puts a tmpfs over dir (/dev or /etc) holding the machine's entries, bound
// one by one, but those skip() names, so that the run can add its own.
template <typename Skip>
void private_tree(const std::string &tree, const std::string &aside, Skip skip)
{
    if (mkdir(aside.c_str(), 0755) != 0 ||
        mount(tree.c_str(), aside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        die("cannot keep the machine's " + tree + " aside");
    if (mount(tree.c_str() + 1, tree.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0)
        die("cannot mount a tmpfs over " + tree);
    for (const auto &e : fs::directory_iterator(aside)) {
        std::string name = e.path().filename().string();
        std::string to = tree + "/" + name;
        if (skip(name))
            continue;
        if (e.is_symlink()) {
            if (symlink(fs::read_symlink(e.path()).c_str(), to.c_str()) != 0)
                die("cannot link " + to);
            continue;
        }
        bool dir_entry = e.is_directory();
        int made = dir_entry ? mkdir(to.c_str(), 0755)
                             : open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (made < 0)
            die("cannot make " + to);
        if (!dir_entry)
            close(made);
        if (mount(e.path().c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            die("cannot bind " + e.path().string() + " to " + to);
    }
    if (umount2(aside.c_str(), MNT_DETACH) != 0)
        die("cannot unmount " + aside);
}

// A /dev of the run's own: what the machine's holds, without its I2C buses
// and GPIO chips, the simulated board's chips, and the simulated bus's lock
// node as an empty file when asked, so that the program's lock is taken and
// seen inside the run.
void private_dev(const Scenario &sc, const std::string &dir)
{
    private_tree("/dev", dir + "/host-dev", [](const std::string &name) {
        return name.rfind("i2c-", 0) == 0 || name.rfind("gpiochip", 0) == 0;
    });
    if (sc.bus.node && !write_file(BUS_LOCK_PATH, ""))
        die(std::string("cannot make ") + BUS_LOCK_PATH);
    gpio_entries(sc);
}

// An /etc of the run's own: the machine's entries, but never its
// oled-fan-monitor.conf; the scenario's in its place.
void private_etc(const Scenario &sc, const std::string &dir)
{
    private_tree("/etc", dir + "/host-etc",
                 [](const std::string &name) { return name == "oled-fan-monitor.conf"; });
    if (sc.config && !write_file("/etc/oled-fan-monitor.conf", *sc.config))
        die("cannot write /etc/oled-fan-monitor.conf");
}

void prepare_mounts(const Scenario &sc, const std::string &dir)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("cannot make mounts private");
    private_dev(sc, dir);
    private_etc(sc, dir);
    if (sc.private_sys) {
        std::error_code ec;
        if (mount("sys", "/sys", "tmpfs", MS_NOSUID, "mode=0755") != 0 ||
            !fs::create_directories(THERMAL_DIR, ec))
            die("cannot mount a tmpfs over /sys");
    }
    if (mount("thermal", THERMAL_DIR, "tmpfs", 0, "mode=0755") != 0)
        die("cannot mount a tmpfs over /sys/class/thermal");
    if (mkdir(ZONE, 0755) != 0)
        die("cannot make thermal_zone0");
    // The machine's own I2C adapters, where i2c-dev is loaded, are not the
    // scenario's: the program would name this machine's i2c-1.
    struct stat st;
    if (stat(I2C_DEV_DIR, &st) == 0 && mount("i2c-dev", I2C_DEV_DIR, "tmpfs", 0, "mode=0755") != 0)
        die("cannot mount a tmpfs over /sys/class/i2c-dev");
    if (sc.cpuinfo.text) {
        std::string fixture = dir + "/cpuinfo";
        if (!write_file(fixture, *sc.cpuinfo.text))
            die("cannot write cpuinfo fixture");
        if (mount(fixture.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
            die("cannot bind the cpuinfo fixture");
    } else {
        // A socket in its place: opening a socket file fails (ENXIO), even
        // for root, and the rest of /proc stays as it is.
        std::string sock_path = dir + "/cpuinfo.sock";
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        if (sock < 0 || sock_path.size() >= sizeof addr.sun_path)
            die("cannot make a socket");
        memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
        if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
            die("cannot bind a socket");
        close(sock);
        if (mount(sock_path.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
            die("cannot hide /proc/cpuinfo");
    }
}

void shell(const std::string &commands)
{
    if (commands.empty())
        return;
    int status = system(commands.c_str());
    if (status != 0) {
        errno = 0;
        die("setup command failed: " + commands);
    }
}

// The lowest descriptor number the process does not use.
int lowest_free_fd(pid_t pid)
{
    std::set<int> used;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::stoi(e.path().filename().string()));
    int fd = 0;
    while (used.count(fd))
        fd++;
    return fd;
}

void set_nofile(pid_t pid, rlim_t soft)
{
    struct rlimit now;
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0)
        die("prlimit");
    now.rlim_cur = soft == RLIM_INFINITY ? now.rlim_max : soft;
    if (prlimit(pid, RLIMIT_NOFILE, &now, nullptr) != 0)
        die("prlimit");
}

Probe probe(pid_t pid, long cycle)
{
    Probe p;
    p.cycle = cycle;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            p.anon_kb = std::stol(line.substr(8));
    for ([[maybe_unused]] const auto &e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        p.fds++;
    for (int fd = 0; fd < 3; fd++) {
        std::error_code ec;
        fs::path target =
            fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
        p.std_fds[fd] = ec ? "closed" : target.string();
    }
    return p;
}

// A FIFO at the thermal path; a writer of it, when asked, held here.
void make_fifo(bool writer)
{
    static int held = -1;
    if (held >= 0)
        close(held);
    held = -1;
    if (mkfifo(TEMP, 0644) != 0)
        die("cannot make the thermal FIFO");
    // Opening for reading and writing does not wait for a reader.
    if (writer && (held = open(TEMP, O_RDWR | O_CLOEXEC)) < 0)
        die("cannot hold the thermal FIFO open");
}

void apply(const World &w, pid_t pid = 0)
{
    if (pid && w.restore_descriptors)
        set_nofile(pid, RLIM_INFINITY);
    std::error_code ec;
    fs::remove_all(TEMP, ec);
    if (w.thermal_is_fifo) {
        make_fifo(w.fifo_writer);
    } else if (w.thermal_is_directory) {
        if (mkdir(TEMP, 0755) != 0)
            die("cannot make the thermal directory");
    } else if (w.thermal) {
        if (!write_file(TEMP, *w.thermal))
            die("cannot write the thermal file");
    }
    shell(w.shell);
    if (pid && w.no_free_descriptors)
        set_nofile(pid, rlim_t(lowest_free_fd(pid)));
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void copy_file(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// The words of a command prefix, split at blanks.
std::vector<std::string> words_of(const char *env)
{
    std::vector<std::string> out;
    std::istringstream s(env ? env : "");
    for (std::string w; s >> w;)
        out.push_back(w);
    return out;
}

// A checker such as valgrind from OFM_TEST_WRAPPER runs the program; it
// comes before any emulator so that it checks the program, not the emulator.
[[noreturn]] void exec_program(const std::vector<std::string> &args)
{
    std::vector<std::string> words = words_of(getenv("OFM_TEST_WRAPPER"));
    for (std::string &w : words_of(OFM_EMULATOR))
        words.push_back(w);
    words.push_back(OFM_PROGRAM);
    for (const std::string &a : args)
        words.push_back(a);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // As a shell starts it, whatever the controller ignores.
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    die("cannot start " + words[0]);
}

Plain plain_run(const std::vector<std::string> &args, const std::string &dir,
                const std::string &out_to)
{
    std::string trace = dir + "/plain.trace";
    unlink(trace.c_str());
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        std::string out_path = out_to.empty() ? dir + "/plain.out" : out_to;
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/plain.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1 ||
            dup2(err, 2) != 2)
            die("cannot open the program's files");
        setenv("OFM_SIM_TRACE", trace.c_str(), 1);
        // Should it run the monitor after all, it ends after its first cycle.
        setenv("OFM_SIM_SLEEP", "instant", 1);
        setenv("OFM_SIM_CYCLES", "1", 1);
        exec_program(args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Plain p;
    p.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (out_to.empty())
        p.out = read_file(dir + "/plain.out");
    p.err = read_file(dir + "/plain.err");
    std::istringstream t(read_file(trace));
    for (std::string line; std::getline(t, line);)
        p.trace.push_back(line);
    return p;
}

// Scenario::stderr_stalled_until: the pipe, and the bytes that filled it.
int stalled_err[2] = {-1, -1};
size_t stalled_filler = 0;

void stall_stderr(const Scenario &sc)
{
    if (sc.stderr_stalled_until.empty())
        return;
    if (pipe2(stalled_err, O_CLOEXEC) != 0 || fcntl(stalled_err[1], F_SETPIPE_SZ, 4096) < 0 ||
        fcntl(stalled_err[1], F_SETFL, O_NONBLOCK) != 0)
        die("cannot make the stalled standard error");
    const std::string fill(4096, '#');
    for (ssize_t n; (n = write(stalled_err[1], fill.data(), fill.size())) > 0;)
        stalled_filler += size_t(n);
    // The program's writes wait, as on a journal that takes nothing.
    if (fcntl(stalled_err[1], F_SETFL, 0) != 0)
        die("cannot make the stalled standard error block");
}

// Waits for the trace line, then lets standard error flow into its file
// (without the filler) until the program ends, on a thread of its own.
std::thread release_stderr(const Scenario &sc, const std::string &dir, std::ostream &note)
{
    close(stalled_err[1]);
    int waited = 0;
    auto seen = [&] {
        for (const std::string &line : lines_of(read_file(dir + "/trace")))
            if (line.rfind(sc.stderr_stalled_until, 0) == 0)
                return true;
        return false;
    };
    while (!seen() && waited < STEP_TIMEOUT_MS) {
        usleep(10000);
        waited += 10;
    }
    if (waited >= STEP_TIMEOUT_MS)
        note << "no trace line \"" << sc.stderr_stalled_until
             << "\" while standard error was stalled\n";
    return std::thread([dir, reader = stalled_err[0]] {
        FILE *sink = fopen((dir + "/stderr").c_str(), "w");
        char buf[4096];
        size_t skip = stalled_filler;
        for (ssize_t got; (got = read(reader, buf, sizeof buf)) > 0;) {
            size_t drop = std::min(skip, size_t(got));
            skip -= drop;
            if (sink)
                fwrite(buf + drop, 1, size_t(got) - drop, sink);
        }
        if (sink)
            fclose(sink);
        close(reader);
    });
}

// The program's own process, just before it starts.
void prepare_program(const Scenario &sc, const std::string &dir)
{
    if (!sc.cpuinfo.bind.empty() &&
        mount(sc.cpuinfo.bind.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
        die("cannot bind " + sc.cpuinfo.bind + " over /proc/cpuinfo");
    if (sc.keep_stderr) {
        int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) != 2)
            die("cannot open stderr file");
        close(err);
    }
    if (stalled_err[1] >= 0 && dup2(stalled_err[1], 2) != 2)
        die("cannot stall standard error");
    for (int fd : sc.closed_descriptors)
        close(fd);
    // Its terminal as another user's: not writable to it by path.
    if (sc.console.not_reopenable) {
        if (fchmod(1, 0400) != 0)
            die("cannot make the terminal read-only");
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                die("cannot drop a capability");
    }
}

// Asks the program to stop while it sleeps, then lets the sleep end. A
// program that ends at once (one waiting for the bus) has closed the sleep's
// pipe by then.
void stop_program(pid_t pid, int sig, int go, std::ostream &note)
{
    if (kill(pid, sig) != 0 || (write(go, "G", 1) != 1 && errno != EPIPE))
        note << "cannot stop the program with signal " << sig << "\n";
}

// Copies what the pipe holds now to the file; false at its end.
bool pump(int reader, FILE *sink)
{
    char buf[4096];
    ssize_t got = read(reader, buf, sizeof buf);
    if (got > 0) {
        fwrite(buf, 1, size_t(got), sink);
        fflush(sink);
    }
    return got > 0;
}

// The program as the controller holds it while it runs.
struct Program {
    pid_t pid = -1;
    int go = -1;           // a byte written here ends the program's sleep
    int tick = -1;         // the program writes a byte here at each sleep
    int reader = -1;       // its standard output, when that is a pipe or a terminal
    FILE *sink = nullptr;  // where the pipe's bytes are kept
    int terminal = -1;     // the terminal's own side, when it is one
    bool drained = true;   // the reader is read while the program runs
    int shared = -1;       // the harness's copy of the program's standard output
};

// A terminal read again has room only once the kernel has moved what it
// held on to the reader: the next cycle waits for that room (all it held
// read, the terminal writable), so that the test judges what the program
// writes, not how soon the kernel came to it.
void until_terminal_has_room(const Program &p, std::ostream &note)
{
    for (int waited = 0; waited < STEP_TIMEOUT_MS; waited += 10) {
        struct pollfd fds[2] = {{p.reader, POLLIN, 0}, {p.terminal, POLLOUT, 0}};
        if (poll(fds, 2, 10) < 0)
            break;
        if (fds[0].revents & POLLIN)
            pump(p.reader, p.sink);
        else if (fds[1].revents & POLLOUT)
            return;
    }
    note << "the terminal read again has no room\n";
}

// The environment of a program on the simulated board, its files in dir
// under the names given.
void board_env(const Scenario &sc, const std::string &dir, const std::string &trace,
               const std::string &summary)
{
    if (sc.trace)
        setenv("OFM_SIM_TRACE", (dir + "/" + trace).c_str(), 1);
    setenv("OFM_SIM_SUMMARY", (dir + "/" + summary).c_str(), 1);
    if (sc.png)
        setenv("OFM_SIM_PNG", (dir + "/panel.png").c_str(), 1);
    for (const auto &[k, v] : sc.env)
        setenv(k.c_str(), v.c_str(), 1);
}

// A raw pseudo-terminal, its output stopped when asked: its master is the
// reader.
void raw_terminal(int *master, int *slave, bool stopped)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        die("cannot make a pseudo-terminal");
    *slave = open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (*slave < 0 || tcgetattr(*slave, &t) != 0)
        die("cannot open the pseudo-terminal");
    cfmakeraw(&t);
    if (tcsetattr(*slave, TCSANOW, &t) != 0 || (stopped && tcflow(*slave, TCOOFF) != 0))
        die("cannot stop the pseudo-terminal");
}

// Starts the program with its standard output, its sleeps and its board's
// files set up for the run; it runs its first cycle and waits at its sleep.
Program start(const Scenario &sc, const std::string &dir, int master, int slave)
{
    int go[2], tick[2], outpipe[2] = {-1, -1};
    if (pipe(go) != 0 || pipe(tick) != 0)
        die("pipe");
    std::string out_path = dir + "/stdout";
    const Console kind = sc.console.kind;
    bool piped = kind == Console::CLOSING_PIPE || kind == Console::UNREAD_PIPE ||
                 kind == Console::UNREAD_SOCKET;
    if (kind == Console::UNREAD_SOCKET) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, outpipe) != 0)
            die("socketpair");
        // The kernel doubles it: 8 KiB, a few lines with their overhead.
        int size = 4096;
        if (setsockopt(outpipe[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
            die("cannot shrink the socket's buffer");
    } else if (piped && pipe2(outpipe, O_CLOEXEC) != 0) {
        die("pipe");
    }
    // One page, so that a few cycles fill it.
    if (kind == Console::UNREAD_PIPE && fcntl(outpipe[1], F_SETPIPE_SZ, 4096) < 0)
        die("cannot shrink the pipe");
    int file = -1;
    if (!piped && slave < 0) {
        if (!sc.console.before.empty() && !write_file(out_path, sc.console.before))
            die("cannot write the stdout file");
        int how = sc.console.before.empty() ? O_TRUNC : O_APPEND;
        file = open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644);
        if (file < 0)
            die("cannot open stdout file");
    }
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int out = piped ? outpipe[1] : slave >= 0 ? slave : file;
        dup2(out, 1);
        close(go[1]);
        close(tick[0]);
        setenv("OFM_SIM_SLEEP",
               ("step:" + std::to_string(go[0]) + ":" + std::to_string(tick[1])).c_str(), 1);
        board_env(sc, dir, "trace", "summary");
        for (int sig : sc.ignored_at_start)
            signal(sig, SIG_IGN);
        prepare_program(sc, dir);
        exec_program(sc.args);
    }
    close(go[0]);
    close(tick[1]);
    Program p;
    p.pid = pid;
    p.go = go[1];
    p.tick = tick[0];
    p.shared = piped ? outpipe[1] : slave >= 0 ? slave : file;
    if (piped) {
        p.reader = outpipe[0];
        p.sink = fopen(out_path.c_str(), "w");
    }
    if (slave >= 0) {
        p.terminal = slave;
        p.reader = master;
        p.sink = fopen(out_path.c_str(), "w");
    }
    p.drained = kind == Console::FILE || kind == Console::CLOSING_PIPE;
    return p;
}

// A second program beside the first, in the same namespaces, run to its end
// (it is bounded to two cycles, should it not stop by itself).
void second_instance(const Scenario &sc, const std::string &dir, std::ostream &note)
{
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int out = open((dir + "/second.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/second.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2)
            die("cannot open the second program's files");
        setenv("OFM_SIM_SLEEP", "instant", 1);
        setenv("OFM_SIM_CYCLES", "2", 1);
        // Started by hand, beside the service.
        unsetenv("NOTIFY_SOCKET");
        Scenario own = sc;
        own.png = false;
        own.trace = true;
        board_env(own, dir, "second.trace", "second.summary");
        exec_program(sc.second_args ? *sc.second_args : sc.args);
    }
    int status = 0;
    for (int i = 0;; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (i == STEP_TIMEOUT_MS / 10) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            note << "the second program did not end; killed\n";
            break;
        }
        usleep(10000);
    }
    std::ofstream(dir + "/second.status") << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n";
}

// The notification socket (Scenario::notify), and where its messages go.
int notify_sock = -1;
std::ofstream notices;

// The socket made and named in the environment the program inherits.
void open_notify(const Scenario &sc, const std::string &dir)
{
    if (sc.notify == Notify::NONE)
        return;
    notify_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::string name =
        sc.notify == Notify::PATH ? dir + "/notify" : "@ofm-test-" + std::to_string(getpid());
    if (notify_sock < 0 || name.size() >= sizeof a.sun_path)
        die("cannot make the notification socket");
    memcpy(a.sun_path, name.data(), name.size());
    if (sc.notify == Notify::ABSTRACT)
        a.sun_path[0] = '\0';
    socklen_t len = socklen_t(offsetof(struct sockaddr_un, sun_path) + name.size() +
                              (sc.notify == Notify::PATH ? 1 : 0));
    if (bind(notify_sock, reinterpret_cast<struct sockaddr *>(&a), len) != 0)
        die("cannot bind the notification socket");
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    notices.open(dir + "/notices");
}

// Every message queued now, as found at the end of this cycle.
void drain_notify(size_t cycle)
{
    char buf[4096];
    for (ssize_t n; notify_sock >= 0 && (n = recv(notify_sock, buf, sizeof buf, 0)) >= 0;)
        notices << cycle << " " << n << "\n" << std::string(buf, size_t(n)) << "\n" << std::flush;
}

// Lets the program through total cycles, one sleep at a time: after each,
// marks where its output stands, probes it when asked, keeps the picture,
// and sets the next cycle's world before releasing the sleep. Returns the
// cycles that ended.
size_t run_cycles(const Scenario &sc, const std::string &dir, Program &p, size_t total,
                  std::ostream &note)
{
    std::string out_path = dir + "/stdout";
    std::ofstream marks(dir + "/marks");
    std::ofstream probes(dir + "/probes");
    std::set<long> probe_at(sc.probes.begin(), sc.probes.end());
    size_t done = 0;
    while (done < total) {
        int reader = p.drained ? p.reader : -1;
        struct pollfd fds[2] = {{p.tick, POLLIN, 0}, {reader, POLLIN, 0}};
        int n = poll(fds, reader >= 0 ? 2 : 1, STEP_TIMEOUT_MS);
        if (n == 0) {
            note << "no cycle ended within " << STEP_TIMEOUT_MS << " ms\n";
            break;
        }
        if (reader >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            pump(p.reader, p.sink);
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char c;
        if (read(p.tick, &c, 1) != 1) {
            note << "program ended after " << done << " cycles\n";
            break;
        }
        drain_notify(done + 1);
        // The step may come before the pipe reader has drained its lines.
        if (reader >= 0)
            while (poll(fds + 1, 1, 50) > 0 && pump(p.reader, p.sink)) {
            }
        done++;
        marks << size_of(out_path) << "\n";
        if (probe_at.count(long(done))) {
            Probe pr = probe(p.pid, long(done));
            probes << pr.cycle << " " << pr.anon_kb << " " << pr.fds;
            for (const std::string &t : pr.std_fds)
                probes << "\t" << t;
            probes << "\n" << std::flush;
        }
        if (sc.png)
            copy_file(dir + "/panel.png", dir + "/cycle-" + std::to_string(done) + ".png");
        if (sc.console.kind == Console::CLOSING_PIPE &&
            done == size_t(sc.console.reader_leaves_after) && p.reader >= 0) {
            close(p.reader);
            p.reader = -1;
        }
        if (done < total) {
            if (done < sc.cycles.size()) {
                const World &w = sc.cycles[done];
                apply(w, p.pid);
                if (w.second_instance)
                    second_instance(sc, dir, note);
                if (w.resume_console && p.terminal >= 0) {
                    if (tcflow(p.terminal, TCOON) != 0)
                        die("cannot start the terminal again");
                    p.drained = true;
                    until_terminal_has_room(p, note);
                }
                if (w.signal && kill(p.pid, w.signal) != 0)
                    note << "cannot send signal " << w.signal << "\n";
            }
            if (write(p.go, "G", 1) != 1) {
                note << "program gone before cycle " << done + 1 << "\n";
                break;
            }
        }
    }
    return done;
}

// Ends the program: by the scenario's signal once every cycle ran, and in
// any case by closing its step pipe, at which the simulated board ends it
// at its next sleep; killed if it does not end. Its exit status goes to dir.
void reap(const Scenario &sc, const std::string &dir, Program &p, bool all_ran, std::ostream &note)
{
    if (sc.stop_signal && all_ran)
        stop_program(p.pid, sc.stop_signal, p.go, note);
    close(p.go);
    int status = 0;
    for (int i = 0; i < STEP_TIMEOUT_MS / 10; i++) {
        if (waitpid(p.pid, &status, WNOHANG) == p.pid)
            break;
        if (i == STEP_TIMEOUT_MS / 10 - 1) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            note << "program did not end; killed\n";
        }
        usleep(10000);
    }
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        note << "program status " << status << "\n";
    if (WIFEXITED(status))
        std::ofstream(dir + "/status") << WEXITSTATUS(status) << "\n";
    std::ofstream(dir + "/console-flags") << fcntl(p.shared, F_GETFL) << "\n";
    // What reached the reader that nobody read while the program ran.
    if (p.reader >= 0) {
        fcntl(p.reader, F_SETFL, O_NONBLOCK);
        if (p.terminal >= 0)
            tcflow(p.terminal, TCOON);
        while (pump(p.reader, p.sink)) {
        }
    }
    if (p.sink)
        fclose(p.sink);
}

// An exclusive lock on PATH (made if missing), as another monitor holds it.
int hold_lock(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
        die(std::string("cannot lock ") + path);
    return fd;
}

// Scenario::bus.holder: the program's word on standard error, half a second
// more (two of its tries), its calls counted, and the lock released when asked.
void hold_until_said(const Scenario &sc, const std::string &dir, int bus, std::ostream &note)
{
    int waited = 0;
    while (size_of(dir + "/stderr") == 0 && waited < STEP_TIMEOUT_MS) {
        usleep(10000);
        waited += 10;
    }
    if (waited >= STEP_TIMEOUT_MS)
        note << "the program said nothing of the held bus\n";
    usleep(500000);
    std::ofstream(dir + "/calls-while-held") << lines_of(read_file(dir + "/trace")).size() << "\n";
    if (sc.bus.holder == BusHolder::RELEASED_ONCE_IT_WAITS)
        close(bus);
}

// Runs in the child that owns the namespaces; reports through files in dir.
[[noreturn]] void controller(const Scenario &sc, const std::string &dir)
{
    if (!enter_namespaces(chosen_way()))
        die("cannot create namespaces");
    // A write to a program that has ended fails, and says so, rather than end this.
    signal(SIGPIPE, SIG_IGN);
    // Made before the run's own /dev hides the machine's terminals.
    int master = -1, slave = -1;
    if (sc.console.kind == Console::STOPPED_TERMINAL ||
        sc.console.kind == Console::STALLED_TERMINAL)
        raw_terminal(&master, &slave, sc.console.kind == Console::STOPPED_TERMINAL);
    prepare_mounts(sc, dir);
    shell(sc.setup);
    if (!sc.cycles.empty())
        apply(sc.cycles[0]);
    int real_bus = -1, bus = -1;
    if (sc.bus.real_bus_held)
        real_bus = hold_lock("/dev/i2c-1");
    if (sc.bus.holder != BusHolder::NONE)
        bus = hold_lock(BUS_LOCK_PATH);
    open_notify(sc, dir);
    stall_stderr(sc);
    Program p = start(sc, dir, master, slave);
    std::ofstream note(dir + "/note");
    std::thread stalled;
    if (stalled_err[1] >= 0)
        stalled = release_stderr(sc, dir, note);
    if (bus >= 0)
        hold_until_said(sc, dir, bus, note);
    size_t total = sc.total_cycles > 0 ? size_t(sc.total_cycles) : sc.cycles.size();
    size_t done = run_cycles(sc, dir, p, total, note);
    reap(sc, dir, p, done == total, note);
    if (stalled.joinable())
        stalled.join();
    drain_notify(done + 1);
    notices.close();
    if (!sc.after.empty()) {
        setenv("RUN_DIR", dir.c_str(), 1);
        shell(sc.after);
    }
    if (real_bus >= 0)
        close(real_bus);
    note.close();  // _exit flushes no streams
    _exit(0);
}

// The running test's failed checks so far.
int failures_now()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return 0;
    int n = 0;
    for (int i = 0; i < info->result()->total_part_count(); i++)
        n += info->result()->GetTestPartResult(i).failed();
    return n;
}

// The running test's scratch directory of its latest run, and the failures
// before that run. A test judges each run before it starts the next, so a
// run whose checks added failures keeps its directory, named; any other is
// removed at once (a table of cases makes many runs).
struct Scratch {
    std::string dir;
    int failures_before = 0;
};
Scratch &latest_scratch()
{
    static Scratch s;
    return s;
}

void settle_scratch()
{
    Scratch &s = latest_scratch();
    if (s.dir.empty())
        return;
    if (failures_now() > s.failures_before) {
        printf("harness: kept the scratch directory %s\n", s.dir.c_str());
        fflush(stdout);
    } else {
        std::error_code ec;
        fs::remove_all(s.dir, ec);
    }
    s.dir.clear();
}

class ScratchCleaner : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { settle_scratch(); }
};

std::string make_scratch_dir()
{
    static bool registered = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleaner);
        return true;
    }();
    (void)registered;
    settle_scratch();
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ofm-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        return "";
    latest_scratch() = {templ, failures_now()};
    return templ;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// What the tests need of the namespaces, tried in a child: false, with the
// step that failed and why, when one cannot be done.
bool try_namespaces(Way way, std::string &why)
{
    if (!enter_namespaces(way)) {
        why = std::string("cannot create mount and network namespaces (") + strerror(errno) + ")";
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot make mounts private (") + strerror(errno) + ")";
        if (errno == EINVAL)
            why += ": / is not a mount point here (a plain chroot?)";
        return false;
    }
    if (mount("thermal", THERMAL_DIR, "tmpfs", 0, "mode=0755") != 0) {
        why =
            std::string("cannot mount a tmpfs over ") + THERMAL_DIR + " (" + strerror(errno) + ")";
        return false;
    }
    if (mount("dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        why = std::string("cannot mount a tmpfs over /dev (") + strerror(errno) + ")";
        return false;
    }
    int status = system("ip link add ofm-probe0 type veth peer name ofm-probe1 2>/dev/null");
    if (status != 0) {
        why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "ip (iproute2) is missing"
                                                              : "cannot make a veth pair with ip";
        return false;
    }
    return true;
}

}  // namespace

Plain run_plain(const std::vector<std::string> &args, const std::string &dir,
                const std::string &out_to)
{
    return plain_run(args, dir, out_to);
}

std::string in_child(const std::function<std::string()> &fn, int *status)
{
    int report[2];
    if (pipe(report) != 0) {
        *status = -1;
        return std::string("pipe: ") + strerror(errno);
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string text = fn();
        _exit(write(report[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 2);
    }
    close(report[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(report[0]);
    waitpid(pid, status, 0);
    return text;
}

std::string private_world_in_child(const std::string &cpuinfo)
{
    if (!enter_namespaces(chosen_way()))
        return std::string("unshare: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make mounts private: ") + strerror(errno);
    if (mount("dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
        return std::string("cannot mount a tmpfs over /dev: ") + strerror(errno);
    if (!write_file("/dev/.cpuinfo", cpuinfo) ||
        mount("/dev/.cpuinfo", "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
        return std::string("cannot bind a cpuinfo over /proc/cpuinfo: ") + strerror(errno);
    return "";
}

bool emulated()
{
    return *OFM_EMULATOR != 0;
}

std::string probe_namespaces()
{
    auto attempt = [](Way way) {
        int status = 0;
        std::string why = in_child(
            [way] {
                std::string why;
                try_namespaces(way, why);
                return why;
            },
            &status);
        if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            why = "the namespace probe failed with status " + std::to_string(status);
        return why;
    };
    std::string direct = attempt(Way::DIRECT);
    if (direct.empty()) {
        chosen_way() = Way::DIRECT;
        return "";
    }
    std::string user = attempt(Way::USER);
    if (user.empty()) {
        chosen_way() = Way::USER;
        return "";
    }
    // Without root the direct way never had a chance: its reason says nothing.
    if (getuid() != 0)
        return user;
    return "directly: " + direct + "; through a user namespace: " + user;
}

std::string unavailable()
{
    static std::optional<std::string> answer;
    if (answer)
        return *answer;
    std::string why = probe_namespaces();
    if (why.empty())
        answer = "";
    else if (*OFM_EMULATOR && getuid() != 0)
        // qemu-user runs threads of its own, and the kernel makes a user
        // namespace only for a single-threaded process.
        answer = std::string("cannot create mount and network namespaces under the emulator (") +
                 OFM_EMULATOR + ") without root: a user namespace cannot be made there (" + why +
                 "); the program is not run";
    else
        answer = why + "; the program tests need private mount and network namespaces (root with "
                       "CAP_SYS_ADMIN and CAP_NET_ADMIN, or unprivileged user namespaces) and / a "
                       "mount point: the program is not run";
    return *answer;
}

bool must_run()
{
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

Result run(const Scenario &sc)
{
    unavailable();  // picks the way the namespaces are made
    Result r;
    r.dir = make_scratch_dir();
    if (r.dir.empty()) {
        r.error = "mkdtemp failed";
        return r;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        controller(sc, r.dir);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        r.error = "controller failed with status " + std::to_string(status);
    std::string note = read_file(r.dir + "/note");
    if (!note.empty())
        r.error += note;

    r.out = read_file(r.dir + "/stdout");
    size_t from = 0;
    for (const std::string &m : lines_of(read_file(r.dir + "/marks"))) {
        size_t to = std::stoul(m);
        r.cycle_out.push_back(r.out.substr(from, to - from));
        from = to;
    }
    r.cycles_done = int(r.cycle_out.size());
    {
        for (const std::string &line : lines_of(read_file(r.dir + "/probes"))) {
            Probe p;
            std::istringstream ps(line);
            ps >> p.cycle >> p.anon_kb >> p.fds;
            ps.ignore(1);
            std::string field;
            for (int fd = 0; fd < 3 && std::getline(ps, field, '\t'); fd++)
                p.std_fds[fd] = field;
            r.probes.push_back(p);
        }
        std::istringstream ss(read_file(r.dir + "/summary"));
        std::string name;
        for (long n; ss >> name >> n;)
            r.summary[name] = n;
    }
    r.trace = lines_of(read_file(r.dir + "/trace"));
    r.err = read_file(r.dir + "/stderr");
    if (int code = 0; std::istringstream(read_file(r.dir + "/status")) >> code)
        r.exit_status = code;
    std::istringstream(read_file(r.dir + "/calls-while-held")) >> r.calls_while_held;
    std::istringstream(read_file(r.dir + "/console-flags")) >> r.console_flags;
    for (const auto &e : fs::directory_iterator(r.dir))
        r.files.push_back(e.path().filename().string());
    if (int code = 0; std::istringstream(read_file(r.dir + "/second.status")) >> code) {
        r.second.ran = true;
        r.second.exit_status = code;
        r.second.out = read_file(r.dir + "/second.out");
        r.second.err = read_file(r.dir + "/second.err");
        r.second.trace = lines_of(read_file(r.dir + "/second.trace"));
    }
    {
        std::istringstream ns(read_file(r.dir + "/notices"));
        Notice n;
        for (size_t len; ns >> n.cycle >> len;) {
            ns.ignore(1);
            n.text.assign(len, '\0');
            ns.read(n.text.data(), std::streamsize(len));
            ns.ignore(1);
            r.notices.push_back(n);
        }
    }
    if (sc.png)
        for (int i = 1; i <= r.cycles_done; i++)
            r.pngs.push_back(r.dir + "/cycle-" + std::to_string(i) + ".png");
    return r;
}

World temp(const std::string &text, const std::string &shell)
{
    World w;
    w.thermal = text;
    w.shell = shell;
    return w;
}

World warm(const std::string &shell)
{
    return temp("45000\n", shell);
}

Scenario warm_cycles(int cycles)
{
    Scenario sc;
    sc.cycles.assign(size_t(cycles), warm());
    return sc;
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

std::vector<std::string> calls(const Result &r, const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &line : r.trace)
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            out.push_back(line);
    return out;
}

std::vector<std::string> hardware_calls(const Result &r)
{
    std::vector<std::string> out;
    for (const std::string &line : r.trace) {
        if (line.rfind("lgI2cWriteI2CBlockData ", 0) == 0)
            continue;
        out.push_back(line.substr(0, line.rfind(" @")));
    }
    return out;
}

std::vector<std::vector<unsigned char>> frames(const Result &r)
{
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> current;
    for (const std::string &line : calls(r, "lgI2cWriteI2CBlockData")) {
        std::istringstream s(line);
        std::string name, handle, reg, count, bytes;
        s >> name >> handle >> reg >> count >> bytes;
        if (reg != "64" || bytes.size() < 3)
            continue;
        current.push_back(static_cast<unsigned char>(std::stoi(bytes.substr(1, 2), nullptr, 16)));
        if (current.size() == 512) {
            out.push_back(current);
            current.clear();
        }
    }
    return out;
}

std::string veth_pair(const std::string &a, const std::string &a_addr, const std::string &b,
                      const std::string &b_addr)
{
    std::string s = "ip link add " + a + " type veth peer name " + b;
    if (!a_addr.empty())
        s += " && ip addr add " + a_addr + " dev " + a;
    if (!b_addr.empty())
        s += " && ip addr add " + b_addr + " dev " + b;
    return s;
}

}  // namespace harness
