// The console's text rule on every shape of line: one odd byte at each
// place of lines from one byte to three words long, each line its own
// write, as the line-buffered console makes them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cases.h"
#include "process.h"

namespace {

struct ByteCase {
    const char *name;
    unsigned char byte;
    bool kept;  // passes as it is; otherwise it becomes '?'
};

void PrintTo(const ByteCase &c, std::ostream *os)
{
    *os << c.name;
}

const ByteCase BYTES[] = {
    {"start of heading", 0x01, false},
    {"tab", 0x09, true},
    {"carriage return", 0x0d, true},
    {"unit separator", 0x1f, false},
    {"space", 0x20, true},
    {"tilde", 0x7e, true},
    {"delete", 0x7f, false},
    {"lone continuation byte", 0x80, false},
    {"C1 lead alone", 0xc2, false},
    {"overlong lead", 0xc0, false},
    {"ff", 0xff, false},
};

// What a child process's console made of the lines, each written and
// flushed on its own.
std::string console_of(const std::vector<std::string> &lines)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        console_as_text();
        for (const std::string &l : lines) {
            fputs(l.c_str(), stdout);
            fflush(stdout);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

class ConsoleText : public testing::TestWithParam<ByteCase> {};

TEST_P(ConsoleText, EveryPlaceOfEveryLength)
{
    const ByteCase &c = GetParam();
    std::vector<std::string> lines;
    std::string want;
    for (size_t len = 1; len <= 24; len++) {
        for (size_t at = 0; at < len; at++) {
            std::string line;
            for (size_t i = 0; i < len; i++)
                line += char('a' + i % 26);
            line[at] = char(c.byte);
            std::string seen = line;
            if (!c.kept)
                seen[at] = '?';
            lines.push_back(line + "\n");
            want += seen + "\n";
        }
    }
    EXPECT_EQ(console_of(lines), want);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleText, testing::ValuesIn(BYTES), cases::ByName());

}  // namespace
