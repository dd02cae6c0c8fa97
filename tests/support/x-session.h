// A private X server for window tests, with the viewer started in it, screenshots of the
// root window and synthetic input through xdotool (there is no window manager).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

long long monotonic_ms();
void pause_ms(int ms);

// Starts argv with the parent's environment plus env, standard input and output on /dev/null.
pid_t spawn_process(const std::vector<std::string> &argv, const std::vector<std::string> &env);
// Waits for pid to end, killing it after the hang guard; its exit status, 128 + signal, or -1.
int wait_for_exit(pid_t pid, int limit_ms);

// Xvfb on a free display with one 1280 x 800 x 24 screen; stopped at scope end.
struct x_server {
    int display = -1;
    pid_t pid = -1;
    x_server();
    ~x_server();
    x_server(const x_server &) = delete;
    x_server &operator=(const x_server &) = delete;
    std::string name() const { return ":" + std::to_string(display); }
};

struct screenshot {
    int width = 0, height = 0;
    std::string rgb;
    const unsigned char *at(int x, int y) const
    {
        return (const unsigned char *)rgb.data() + ((size_t)y * (size_t)width + (size_t)x) * 3;
    }
};

screenshot take_screenshot(const x_server &x);

// Runs xdotool on the server with the given arguments; true when it succeeded.
bool xdotool(const x_server &x, const std::vector<std::string> &args);

} // namespace test_support
