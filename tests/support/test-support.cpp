/*
 * Shared helpers for the tests: paths of the build, scratch folders, readings of /proc, and ways
 * to run programs under a time limit. spawn_with_pipes starts a program with the current
 * environment plus overrides and pipes on its standard streams. run_process drives it with poll,
 * feeding standard input and collecting both outputs until the deadline. start_server uses it for
 * a Python fake server whose first line gives its port, and stop_server ends that server.
 * run_unless_clock_decided reruns a scenario whose failures a busy machine may have caused.
 */
#include "test-support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace test_support {

// These paths are fixed at build time by macros.
std::string binary_path() { return VELLICOR_BINARY; }
std::string tests_dir() { return VELLICOR_TESTS_DIR; }
std::string build_dir() { return VELLICOR_TEST_BUILD_DIR; }

temp_dir::temp_dir()
{
    // TMPDIR counts only when it is an absolute path; otherwise /tmp is used.
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/vellicor-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the XXXXXX in place; on failure path stays "", and the destructor then
    // removes nothing.
    if (mkdtemp(buffer.data()))
        path = buffer.data();
}

temp_dir::~temp_dir()
{
    if (!path.empty()) {
        std::error_code ignored;
        // The error code form keeps a folder that is already gone from throwing inside a
        // destructor.
        std::filesystem::remove_all(path, ignored);
    }
}

std::vector<pid_t> process_ids()
{
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        // Names that are not numbers, such as "self", give 0 from atoi and are skipped.
        pid_t pid = atoi(e->d_name);
        if (pid > 0)
            out.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return out;
}

// The fields of /proc/PID/stat after the command name (which may itself hold ')'): the
// state, then the parent's id, ...; "" when the process is gone.
static std::string stat_after_name(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is used because the name may hold one: "42 (a) b) R 7 ..." yields "R 7 ...".
    size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? "" : stat.substr(name_end + 2);
}

bool process_runs(pid_t pid)
{
    std::string fields = stat_after_name(pid);
    // Z marks a zombie; X and x mark dead states.
    return !fields.empty() && fields[0] != 'Z' && fields[0] != 'X' && fields[0] != 'x';
}

pid_t parent_of(pid_t pid)
{
    std::string fields = stat_after_name(pid);
    // Skips the one-letter state and its space: "R 7 ..." gives 7.
    return fields.size() > 2 ? (pid_t)atoi(fields.c_str() + 2) : -1;
}

std::string command_line(pid_t pid)
{
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments are separated by NULs, so the final NUL leaves a trailing space: "a\0b\0" becomes
    // "a b ".
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline;
}

std::vector<pid_t> chat_workers(const std::string &folder)
{
    std::vector<pid_t> out;
    for (pid_t pid : process_ids()) {
        std::string cmdline = command_line(pid);
        // Both checks are substring tests, so a folder whose path is part of another's also
        // matches that one.
        if (cmdline.find("-chat-worker") != std::string::npos && cmdline.find(folder) != std::string::npos)
            out.push_back(pid);
    }
    return out;
}

pid_t fork_and_hold(const std::function<std::string()> &work, std::string &said)
{
    said.clear();
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    // The child writes one line and then sleeps in pause forever; only a signal ends it.
    if (pid == 0) {
        close(fds[0]);
        std::string line = work() + "\n";
        if (write(fds[1], line.data(), line.size()) != (ssize_t)line.size())
            _exit(1);
        for (;;)
            pause();
    }
    close(fds[1]);
    char c;
    // Reads up to the newline or end of file; when the child could not write, said stays empty
    // while the pid is still returned.
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        said += c;
    close(fds[0]);
    return pid;
}

void kill_and_reap(pid_t pid)
{
    if (pid > 0) {
        // SIGKILL cannot be caught, so waitpid returns once the child is gone and no zombie is
        // left.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void write_file(const std::string &path, const std::string &data)
{
    // Truncates any existing file; write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

static long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

static std::vector<std::string> merged_environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // An inherited entry is dropped when any extra entry starts with its name and '=': with
        // extra {"HOME=/x"}, the parent's HOME is left out and "HOME=/x" is appended.
        for (const auto &x : extra)
            if (x.compare(0, name.size() + 1, name + "=") == 0)
                overridden = true;
        if (!overridden)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

static int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    // -1 for a status that is neither a normal exit nor a death by signal.
    return -1;
}

static pid_t spawn_with_pipes(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                              int *in_fd, int *out_fd, int *err_fd)
{
    int in[2], out[2], err[2];
    // Every end is close-on-exec, so the child keeps only the copies that dup2 puts at 0, 1 and 2,
    // since dup2 clears that flag on the copy.
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(err, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without err_fd, standard error shares the output pipe.
    posix_spawn_file_actions_adddup2(&actions, err_fd ? err[1] : out[1], 2);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = merged_environment(env);
    auto c_args = c_strings(args);
    auto c_env = c_strings(environment);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path and does no PATH search.
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, c_args.data(), c_env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading out_fd returns 0 once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    *in_fd = in[1];
    *out_fd = out[0];
    if (err_fd)
        *err_fd = err[0];
    else
        close(err[0]);
    return pid;
}

run_result run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       int timeout_ms, const std::string &stdin_data)
{
    run_result result;
    int in_fd, out_fd, err_fd;
    long long start = now_ms();
    pid_t pid = spawn_with_pipes(argv, env, &in_fd, &out_fd, &err_fd);
    if (pid < 0)
        return result;
    // Ignored for the whole test process, so writing to a child that closed its input fails with
    // an error instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // Empty input closes standard input at once, so the child reads end of file. Otherwise the
    // pipe is made non-blocking, so a write takes only what fits and the loop keeps reading the
    // outputs.
    if (stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    // The deadline counts from before the spawn, as does took_ms.
    long long deadline = start + timeout_ms;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_open)
            fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, (int)left) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
                if (w > 0)
                    written += (size_t)w;
                // A write error or the last byte closes standard input, which gives the child end
                // of file.
                if (w < 0 || written == stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool is_out = fds[i].fd == out_fd;
            // A pipe closes on end of file or on a read error other than EINTR; the loop ends once
            // both outputs are closed, even if input is still pending.
            if (r > 0)
                (is_out ? result.out : result.err).append(buffer, (size_t)r);
            else if (r == 0 || errno != EINTR)
                (is_out ? out_open : err_open) = false;
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_fd);
    close(err_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = decode_status(status);
    result.took_ms = now_ms() - start;
    return result;
}

void run_unless_clock_decided(int runs, const std::function<bool(int run)> &scenario)
{
    for (int run = 1;; run++) {
        testing::TestPartResultArray failures;
        bool clock_may_have_decided;
        {
            // Failures of checks made on this thread during the run go into failures instead of
            // into the test result.
            testing::ScopedFakeTestPartResultReporter capture(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            clock_may_have_decided = scenario(run);
        }
        // With runs 3: run 1 fails and returns true, so run 2 starts; run 2 fails and returns
        // false, so its failures are reported without the note. Had runs 1 to 3 all failed and
        // returned true, run 3's failures would be reported with the note.
        if (failures.size() > 0 && clock_may_have_decided && run < runs)
            continue;
        for (int i = 0; i < failures.size(); i++) {
            const testing::TestPartResult &f = failures.GetTestPartResult(i);
            ADD_FAILURE_AT(f.file_name() ? f.file_name() : "(unknown file)", f.line_number())
                << f.message() << (clock_may_have_decided ? "\n(in run " + std::to_string(run) +
                                                                ", which may have run out of time on a busy machine)"
                                                          : std::string());
        }
        return;
    }
}

server_process start_server(const std::string &script, const std::vector<std::string> &args, int timeout_ms)
{
    server_process server;
    // A relative script is looked up under the fakes folder of the source tests; -u makes Python's
    // output unbuffered, so the port line arrives without waiting.
    std::vector<std::string> argv = {"/usr/bin/python3", "-u",
                                     script[0] == '/' ? script : tests_dir() + "/fakes/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn_with_pipes(argv, {}, &server.stdin_fd, &server.stdout_fd, nullptr);
    if (pid < 0)
        return server;
    server.pid = pid;
    long long deadline = now_ms() + timeout_ms;
    std::string line;
    // Reads one byte at a time so that nothing after the first line is taken out of the pipe.
    while (line.find('\n') == std::string::npos) {
        long long left = deadline - now_ms();
        pollfd fd = {server.stdout_fd, POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, (int)left) <= 0)
            break;
        char c;
        if (read(server.stdout_fd, &c, 1) != 1)
            break;
        line += c;
    }
    server.first_line = line;
    // "PORT 8443\n" gives port 8443; anything else, including a partial line left at timeout,
    // stops the server.
    if (line.rfind("PORT ", 0) == 0) {
        server.port = atoi(line.c_str() + 5);
        return server;
    }
    stop_server(server);
    server.pid = -1;
    return server;
}

void stop_server(server_process &server)
{
    if (server.pid <= 0)
        return;
    close(server.stdin_fd);
    long long deadline = now_ms() + 2000;
    int status;
    // Checks for the exit every 10 ms; after 2 s it kills and reaps the server.
    while (waitpid(server.pid, &status, WNOHANG) == 0) {
        if (now_ms() > deadline) {
            kill(server.pid, SIGKILL);
            waitpid(server.pid, &status, 0);
            break;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    close(server.stdout_fd);
    server.pid = -1;
}

hidden_fonts hide_system_fonts(const std::string &folder)
{
    hidden_fonts h;
    for (const char *mono : {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
                             "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
                             "/usr/share/fonts/truetype/hack/Hack-Regular.ttf"}) {
        std::error_code error;
        // The first copy that succeeds wins; later candidates are skipped once font is set.
        if (h.font.empty() && std::filesystem::copy_file(mono, folder + "/mono.ttf", error))
            h.font = folder + "/mono.ttf";
    }
    if (h.font.empty()) {
        h.why = "no monospace font of the system to copy";
        return h;
    }
    // unshare creates a user namespace where the caller is root, plus a mount namespace. In it, sh
    // mounts an empty tmpfs over the font folder and execs the program appended after "sh", which
    // becomes $0.
    h.prefix = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount",
                "/bin/sh", "-c", "mount -t tmpfs none /usr/share/fonts && exec \"$@\"", "sh"};
    std::vector<std::string> probe = h.prefix;
    probe.push_back("/bin/true");
    // The prefix is tried once with /bin/true; on failure it is cleared and why carries the error
    // output.
    run_result r = run_process(probe, {}, 60000);
    if (r.status != 0) {
        h.why = "cannot hide the system's fonts in a mount namespace of its own (unshare): " + r.err;
        h.prefix.clear();
    }
    return h;
}

} // namespace test_support
