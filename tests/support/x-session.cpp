/*
 * Runs helper processes and a private Xvfb for window tests. spawn_process starts a program with
 * the inherited environment plus extra entries, and wait_for_exit polls it to an end under a
 * deadline. x_server probes display numbers 140 to 239 for one whose lock file and socket are both
 * absent, and keeps the first Xvfb whose socket appears. take_screenshot and xdotool run external
 * tools against that display through run_process, and the server's name() ties them together.
 */
#include "x-session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "test-support.h"

namespace test_support {

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds on the monotonic clock, which wall clock changes do not move; 2 s and 500000000
    // ns give 2500.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void pause_ms(int ms)
{
    // Splits ms into seconds and nanoseconds: 1250 gives {1, 250000000}.
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

pid_t spawn_process(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<std::string> a = args, e;
    for (char **p = environ; *p; p++)
        e.push_back(*p);
    e.insert(e.end(), env.begin(), env.end());
    std::vector<char *> argv, envp;
    for (auto &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null, while standard error stays inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for_exit(pid_t pid, int limit_ms)
{
    long long deadline = monotonic_ms() + limit_ms;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 20 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (monotonic_ms() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        pause_ms(20);
    }
    // exit(3) gives 3, and death by signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

x_server::x_server()
{
    // The loop ends at the first success, because pid then becomes positive.
    for (int n = 140; n < 240 && pid < 0; n++) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0)
            continue;
        pid_t p = spawn_process(
            {"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {});
        long long deadline = monotonic_ms() + 15000;
        // Waits up to 15 s for the socket, and leaves early if Xvfb exits first.
        while (monotonic_ms() < deadline && access(socket.c_str(), F_OK) != 0 && waitpid(p, nullptr, WNOHANG) == 0)
            pause_ms(20);
        if (access(socket.c_str(), F_OK) == 0) {
            pid = p;
            display = n;
        } else {
            // The failed server is killed and reaped so that no zombie is left, and the next
            // number is tried.
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
}

x_server::~x_server()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        wait_for_exit(pid, 5000);
    }
}

screenshot take_screenshot(const x_server &x)
{
    screenshot shot;
    auto result = run_process({"/usr/bin/import", "-display", x.name(), "-window", "root", "-depth", "8", "ppm:-"}, {},
                              20000);
    const std::string &d = result.out;
    int w, h, max, used = 0;
    // %n records how many bytes the header used, and only a maxval of 255 is accepted.
    if (d.size() < 16 || sscanf(d.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
        return shot;
    // Skips the single whitespace byte after maxval: "P6 2 1 255\n" gives used 10 and start 11,
    // and then needs 6 bytes of pixels.
    size_t start = (size_t)used + 1;
    if (d.size() < start + (size_t)w * h * 3)
        return shot;
    shot.width = w;
    shot.height = h;
    shot.rgb = d.substr(start, (size_t)w * h * 3);
    return shot;
}

bool xdotool(const x_server &x, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {"DISPLAY=" + x.name()}, 20000).status == 0;
}

} // namespace test_support
