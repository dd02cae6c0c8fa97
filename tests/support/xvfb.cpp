/*
 * Starts and drives a private Xvfb session for window tests and benchmarks. server makes a
 * temporary folder with home and runtime subfolders and starts Xvfb with -displayfd, so the server
 * names its own display on a pipe. Teardown runs in order: client connection, then process, then
 * folder. start builds child environments in which extra entries override or remove inherited
 * ones, and spawn, xdotool and session_env layer the display and session variables on top of it.
 * capture loads libX11 once at run time, opens a connection lazily and keeps it on the server,
 * then converts root window pixels to packed RGB. differing_pixels compares two such images.
 */
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

extern char **environ;

namespace xvfb {

namespace {

// libX11 is loaded at run time: the viewer links it through SDL, but the test and benchmark
// executables do not.
struct xlib {
    // Function pointers filled by x11(); ok is set only when every one was found, and capture
    // checks it before using any of them.
    Display *(*open_display)(const char *) = nullptr;
    int (*close_display)(Display *) = nullptr;
    Window (*default_root)(Display *) = nullptr;
    XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    Status (*get_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
    bool ok = false;
};

int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// Loaded once, on the first call, through a function-local static, so a missing library or symbol
// leaves ok false for every later call. The handle is never closed, so the pointers stay valid for
// the life of the process.
const xlib &x11()
{
    static xlib lib = [] {
        xlib l;
        void *h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!h)
            return l;
        l.open_display = (Display * (*)(const char *)) dlsym(h, "XOpenDisplay");
        l.close_display = (int (*)(Display *))dlsym(h, "XCloseDisplay");
        l.default_root = (Window(*)(Display *))dlsym(h, "XDefaultRootWindow");
        l.get_image = (XImage * (*)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int)) dlsym(h, "XGetImage");
        l.get_attributes = (Status(*)(Display *, Window, XWindowAttributes *))dlsym(h, "XGetWindowAttributes");
        l.set_error_handler = (XErrorHandler(*)(XErrorHandler))dlsym(h, "XSetErrorHandler");
        l.ok = l.open_display && l.close_display && l.default_root && l.get_image && l.get_attributes && l.set_error_handler;
        if (l.ok)
            l.set_error_handler(ignore_x_error);  // a bad request must not end the whole test
        return l;
    }();
    return lib;
}

// Counts the zero bits below the lowest set bit, so a masked channel can be shifted down to bit 0.
// A mask of 0x00ff00 gives 8, and 0 gives 0.
int mask_shift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

} // namespace

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void pause_ms(int ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// As spawn; a descriptor given as fd3 becomes the child's descriptor 3.
static pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &err_path,
                   int fd3)
{
    // The extra entries replace inherited ones of the same name (getenv takes the first); an
    // entry that is a bare name leaves that variable out.
    std::vector<std::string> a = args, e;
    // True when env holds the bare name of entry; with env {"HOME"}, both an extra "HOME=/x" and
    // the inherited HOME are left out.
    auto left_out = [&env](const std::string &entry) {
        std::string name = entry.substr(0, entry.find('='));
        return std::find(env.begin(), env.end(), name) != env.end();
    };
    // Extras without '=' are only removal marks and are never copied into the environment.
    for (const std::string &extra : env)
        if (extra.find('=') != std::string::npos && !left_out(extra))
            e.push_back(extra);
    for (char **p = environ; *p; p++) {
        // name keeps its '=', so an extra "HOME=..." replaces HOME but not a variable whose name
        // merely begins with HOME.
        std::string entry = *p, name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &extra : env)
            replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced && !left_out(entry))
            e.push_back(entry);
    }
    std::vector<char *> argv, envp;
    for (auto &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to err_path, created or truncated with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &err_path)
{
    return start(args, env, err_path, -1);
}

pid_t spawn(const server &x, const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &err_path)
{
    // Session variables come first, then the caller's; start drops any inherited entry that either
    // list replaces.
    std::vector<std::string> all = x.session_env();
    all.insert(all.end(), env.begin(), env.end());
    return start(args, all, err_path, -1);
}

std::vector<std::string> server::session_env() const
{
    std::vector<std::string> env = {this->env()};
    // HOME and XDG_RUNTIME_DIR are added only when the session folder was made; otherwise the list
    // holds just DISPLAY.
    if (!session.empty())
        env.insert(env.end(), {"HOME=" + session + "/home", "XDG_RUNTIME_DIR=" + session + "/runtime"});
    return env;
}

bool xdotool(const server &x, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(argv, {x.env()});
    // A spawn failure, a kill after 20 s (-1) or any nonzero status all count as failure.
    return pid > 0 && wait_for(pid, 20000) == 0;
}

int wait_for(pid_t pid, int limit_ms)
{
    long long deadline = now_ms() + limit_ms;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_ms() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        pause_ms(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void remove_folder(std::string &path)
{
    std::error_code ignored;
    // Errors from remove_all land in ignored and are not thrown; clearing path makes a second call
    // do nothing.
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
    path.clear();
}

server::server(int width, int height)
{
    const char *tmp = getenv("TMPDIR");
    // TMPDIR is used only when it is absolute. mkdtemp rewrites the six X's in place, which is why
    // it gets folder.data().
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vellicor-session-XXXXXX";
    if (mkdtemp(folder.data())) {
        session = folder;
        // If either subfolder fails, the whole folder is removed and session left empty, so
        // session_env adds no home or runtime entries.
        if (mkdir((folder + "/home").c_str(), 0700) != 0 || mkdir((folder + "/runtime").c_str(), 0700) != 0)
            remove_folder(session);
    }
    // Xvfb picks a free display itself and names it on the pipe: choosing a number here would
    // race with the other window tests that start at the same moment.
    int names[2];
    // Both ends are close-on-exec so no other child inherits them; only the dup2 in start hands
    // the write end to Xvfb.
    if (pipe2(names, O_CLOEXEC) != 0)
        return;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    pid_t p = start(args, {}, "", names[1]);
    // The parent drops its copy of the write end, so read sees end of file once Xvfb exits or
    // closes its end.
    close(names[1]);
    std::string number;
    long long deadline = now_ms() + 30000;
    // Reads one byte at a time until a newline, polling 100 ms at a time for up to 30 s; "141\n"
    // gives display 141.
    while (p > 0 && now_ms() < deadline && number.find('\n') == std::string::npos) {
        pollfd f = {names[0], POLLIN, 0};
        if (poll(&f, 1, 100) <= 0)
            continue;
        char c;
        if (read(names[0], &c, 1) != 1)
            break;  // Xvfb ended without naming a display
        number += c;
    }
    close(names[0]);
    // A display counts only when a whole line arrived; otherwise the process is killed and reaped,
    // and pid stays -1.
    if (p > 0 && !number.empty() && number.back() == '\n') {
        pid = p;
        display = std::atoi(number.c_str());
    } else if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

server::~server()
{
    // The client connection closes before the server is asked to stop.
    if (connection)
        x11().close_display((Display *)connection);
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Gives the server 5 s to end after SIGTERM, after which wait_for kills it.
        wait_for(pid, 5000);
    }
    remove_folder(session);
}

image capture(server &x, int left, int top, int width, int height)
{
    image shot;
    const xlib &lib = x11();
    if (!lib.ok || x.pid < 0)
        return shot;
    if (!x.connection) {
        // The socket appears a moment before the server accepts clients.
        for (int attempt = 0; attempt < 100 && !x.connection; attempt++) {
            x.connection = lib.open_display(x.name().c_str());
            if (!x.connection)
                pause_ms(50);
        }
        if (!x.connection)
            return shot;
    }
    Display *d = (Display *)x.connection;
    Window root = lib.default_root(d);
    XWindowAttributes attributes;
    if (!lib.get_attributes(d, root, &attributes))
        return shot;
    // A zero or negative size means the whole root window from its origin.
    if (width <= 0 || height <= 0) {
        left = top = 0;
        width = attributes.width;
        height = attributes.height;
    }
    // A rectangle reaching past the screen gives an empty image rather than a partial one.
    if (left < 0 || top < 0 || left + width > attributes.width || top + height > attributes.height)
        return shot;
    XImage *img = lib.get_image(d, root, left, top, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!img)
        return shot;
    // Each channel is masked and shifted down to bit 0, and the cast keeps its low 8 bits.
    int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
    shot.x = left;
    shot.y = top;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize((size_t)width * height * 3);
    unsigned char *out = shot.rgb.data();
    for (int y = 0; y < height; y++)
        for (int xx = 0; xx < width; xx++) {
            // XGetPixel and XDestroyImage are Xutil macros that call through the image's own
            // function table, so they need no entry in the loaded xlib.
            unsigned long p = XGetPixel(img, xx, y);
            *out++ = (unsigned char)((p & img->red_mask) >> rs);
            *out++ = (unsigned char)((p & img->green_mask) >> gs);
            *out++ = (unsigned char)((p & img->blue_mask) >> bs);
        }
    XDestroyImage(img);
    return shot;
}

long differing_pixels(const image &a, const image &b)
{
    // -1 marks captures of different rectangles, which cannot be compared.
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height)
        return -1;
    long n = 0;
    // Counts whole pixels: a pixel with any channel different counts once.
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}

} // namespace xvfb
