// The chat child process: posix_spawn on a pipe or a pseudo-terminal, non-blocking reads,
// exit status collected once, and a kill-and-reap close.
#include "terminal-process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emote-spans.h"

extern char **environ;

namespace {

constexpr size_t argument_limit = 0x20000; // an argument must be shorter, in bytes
constexpr int write_limit = 4096;
constexpr int size_limit = 0x7FFF; // pseudo-terminal sizes are 16-bit

// The child learns its starter's process id from this variable (see terminal_follow_parent).
constexpr char parent_variable[] = "VELLICOR_PARENT_PID";

// Arguments are UTF-8 (strict: no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(const char *text, size_t length)
{
    uint32_t code;
    for (size_t at = 0; at < length;) {
        int step = emote_utf8(text + at, static_cast<int>(length - at), &code);
        if (step == 0)
            return false;
        at += static_cast<size_t>(step);
    }
    return true;
}

bool valid_arguments(const char *const *argv)
{
    if (!argv || !argv[0])
        return false;
    for (const char *const *arg = argv; *arg; arg++) {
        size_t length = strnlen(*arg, argument_limit);
        if (length >= argument_limit || !valid_utf8(*arg, length))
            return false;
    }
    return true;
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Moves a new descriptor above the standard ones, close-on-exec, so that the child's
// descriptors 0 to 2 can be set up whatever the viewer itself has open.
bool above_standard(int &fd)
{
    if (fd > 2) {
        return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
    return fd >= 0;
}

bool set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The descriptors of one start; whatever is not handed to the record is closed.
struct launch {
    int output_read = -1;
    int output_write = -1;
    int master = -1;
    int slave = -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false;
    bool have_attributes = false;

    ~launch()
    {
        if (have_actions)
            posix_spawn_file_actions_destroy(&actions);
        if (have_attributes)
            posix_spawnattr_destroy(&attributes);
        close_fd(output_read);
        close_fd(output_write);
        close_fd(master);
        close_fd(slave);
    }
};

// Pipe mode: /dev/null on 0, the pipe's write end on 1 and 2.
bool pipe_actions(launch &l)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    l.output_read = fds[0];
    l.output_write = fds[1];
    return above_standard(l.output_read) && above_standard(l.output_write) &&
           posix_spawn_file_actions_addopen(&l.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&l.actions, l.output_write, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&l.actions, l.output_write, 2) == 0;
}

// Pseudo-terminal mode: a new session whose controlling terminal is the slave side, on
// descriptors 0 to 2.
bool console_actions(launch &l, int cols, int rows)
{
    if (cols > size_limit || rows < 1 || rows > size_limit)
        return false;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&l.master, &l.slave, nullptr, nullptr, &size) != 0)
        return false;
    char name[128];
    // Opened by name after the child's setsid, the slave becomes its controlling terminal.
    return above_standard(l.master) && above_standard(l.slave) &&
           ptsname_r(l.master, name, sizeof name) == 0 &&
           posix_spawn_file_actions_addopen(&l.actions, 0, name, O_RDWR, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&l.actions, 0, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&l.actions, 0, 2) == 0;
}

// The viewer's environment for the child, with the variable naming this process as its
// starter in place of any inherited one. `entries` points into `own` and `environ`.
struct child_environment {
    std::string own;
    std::vector<char *> entries;
};

void make_child_environment(child_environment &env)
{
    size_t prefix = sizeof parent_variable - 1;
    env.own = std::string(parent_variable) + "=" + std::to_string(getpid());
    for (char **entry = environ; entry && *entry; entry++)
        if (strncmp(*entry, parent_variable, prefix) != 0 || (*entry)[prefix] != '=')
            env.entries.push_back(*entry);
    env.entries.push_back(env.own.data());
    env.entries.push_back(nullptr);
}

// The exit status as the caller sees it: the exit code, or 128 + N for signal N.
int decode_status(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

pid_t wait_child(pid_t pid, int *wait_status, int options)
{
    pid_t result;
    do
        result = waitpid(pid, wait_status, options);
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

int terminal_start(terminal_process *p, const char *const *argv, int cols, int rows)
{
    if (!p)
        return -1;
    memset(p, 0, sizeof *p);
    if (!valid_arguments(argv) || cols < 0)
        return -1;

    launch l;
    if (posix_spawn_file_actions_init(&l.actions) != 0)
        return -1;
    l.have_actions = true;
    if (posix_spawnattr_init(&l.attributes) != 0)
        return -1;
    l.have_attributes = true;
    bool console = cols > 0;
    if (!(console ? console_actions(l, cols, rows) : pipe_actions(l)))
        return -1;
    // The child starts with default signal handling (the viewer ignores SIGPIPE) and no
    // blocked signals; on a pseudo-terminal it leads a session of its own.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (console ? POSIX_SPAWN_SETSID : 0);
    if (posix_spawnattr_setsigmask(&l.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&l.attributes, &defaults) != 0 ||
        posix_spawnattr_setflags(&l.attributes, flags) != 0)
        return -1;
    // The child keeps descriptors 0 to 2 only, whatever else the viewer has open.
    if (posix_spawn_file_actions_addclosefrom_np(&l.actions, 3) != 0)
        return -1;

    int output = console ? l.master : l.output_read;
    int input = -1;
    if (!set_nonblocking(output))
        return -1;
    if (console && (input = fcntl(l.master, F_DUPFD_CLOEXEC, 3)) < 0)
        return -1;

    child_environment env;
    make_child_environment(env);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &l.actions, &l.attributes, const_cast<char *const *>(argv), env.entries.data()) !=
        0) {
        close_fd(input);
        return -1;
    }
    p->process = pid;
    p->input = input;
    p->output = output;
    p->console = console;
    if (console)
        l.master = -1;
    else
        l.output_read = -1;
    return 0;
}

int terminal_read(terminal_process *p, char *data, int size)
{
    if (!p || !p->process || size < 0 || !data)
        return -1;
    if (size == 0)
        return 0;
    for (;;) {
        ssize_t n = read(p->output, data, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1; // end of the output (EOF, or EIO on a pseudo-terminal) or an error
    }
}

int terminal_write(terminal_process *p, const char *data, int size)
{
    if (!p || !p->process || !p->console || p->input < 0 || !data ||
        static_cast<unsigned int>(size) > static_cast<unsigned int>(write_limit))
        return -1;
    ssize_t n;
    do
        n = write(p->input, data, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int terminal_resize(terminal_process *p, int cols, int rows)
{
    if (!p || !p->process || !p->console || cols < 1 || cols > size_limit || rows < 1 || rows > size_limit)
        return -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    return ioctl(p->output, TIOCSWINSZ, &size) == 0 ? 0 : -1;
}

int terminal_exited(terminal_process *p, int *status)
{
    if (!p || !p->process)
        return 0;
    if (!p->exited) {
        int wait_status = 0;
        pid_t result = wait_child(p->process, &wait_status, WNOHANG);
        if (result == 0)
            return 0;
        // Reaped now, or already reaped by someone else (ECHILD): either way this pid is
        // never waited for or signalled again, as it may belong to another process soon.
        p->exited = 1;
        p->status = result == p->process ? decode_status(wait_status) : -1;
    }
    if (status)
        *status = p->status;
    return 1;
}

void terminal_close(terminal_process *p)
{
    if (!p)
        return;
    if (p->process) {
        if (!terminal_exited(p, nullptr)) {
            kill(p->process, SIGKILL);
            int wait_status;
            wait_child(p->process, &wait_status, 0);
        }
        close_fd(p->input);
        close_fd(p->output);
    }
    memset(p, 0, sizeof *p);
}

void terminal_follow_parent(void)
{
    const char *value = getenv(parent_variable);
    if (!value)
        return;
    char *end = nullptr;
    errno = 0;
    long parent = strtol(value, &end, 10);
    bool named = errno == 0 && end != value && *end == 0 && parent > 0;
    // Whatever this process starts is not a child of the viewer.
    unsetenv(parent_variable);
    if (!named)
        return;
    // Set first and checked after: a starter that ended before this call has already handed
    // the process to another parent, and the signal would never come.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != static_cast<pid_t>(parent))
        _exit(1);
}
