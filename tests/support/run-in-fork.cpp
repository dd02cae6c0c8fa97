/*
 * Runs an entry point in a forked child as if it were its own process and collects what it prints.
 * run_in_fork makes two pipes and forks. The child, in run_child, applies the environment, points
 * standard output and error at the pipes, calls the entry and leaves with _exit. The parent drains
 * both pipes with poll until each closes or the deadline passes, then reaps the child and decodes
 * its status.
 */
#include "run-in-fork.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace test_support {

namespace {

long long monotonic_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 3 s and 250000000 ns give 3250.
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

[[noreturn]] void run_child(entry_point entry, const std::vector<std::string> &argv,
                            const std::vector<std::string> &env, int out_fd, int err_fd)
{
    for (const std::string &entry_text : env) {
        size_t eq = entry_text.find('=');
        // An entry without '=' sets the whole text as a name with an empty value.
        setenv(entry_text.substr(0, eq).c_str(), eq == std::string::npos ? "" : entry_text.c_str() + eq + 1, 1);
    }
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    // Copied so the entry point gets writable char* arguments, as main would.
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (std::string &arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    int status = entry((int)copy.size(), args.data());
    // Flushed by hand because _exit skips stdio flushing and every atexit handler, including those
    // the test program registered.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

} // namespace

run_result run_in_fork(entry_point entry, const std::vector<std::string> &argv,
                       const std::vector<std::string> &env, int timeout_ms)
{
    run_result result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0)
        return result;
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    // Buffered output of the test itself must not be written twice by the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        run_child(entry, argv, env, out_pipe[1], err_pipe[1]);
    }
    // The parent drops its write ends so that a read returns 0 once the child and anything it
    // started have closed theirs.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    long long deadline = monotonic_ms() + timeout_ms;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // A failed poll, such as one cut short by a signal, just retries until the deadline.
        if (poll(fds, 2, (int)left) < 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline by SIGKILL (9) reports 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace test_support
