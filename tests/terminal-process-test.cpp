#include "terminal-process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

// A record that always ends in terminal_close.
struct child {
    terminal_process p{};
    ~child() { terminal_close(&p); }
};

int start_shell(terminal_process *p, const char *script, int cols = 0, int rows = 0)
{
    const char *argv[] = {"/bin/sh", "-c", script, nullptr};
    return terminal_start(p, argv, cols, rows);
}

// Waits (up to a generous hang guard) until the output has something or has ended.
void wait_readable(terminal_process *p)
{
    pollfd fd{p->output, POLLIN, 0};
    poll(&fd, 1, 20000);
}

// What the child writes until `until` has appeared, or, with an empty `until`, until its
// output ends. Small reads, so that they are often partial.
std::string read_output(terminal_process *p, const std::string &until = "")
{
    std::string out;
    char buffer[7];
    while (until.empty() || out.find(until) == std::string::npos) {
        int n = terminal_read(p, buffer, sizeof buffer);
        if (n < 0)
            break;
        if (n == 0)
            wait_readable(p);
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

int wait_exit(terminal_process *p)
{
    int status = -1000;
    for (int guard = 0; guard < 20000 && !terminal_exited(p, &status); guard++)
        usleep(1000);
    return status;
}

bool is_zeroed(const terminal_process &p)
{
    terminal_process zero{};
    return memcmp(&p, &zero, sizeof p) == 0;
}

TEST(TerminalProcess, OutputAndExitStatus)
{
    struct {
        const char *script;
        const char *output;
        int status;
    } cases[] = {
        {"printf 'hello\\nworld'; exit 7", "hello\nworld", 7},
        {"echo out; echo err >&2", "out\nerr\n", 0},
        {"exit 255", "", 255},
        {"printf x; kill -TERM $$", "x", 128 + SIGTERM},
        {"kill -KILL $$", "", 128 + SIGKILL},
        {"cat", "", 0}, // standard input is /dev/null: cat ends at once
    };
    for (auto &c : cases) {
        child ch;
        ASSERT_EQ(start_shell(&ch.p, c.script), 0) << c.script;
        EXPECT_EQ(read_output(&ch.p), c.output) << c.script;
        EXPECT_EQ(wait_exit(&ch.p), c.status) << c.script;
        // Cached: the same answer on every call until the record is closed.
        int again = -1;
        EXPECT_EQ(terminal_exited(&ch.p, &again), 1);
        EXPECT_EQ(again, c.status);
        char rest[16];
        EXPECT_EQ(terminal_read(&ch.p, rest, sizeof rest), -1); // the output stays ended
    }
}

TEST(TerminalProcess, ChildHoldsOnlyDevNullAndOnePipe)
{
    // A descriptor the viewer leaves inheritable must still not reach the child.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    child ch;
    // Once "ready" is out the shell has finished starting and opens nothing more.
    ASSERT_EQ(start_shell(&ch.p, "echo ready; kill -STOP $$"), 0);
    close(leaked);
    ASSERT_EQ(read_output(&ch.p, "ready\n"), "ready\n");

    std::string fds = "/proc/" + std::to_string(ch.p.process) + "/fd";
    std::vector<std::string> held;
    if (DIR *dir = opendir(fds.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[256] = "";
            ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            held.push_back(std::string(entry->d_name) + " " + std::string(target, n > 0 ? n : 0));
        }
        closedir(dir);
    }
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held.size(), 3u) << ::testing::PrintToString(held);
    EXPECT_EQ(held[0], "0 /dev/null");
    EXPECT_EQ(held[1].rfind("1 pipe:", 0), 0u) << held[1];
    EXPECT_EQ(held[2], "2" + held[1].substr(1)); // the same pipe as standard output
}

TEST(TerminalProcess, ReadNeverBlocksAndCloseKillsARunningChild)
{
    child ch;
    ASSERT_EQ(start_shell(&ch.p, "exec sleep 60"), 0);
    pid_t pid = ch.p.process;
    char buffer[16];
    EXPECT_EQ(terminal_read(&ch.p, buffer, sizeof buffer), 0);
    EXPECT_EQ(terminal_read(&ch.p, buffer, -1), -1);
    int status = -5;
    EXPECT_EQ(terminal_exited(&ch.p, &status), 0);
    EXPECT_EQ(status, -5);
    EXPECT_EQ(terminal_write(&ch.p, "x", 1), -1);   // pipe mode has no input
    EXPECT_EQ(terminal_resize(&ch.p, 80, 24), -1); // nor a terminal size

    terminal_close(&ch.p);
    EXPECT_TRUE(is_zeroed(ch.p));
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // already reaped by the close
    EXPECT_EQ(errno, ECHILD);
    terminal_close(&ch.p); // twice is harmless
    EXPECT_TRUE(is_zeroed(ch.p));
}

TEST(TerminalProcess, ZeroedRecordTouchesNothing)
{
    int zero_fd_flags = fcntl(0, F_GETFD);
    if (zero_fd_flags < 0) { // make sure descriptor 0 exists, so that closing it would show
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
        zero_fd_flags = fcntl(0, F_GETFD);
    }
    terminal_process p{};
    char buffer[4];
    int status = -5;
    EXPECT_EQ(terminal_read(&p, buffer, sizeof buffer), -1);
    EXPECT_EQ(terminal_write(&p, "x", 1), -1);
    EXPECT_EQ(terminal_resize(&p, 80, 24), -1);
    EXPECT_EQ(terminal_exited(&p, &status), 0);
    EXPECT_EQ(status, -5);
    terminal_close(&p);
    terminal_close(&p);
    EXPECT_TRUE(is_zeroed(p));
    EXPECT_EQ(fcntl(0, F_GETFD), zero_fd_flags) << "descriptor 0 was closed";
}

// Once the exit status is collected the pid may be reused: close must neither signal nor
// wait for it. Here the record's pid names a live process that is not the record's child.
TEST(TerminalProcess, ReapedChildIsNeverSignalledOrWaitedForAgain)
{
    pid_t other;
    const char *argv[] = {"/bin/sleep", "60", nullptr};
    ASSERT_EQ(posix_spawn(&other, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ), 0);

    child ch;
    ASSERT_EQ(start_shell(&ch.p, "exit 3"), 0);
    EXPECT_EQ(wait_exit(&ch.p), 3);
    ch.p.process = other; // as if the system had handed the reaped pid to another process
    int status = -1;
    EXPECT_EQ(terminal_exited(&ch.p, &status), 1);
    EXPECT_EQ(status, 3);
    terminal_close(&ch.p);

    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other process was killed or reaped";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST(TerminalProcess, RefusedStartsLeaveTheRecordZeroed)
{
    std::string long_argument(0x20000, 'a');
    std::string longest(0x1FFFF, 'a');
    struct {
        const char *what;
        std::vector<const char *> argv;
        int cols;
        int result;
    } cases[] = {
        {"argument of 131072 bytes", {"/bin/sh", "-c", "exit 0", long_argument.c_str()}, 0, -1},
        {"argument of 131071 bytes", {"/bin/sh", "-c", "exit 0", longest.c_str()}, 0, 0},
        {"invalid UTF-8 byte", {"/bin/sh", "-c", "exit 0", "\xff"}, 0, -1},
        {"overlong UTF-8", {"/bin/sh", "-c", "exit 0", "\xc0\x80"}, 0, -1},
        {"UTF-16 surrogate", {"/bin/sh", "-c", "exit 0", "\xed\xa0\x80"}, 0, -1},
        {"truncated UTF-8", {"/bin/sh", "-c", "exit 0", "a\xe2\x82"}, 0, -1},
        {"valid UTF-8", {"/bin/sh", "-c", "exit 0", "\xc3\xa9\xf0\x9f\x98\x80"}, 0, 0},
        {"no program", {}, 0, -1},
        {"missing program", {"/nonexistent/program"}, 0, -1},
        {"negative columns", {"/bin/sh", "-c", "exit 0"}, -1, -1},
        {"terminal without rows", {"/bin/sh", "-c", "exit 0"}, 80, -1},
    };
    for (auto &c : cases) {
        std::vector<const char *> argv = c.argv;
        argv.push_back(nullptr);
        child ch;
        memset(&ch.p, 0xAB, sizeof ch.p);
        EXPECT_EQ(terminal_start(&ch.p, argv.data(), c.cols, 0), c.result) << c.what;
        if (c.result == 0)
            EXPECT_EQ(wait_exit(&ch.p), 0) << c.what;
        else
            EXPECT_TRUE(is_zeroed(ch.p)) << c.what;
    }
    terminal_process p;
    EXPECT_EQ(terminal_start(&p, nullptr, 0, 0), -1);
    EXPECT_TRUE(is_zeroed(p));
}

TEST(TerminalProcess, PseudoTerminalHasSizeInputAndResize)
{
    child ch;
    ASSERT_EQ(start_shell(&ch.p, "stty size; stty -echo; echo ready; read line; echo got:$line; stty size",
                          40, 12), 0);
    EXPECT_NE(read_output(&ch.p, "ready").find("12 40"), std::string::npos);
    ASSERT_EQ(terminal_resize(&ch.p, 100, 30), 0);
    EXPECT_EQ(terminal_write(&ch.p, "hi\n", 3), 3);
    std::string out = read_output(&ch.p);
    EXPECT_NE(out.find("got:hi"), std::string::npos) << out;
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    EXPECT_EQ(wait_exit(&ch.p), 0);

    std::string big(4097, 'x');
    EXPECT_EQ(terminal_write(&ch.p, big.data(), 4097), -1);
    EXPECT_EQ(terminal_write(&ch.p, big.data(), -1), -1);
    EXPECT_EQ(terminal_resize(&ch.p, 0, 30), -1);
}

} // namespace
