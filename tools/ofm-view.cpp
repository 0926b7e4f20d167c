// ofm-view: runs oled-fan-monitor on the simulated board and shows, live, the
// panel as half-block text, the fan duty and the last console lines.
//
//   ofm-view [--png PATH] [--text PATH] [--pipe] [PROGRAM [ARG...]]
//
// PROGRAM defaults to the simulated-board build beside this tool. The child
// inherits the environment, so OFM_SIM_SLEEP, OFM_SIM_CYCLES and the other
// simulated-board settings choose how it runs (sleeps are real by default).
// Its console arrives on a pseudo-terminal, so that it is line-buffered as on
// a terminal; --pipe uses a plain pipe instead, and the program then holds
// its lines until its buffer fills. The panel is redrawn on every console
// line and every frame.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPanelColumns = 128;
constexpr int kPanelLines = 16;
constexpr size_t kConsoleLines = 8;

volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = -1;

void on_signal(int sig)
{
    g_signal = sig;
    if (g_child > 0)
        kill(g_child, sig);
}

struct Options {
    std::string png;
    std::string text;
    bool pipe = false;
    std::vector<std::string> command;
};

[[noreturn]] void usage(int code)
{
    fprintf(code ? stderr : stdout,
            "usage: ofm-view [--png PATH] [--text PATH] [--pipe] [PROGRAM [ARG...]]\n"
            "  --png PATH   where the panel picture goes (default $OFM_SIM_PNG or out/panel.png)\n"
            "  --text PATH  where the panel text goes (default: the PNG path with .txt)\n"
            "  --pipe       give the program a plain pipe, not a pseudo-terminal\n");
    exit(code);
}

std::string self_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where lgpio is installed the build keeps a second, simulated-board program.
std::string default_program()
{
    std::string dir = self_dir();
    std::string sim = dir + "/oled-fan-monitor-sim";
    if (access(sim.c_str(), X_OK) == 0)
        return sim;
    return dir + "/oled-fan-monitor";
}

Options parse(int argc, char **argv)
{
    Options o;
    if (const char *v = getenv("OFM_SIM_PNG"); v && *v)
        o.png = v;
    if (const char *v = getenv("OFM_SIM_TEXT"); v && *v)
        o.text = v;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--png" || a == "--text") && i + 1 < argc)
            (a == "--png" ? o.png : o.text) = argv[++i];
        else if (a == "--pipe")
            o.pipe = true;
        else if (a == "-h" || a == "--help")
            usage(0);
        else if (a != "--" && a.rfind('-', 0) == 0)
            usage(2);
        else
            break;  // "--" or the program
    }
    if (i < argc && std::string(argv[i]) == "--")
        i++;
    for (; i < argc; i++)
        o.command.push_back(argv[i]);
    if (o.command.empty())
        o.command.push_back(default_program());
    if (o.png.empty())
        o.png = "out/panel.png";
    if (o.text.empty()) {
        std::string base = o.png;
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
            base.erase(dot);
        o.text = base + ".txt";
    }
    return o;
}

void make_parent_dirs(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
}

bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A console line as it can be shown: the "\r\n" ending gone, other control
// characters in caret notation.
std::string printable(std::string line)
{
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string out;
    for (unsigned char c : line) {
        if (c == '\t') {
            out += "    ";
        } else if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Cuts to at most width characters, counting UTF-8 sequences as one.
std::string clip(const std::string &s, int width)
{
    int cells = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && cells++ == width)
            return s.substr(0, i);
    }
    return s;
}

int terminal_width()
{
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 132;
}

struct Panel {
    std::string path;
    ino_t inode = 0;
    struct timespec mtime {};
    std::string text;

    // True when a new frame has been written since the last look. Each frame
    // is renamed into place, so its file is a new inode.
    bool refresh()
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return false;
        if (st.st_ino == inode && st.st_mtim.tv_sec == mtime.tv_sec &&
            st.st_mtim.tv_nsec == mtime.tv_nsec)
            return false;
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return false;
        std::stringstream s;
        s << f.rdbuf();
        inode = st.st_ino;
        mtime = st.st_mtim;
        text = s.str();
        return true;
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream s(text);
        for (std::string l; std::getline(s, l) && out.size() < kPanelLines;)
            out.push_back(l);
        out.resize(kPanelLines, std::string(kPanelColumns, ' '));
        return out;
    }
};

struct View {
    Options opt;
    bool tty = false;
    Panel panel;
    std::deque<std::string> console;
    std::string partial;
    int duty = -1;
    long frames = 0;

    void line(const std::string &raw)
    {
        std::string l = printable(raw);
        if (l.rfind("speed:", 0) == 0) {
            char *end;
            long v = strtol(l.c_str() + 6, &end, 10);
            if (end != l.c_str() + 6)
                duty = static_cast<int>(v);
        }
        console.push_back(l);
        while (console.size() > kConsoleLines)
            console.pop_front();
        if (!tty)
            write_all(STDOUT_FILENO, l + "\n");
    }

    void input(const char *buf, size_t n)
    {
        partial.append(buf, n);
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            line(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
    }

    void flush_partial()
    {
        if (!partial.empty())
            line(partial);
        partial.clear();
    }

    bool frame()
    {
        if (!panel.refresh())
            return false;
        frames++;
        if (!tty)
            write_all(STDOUT_FILENO, panel.text);
        return true;
    }

    void draw()
    {
        int width = terminal_width();
        std::string bar;
        for (int i = 0; i < kPanelColumns; i++)
            bar += "\u2500";
        std::string s = "\x1b[H";
        auto row = [&](const std::string &text) { s += clip(text, width) + "\x1b[K\r\n"; };
        row("oled-fan-monitor on the simulated board   picture: " + opt.png);
        row("\u250c" + bar + "\u2510");
        for (const std::string &l : panel.lines())
            row("\u2502" + l + "\u2502");
        row("\u2514" + bar + "\u2518");
        std::string fan = duty < 0 ? "fan: -" : "fan: " + std::to_string(duty) + " %";
        row(fan + "   frames: " + std::to_string(frames) + "   (Ctrl-C ends)");
        row("");
        for (size_t i = 0; i < kConsoleLines; i++)
            row(i < console.size() ? "  " + console[i] : "");
        s += "\x1b[J";
        write_all(STDOUT_FILENO, s);
    }
};

struct Channel {
    int read_fd = -1;   // the viewer's end
    int write_fd = -1;  // the program's stdout and stderr
};

Channel open_channel(bool pipe_only)
{
    Channel c;
    if (pipe_only) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            perror("ofm-view: pipe");
            exit(1);
        }
        c.read_fd = fds[0];
        c.write_fd = fds[1];
        return c;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("ofm-view: pseudo-terminal");
        exit(1);
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        perror("ofm-view: pseudo-terminal");
        exit(1);
    }
    // Raw, so the program's bytes arrive as written ("\r\n" stays as it is).
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    c.read_fd = master;
    c.write_fd = slave;
    return c;
}

pid_t start(const Options &o, const Channel &c)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        perror("ofm-view: fork");
        exit(1);
    }
    if (pid > 0)
        return pid;
    // The program has no shutdown of its own: never leave it behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    signal(SIGPIPE, SIG_DFL);
    setenv("OFM_SIM_PNG", o.png.c_str(), 1);
    setenv("OFM_SIM_TEXT", o.text.c_str(), 1);
    dup2(c.write_fd, STDOUT_FILENO);
    dup2(c.write_fd, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &a : o.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    fprintf(stderr, "ofm-view: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

}  // namespace

int main(int argc, char **argv)
{
    View v;
    v.opt = parse(argc, argv);
    v.tty = isatty(STDOUT_FILENO);
    v.panel.path = v.opt.text;
    make_parent_dirs(v.opt.png);
    make_parent_dirs(v.opt.text);
    unlink(v.opt.text.c_str());  // an old picture is not this run's

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  // no SA_RESTART: poll must wake up
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Channel ch = open_channel(v.opt.pipe);
    pid_t child = start(v.opt, ch);
    g_child = child;
    close(ch.write_fd);

    if (v.tty) {
        write_all(STDOUT_FILENO, "\x1b[?25l\x1b[2J");
        v.draw();
    } else {
        printf("picture: %s\ntext: %s\n", v.opt.png.c_str(), v.opt.text.c_str());
        fflush(stdout);
    }

    char buf[4096];
    bool open = true;
    while (open && !g_signal) {
        struct pollfd pfd {
            ch.read_fd, POLLIN, 0
        };
        int ready = poll(&pfd, 1, 100);
        bool changed = false;
        if (ready > 0) {
            ssize_t n = read(ch.read_fd, buf, sizeof buf);
            if (n > 0) {
                v.input(buf, static_cast<size_t>(n));
                changed = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;  // EIO: the pseudo-terminal's last writer is gone
            }
        }
        changed |= v.frame();
        if (v.tty && changed)
            v.draw();
    }
    v.flush_partial();

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = -1;
    v.frame();
    if (v.tty) {
        v.draw();
        write_all(STDOUT_FILENO, "\x1b[?25h");
    }
    if (g_signal)
        return 128 + g_signal;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
