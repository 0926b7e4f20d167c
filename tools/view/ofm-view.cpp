// ofm-view: runs oled-fan-monitor on the simulated board and shows, live, the
// panel, the fan duty and the last console lines, redrawn in place: half
// blocks where the terminal is wide enough, else Braille (80 x 24 holds it).
//
//   ofm-view [--png PATH] [--text PATH] [--title TEXT] [--pipe] [PROGRAM [ARG...]]
//
// PROGRAM defaults to the simulated-board build beside this tool. The child
// inherits the environment, so OFM_SIM_SLEEP, OFM_SIM_CYCLES and the other
// simulated-board settings choose how it runs (sleeps are real by default).
// Its console arrives on a pseudo-terminal, so that it is line-buffered as on
// a terminal; --pipe uses a plain pipe instead, and the program then holds
// its lines until its buffer fills. Its standard error comes on a pipe of
// its own: those lines (the configuration's faults among them) stay below
// the panel, wrapped, while the console scrolls, and are printed in full
// when the view ends. The simulated panel answers at the bus and address of
// the file the program reads (its --config FILE, else the installed one),
// unless OFM_SIM_PANEL_BUS or OFM_SIM_PANEL_ADDRESS says otherwise. The
// panel is redrawn on every console line and every frame.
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

#include "config.h"
#include "view_draw.h"

namespace {

constexpr size_t CONSOLE_LINES = 8;
constexpr size_t NOTE_LINES = 32;

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_resized = 0;
volatile pid_t g_child = -1;

void on_signal(int sig)
{
    g_signal = sig;
    if (g_child > 0)
        kill(g_child, sig);
}

void on_winch(int)
{
    g_resized = 1;
}

struct Options {
    std::string png;
    std::string text;
    std::string title = "oled-fan-monitor on the simulated board";
    bool pipe = false;
    std::vector<std::string> command;
};

[[noreturn]] void usage(int code)
{
    fprintf(code ? stderr : stdout,
            "usage: ofm-view [--png PATH] [--text PATH] [--title TEXT] [--pipe] [PROGRAM "
            "[ARG...]]\n"
            "  --png PATH   where the panel picture goes (default $OFM_SIM_PNG or out/panel.png)\n"
            "  --text PATH  where the panel text goes (default: the PNG path with .txt)\n"
            "  --title TEXT the top line of the view\n"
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
        if ((a == "--png" || a == "--text" || a == "--title") && i + 1 < argc)
            (a == "--png" ? o.png : a == "--text" ? o.text : o.title) = argv[++i];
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

std::string full_path(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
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

struct Size {
    int columns = 80;
    int rows = 24;
};

Size terminal_size()
{
    struct winsize ws;
    Size size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        size.columns = ws.ws_col;
        size.rows = ws.ws_row;
    }
    return size;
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
};

struct View {
    Options opt;
    bool tty = false;
    Panel panel;
    std::deque<std::string> console;
    std::string partial;
    std::deque<std::string> notes;
    std::string note_partial;
    std::string panel_at;  // where the simulated panel answers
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
        while (console.size() > CONSOLE_LINES)
            console.pop_front();
        if (!tty)
            write_all(STDOUT_FILENO, l + "\n");
    }

    void note(const std::string &raw)
    {
        std::string l = printable(raw);
        notes.push_back(l);
        while (notes.size() > NOTE_LINES)
            notes.pop_front();
        if (!tty)
            write_all(STDOUT_FILENO, l + "\n");
    }

    // Whole lines of the bytes to one of the two kinds.
    template <class Each>
    static void split(std::string &partial, const char *buf, size_t n, Each each)
    {
        partial.append(buf, n);
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            each(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
    }

    void input(const char *buf, size_t n)
    {
        split(partial, buf, n, [this](const std::string &l) { line(l); });
    }

    void note_input(const char *buf, size_t n)
    {
        split(note_partial, buf, n, [this](const std::string &l) { note(l); });
    }

    void flush_partial()
    {
        if (!partial.empty())
            line(partial);
        partial.clear();
        if (!note_partial.empty())
            note(note_partial);
        note_partial.clear();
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
        Size size = terminal_size();
        view::Screen screen;
        screen.title = opt.title + "   picture: " + opt.png;
        screen.picture = view::from_half_blocks(panel.text);
        std::string fan = duty < 0 ? "fan: -" : "fan: " + std::to_string(duty) + " %";
        screen.status =
            fan + "   frames: " + std::to_string(frames) + "   " + panel_at + "   (Ctrl-C ends)";
        screen.console = console;
        screen.notes = notes;
        write_all(STDOUT_FILENO, view::paint(view::layout(screen, size.columns, size.rows),
                                             size.columns, size.rows));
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

// The file the program reads: its --config FILE, else the installed one.
std::string config_of(const std::vector<std::string> &command)
{
    for (size_t i = 1; i < command.size(); i++) {
        if (command[i] == "--config" && i + 1 < command.size())
            return command[i + 1];
        if (command[i].rfind("--config=", 0) == 0)
            return command[i].substr(9);
    }
    return CONFIG_PATH;
}

// The simulated panel where the file puts it, as the program parses it
// (a fault there leaves the default, as in the program), unless the
// environment places it. Returns where it answers, for the status line.
std::string place_the_panel(const std::vector<std::string> &command)
{
    std::string path = config_of(command);
    struct Settings s;
    FILE *quiet = fopen("/dev/null", "we");
    config_load(path.c_str(), path == CONFIG_PATH, &s, quiet ? quiet : stderr);
    if (quiet)
        fclose(quiet);
    char address[8];
    snprintf(address, sizeof address, "0x%02X", static_cast<unsigned>(s.panel.address));
    setenv("OFM_SIM_PANEL_BUS", std::to_string(s.panel.bus).c_str(), 0);
    setenv("OFM_SIM_PANEL_ADDRESS", address, 0);
    return std::string("panel: ") + getenv("OFM_SIM_PANEL_ADDRESS") + " on bus " +
           getenv("OFM_SIM_PANEL_BUS");
}

pid_t start(const Options &o, const Channel &c, int err_fd)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        perror("ofm-view: fork");
        exit(1);
    }
    if (pid > 0)
        return pid;
    // Never leave the program behind when the view dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    signal(SIGPIPE, SIG_DFL);
    setenv("OFM_SIM_PNG", o.png.c_str(), 1);
    setenv("OFM_SIM_TEXT", o.text.c_str(), 1);
    dup2(c.write_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &a : o.command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    fprintf(stderr, "ofm-view: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

// The terminal as it was before the view took it over.
struct Terminal {
    bool saved = false;
    struct termios input {};

    // The alternate screen keeps the frames out of the scrollback, and
    // without echo a stray key does not scribble over the picture.
    void take()
    {
        if (tcgetattr(STDIN_FILENO, &input) == 0) {
            saved = true;
            struct termios quiet = input;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
        write_all(STDOUT_FILENO, "\x1b[?1049h\x1b[?25l\x1b[2J");
    }

    void give_back()
    {
        write_all(STDOUT_FILENO, "\x1b[?25h\x1b[?1049l");
        if (saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &input);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    View v;
    v.opt = parse(argc, argv);
    v.tty = isatty(STDOUT_FILENO);
    v.panel.path = v.opt.text;
    make_parent_dirs(v.opt.png);
    make_parent_dirs(v.opt.text);
    // An old picture is not this run's: never name it as the last one.
    unlink(v.opt.text.c_str());
    unlink(v.opt.png.c_str());

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  // no SA_RESTART: poll must wake up
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    v.panel_at = place_the_panel(v.opt.command);
    Channel ch = open_channel(v.opt.pipe);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        perror("ofm-view: pipe");
        return 1;
    }
    pid_t child = start(v.opt, ch, err[1]);
    g_child = child;
    close(ch.write_fd);
    close(err[1]);

    Terminal term;
    if (v.tty) {
        term.take();
        v.draw();
    } else {
        printf("picture: %s\ntext: %s\n", v.opt.png.c_str(), v.opt.text.c_str());
        fflush(stdout);
    }

    char buf[4096];
    bool open = true;
    bool notes_open = true;
    while (open && !g_signal) {
        struct pollfd pfd[2] = {{ch.read_fd, POLLIN, 0}, {notes_open ? err[0] : -1, POLLIN, 0}};
        int ready = poll(pfd, 2, 100);
        bool changed = false;
        if (ready > 0 && pfd[1].revents != 0) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n > 0) {
                v.note_input(buf, static_cast<size_t>(n));
                changed = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                notes_open = false;
            }
        }
        if (ready > 0 && pfd[0].revents != 0) {
            ssize_t n = read(ch.read_fd, buf, sizeof buf);
            if (n > 0) {
                v.input(buf, static_cast<size_t>(n));
                changed = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;  // EIO: the pseudo-terminal's last writer is gone
            }
        }
        changed |= v.frame();
        if (g_resized) {
            g_resized = 0;
            changed = true;
        }
        if (v.tty && changed)
            v.draw();
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = -1;
    // What it wrote on standard error before it ended.
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; notes_open && (n = read(err[0], buf, sizeof buf)) > 0;)
        v.note_input(buf, static_cast<size_t>(n));
    v.flush_partial();
    v.frame();
    if (v.tty) {
        term.give_back();
        std::string end = g_signal            ? "stopped"
                          : WIFEXITED(status) ? "the program ended with status " +
                                                    std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status)
                              ? "the program ended by signal " + std::to_string(WTERMSIG(status))
                              : "the program ended";
        // Full paths: the shell that started the view may be elsewhere.
        if (v.frames > 0)
            printf("ofm-view: %s after %ld frames; the last picture is in %s and %s\n", end.c_str(),
                   v.frames, full_path(v.opt.png).c_str(), full_path(v.opt.text).c_str());
        else
            printf("ofm-view: %s before its first frame; no picture was drawn\n", end.c_str());
        for (const std::string &l : v.console)
            printf("  %s\n", l.c_str());
        if (!v.notes.empty())
            printf("on its standard error:\n");
        for (const std::string &l : v.notes)
            printf("  %s\n", l.c_str());
    }
    if (g_signal)
        return 128 + g_signal;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
