// A private X server for window tests and benchmarks: start Xvfb on a free display, run
// programs in it, and read back what is on its screen. Needs no test framework, so the
// benchmarks can use it too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xvfb {

long long now_ms();  // monotonic clock
void pause_ms(int ms);

// Starts argv[0] (a path) with the current environment plus extra "NAME=value" entries (a bare
// "NAME" leaves that variable out);
// standard input and output go to /dev/null, standard error to err_path when given (else
// /dev/null). Returns the process id, or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &err_path = "");

// Waits for pid to end, killing it after limit_ms; returns its exit status, 128 + signal,
// or -1 when it had to be killed.
int wait_for(pid_t pid, int limit_ms);

// An Xvfb on a display it picks itself, with one 24-bit screen; stopped at scope end.
// It also stands for the rest of a desktop session: a private home folder and runtime folder
// (XDG_RUNTIME_DIR) for the programs started in it, removed at scope end. Without a runtime
// folder the sound client library that libmpv loads makes its own folder in TMPDIR and
// remembers it in the home folder; with the user's own, a test would talk to the user's
// sound server.
struct server {
    int display = -1;
    pid_t pid = -1;
    void *connection = nullptr;  // our own client connection for reading the screen
    std::string session;         // holds home/ and runtime/; empty when it could not be made
    explicit server(int width = 1280, int height = 800);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;
    std::string name() const { return ":" + std::to_string(display); }
    std::string env() const { return "DISPLAY=" + name(); }
    // DISPLAY, HOME and XDG_RUNTIME_DIR for a program that runs in this session.
    std::vector<std::string> session_env() const;
};

// As spawn, for a program of the session of x: the environment also holds x.session_env().
pid_t spawn(const server &x, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &err_path = "");

// A rectangle of the screen as 8-bit RGB triples, row by row.
struct image {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool empty() const { return width == 0; }
    // The pixel at screen coordinates (sx, sy), which must lie inside the rectangle.
    const unsigned char *at(int sx, int sy) const
    {
        return rgb.data() + ((size_t)(sy - y) * (size_t)width + (size_t)(sx - x)) * 3;
    }
};

// Reads a rectangle of the root window; the whole screen when width or height is 0. An empty
// image when the server cannot be read.
image capture(server &x, int left = 0, int top = 0, int width = 0, int height = 0);

// Runs xdotool on the server (there is no window manager, so only key, type and mouse
// commands work); true when it succeeded.
bool xdotool(const server &x, const std::vector<std::string> &args);

// Pixels that differ between two captures of the same rectangle.
long differing_pixels(const image &a, const image &b);

} // namespace xvfb
