// The real viewer in a real X server: `vellicor --demo` plays the moving test picture, right
// way up, and leaves nothing behind when it is closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test-support.h"

namespace {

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

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env)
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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for pid to end, killing it after the hang guard; returns its status or -1.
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

struct x_server {
    int display = -1;
    pid_t pid = -1;
    x_server()
    {
        for (int n = 140; n < 240 && pid < 0; n++) {
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0)
                continue;
            pid_t p = spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                            {});
            long long deadline = now_ms() + 15000;
            while (now_ms() < deadline && access(socket.c_str(), F_OK) != 0 && waitpid(p, nullptr, WNOHANG) == 0)
                pause_ms(20);
            if (access(socket.c_str(), F_OK) == 0) {
                pid = p;
                display = n;
            } else {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    }
    ~x_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait_for(pid, 5000);
        }
    }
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

screenshot take_screenshot(const x_server &x)
{
    screenshot shot;
    auto result = test_support::run_process({"/usr/bin/import", "-display", x.name(), "-window", "root", "-depth", "8", "ppm:-"}, {},
                                            20000);
    const std::string &d = result.out;
    int w, h, max, used = 0;
    if (d.size() < 16 || sscanf(d.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
        return shot;
    size_t start = (size_t)used + 1;
    if (d.size() < start + (size_t)w * h * 3)
        return shot;
    shot.width = w;
    shot.height = h;
    shot.rgb = d.substr(start, (size_t)w * h * 3);
    return shot;
}

bool dark(const unsigned char *p) { return p[0] + p[1] + p[2] < 60; }

TEST(ViewerDemoGui, PlaysTheMovingTestPictureRightWayUp)
{
    x_server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    test_support::temp_dir tmp;
    pid_t viewer = spawn({test_support::binary_path(), "--demo"},
                         {"DISPLAY=" + x.name(), "VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                          "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json", "SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(viewer, 0);

    // The picture sits in the video area on the left: 1280 x 800 with the chat pane on the right.
    const int column = 600;  // clear of the status banner at the top-left
    screenshot first;
    int top = -1, bottom = -1;
    long long deadline = now_ms() + 60000;
    while (now_ms() < deadline && bottom - top <= 200) {
        pause_ms(250);
        top = bottom = -1;
        first = take_screenshot(x);
        if (first.width != 1280 || first.height != 800)
            continue;
        for (int y = 0; y < first.height && top < 0; y++)
            if (!dark(first.at(column, y)))
                top = y;
        for (int y = first.height - 1; y >= 0 && bottom < 0; y--)
            if (!dark(first.at(column, y)))
                bottom = y;
    }
    ASSERT_GT(bottom - top, 200) << "the test picture never appeared";

    // The picture's clock box is at its top-left corner; its bottom-left corner is plain red.
    int red_top = 0, red_bottom = 0;
    for (int y = 0; y < 40; y++)
        for (int xx = 0; xx < 40; xx++) {
            const unsigned char *t = first.at(xx, top + 2 + y), *b = first.at(xx, bottom - 2 - y);
            red_top += t[0] > 200 && t[1] < 60 && t[2] < 60;
            red_bottom += b[0] > 200 && b[1] < 60 && b[2] < 60;
        }
    EXPECT_EQ(red_bottom, 1600) << "the bottom-left corner should be the red bar";
    EXPECT_LT(red_top, 1200) << "the clock box should be at the top-left: the picture is upside down";

    // It moves: a later frame differs inside the video area.
    screenshot later;
    bool moved = false;
    for (int attempt = 0; attempt < 40 && !moved; attempt++) {
        pause_ms(250);
        later = take_screenshot(x);
        if (later.width != first.width || later.height != first.height)
            continue;
        for (int y = top; y <= bottom && !moved; y++)
            for (int xx = 0; xx < 900 && !moved; xx++)
                moved = memcmp(first.at(xx, y), later.at(xx, y), 3) != 0;
    }
    EXPECT_TRUE(moved) << "the video area did not change";

    // Closing the window ends the viewer cleanly and leaves no temporary folder behind.
    kill(viewer, SIGTERM);
    EXPECT_EQ(wait_for(viewer, 30000), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << "a temporary file or folder was left behind";
}

}  // namespace
