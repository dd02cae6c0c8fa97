// Several tiles at once in the real viewer, on a machine without sound (as CI and a fresh
// machine are): two and then four pinned live tiles through many quality changes, then quit.
// Every player restarts at each change, each probing its sound output; the viewer must neither
// crash nor hang, quit at once, and leave no chat worker and no image folder behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "fake-platform.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using test_support::fake_platform;
using test_support::read_file;

const int hang_guard_ms = 120000;

std::string tab(const std::string &platform, const std::string &channel)
{
    return "{\"platform\":\"" + platform + "\",\"channel\":\"" + channel + "\"}";
}

// Share of the pixels of a screen rectangle that are lit.
double lit_share(xvfb::server &x, int left, int top, int width, int height)
{
    xvfb::image img = xvfb::capture(x, left, top, width, height);
    long lit = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] > 60;
    return img.rgb.empty() ? 0 : (double)lit / (double)(img.rgb.size() / 3);
}

// The tiles on screen, told apart by where their letterboxed pictures lie in the video area
// (the left 920 columns under the tab bar, the chat pane on the right): two tiles side by side
// leave the top and bottom of the area dark and its middle lit; four leave a dark band across
// the middle between pictures lit above and below it. 0 for anything else.
int tiles_shown(xvfb::server &x)
{
    auto lit = [&x](int top) { return lit_share(x, 100, top, 300, 30) > 0.6 && lit_share(x, 560, top, 300, 30) > 0.6; };
    auto dark = [&x](int top) { return lit_share(x, 100, top, 760, 30) < 0.1; };
    if (lit(395) && dark(120) && dark(660))
        return 2;
    if (lit(185) && lit(605) && dark(400))
        return 4;
    return 0;
}

// Waits while `done` is false; false when the hang guard ran out first.
template <typename Done> bool wait_until(Done done)
{
    for (long long deadline = xvfb::now_ms() + hang_guard_ms; xvfb::now_ms() < deadline; xvfb::pause_ms(200))
        if (done())
            return true;
    return false;
}

// Whether the machine is so busy that how long something takes says nothing of the program.
bool machine_overloaded()
{
    double load = 0;
    std::sscanf(read_file("/proc/loadavg").c_str(), "%lf", &load);
    return load > std::thread::hardware_concurrency();
}

struct ViewerTiles : ::testing::TestWithParam<bool> {
    fake_platform fp;
    xvfb::server x;
    test_support::temp_dir home;
    std::string tmp = home.path + "/tmp", err = home.path + "/stderr.txt", tabs = home.path + "/tabs.json";
    pid_t pid = -1;

    ~ViewerTiles() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            xvfb::wait_for(pid, 10000);
        }
    }
    // False, with the reason, once the viewer has ended.
    bool running()
    {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid)
            return pid > 0;
        pid = -1;
        ADD_FAILURE() << "the viewer ended: "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(WEXITSTATUS(status)))
                      << "\n"
                      << read_file(err);
        return false;
    }
    // Keys go out one by one; the viewer reads them in that order whenever it gets to them.
    void keys(const std::vector<std::string> &names)
    {
        for (const std::string &name : names) {
            ASSERT_TRUE(xvfb::xdotool(x, {"key", name}));
            xvfb::pause_ms(300);
        }
    }
    void show_tiles(const std::vector<std::string> &pins, int count)
    {
        ASSERT_NO_FATAL_FAILURE(keys(pins));
        EXPECT_TRUE(wait_until([&] { return !running() || tiles_shown(x) == count; }) && running())
            << "no " << count << " playing tiles";
    }
    // Each pick restarts every tile: the menu's rows 2 to 4 are 1080p60, 720p and 480p.
    void change_quality_often()
    {
        static const char *const labels[] = {"1080p60", "720p", "480p"};
        for (int i = 0; i < 8; i++) {
            ASSERT_NO_FATAL_FAILURE(keys({"v", std::to_string(2 + i % 3)}));
            std::string saved = std::string("\"quality\":\"") + labels[i % 3] + "\"";
            ASSERT_TRUE(wait_until([&] { return !running() || read_file(tabs).find(saved) != std::string::npos; }) &&
                        running())
                << "quality change " << i + 1 << " to " << labels[i % 3] << " not taken: " << read_file(tabs);
        }
    }
};

TEST_P(ViewerTiles, TwoThenFourTilesSurviveQualityChangesAndQuitAtOnce)
{
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    mkdir(tmp.c_str(), 0700);
    test_support::write_file(tabs, "{\"active\":0,\"tabs\":[" + tab("twitch", "livechan") + "," +
                                       tab("kick", "kickonly") + "," + tab("youtube", "@livehandle") + "," +
                                       tab("kick", "kickstar") +
                                       "],\"recent\":[],\"chat_mode\":\"side\",\"last_chat_mode\":\"side\","
                                       "\"chat_side\":\"right\",\"quality\":\"best\"}\n");
    std::vector<std::string> env = {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp, "VELLICOR_TABS_FILE=" + tabs};
    if (GetParam())
        env.push_back("XDG_RUNTIME_DIR");  // no session at all, as under CI
    for (const std::string &e : test_support::fake_platform_env(fp))
        env.push_back(e);
    pid = xvfb::spawn(x, {test_support::binary_path()}, env, err);
    ASSERT_GT(pid, 0);
    ASSERT_GT(x.pid, 0);
    ASSERT_TRUE(wait_until([&] { return !running() || xvfb::xdotool(x, {"search", "--name", "Vellicor"}); }) &&
                running())
        << "no window";

    ASSERT_NO_FATAL_FAILURE(show_tiles({"1", "p", "2", "p", "1"}, 2));
    ASSERT_NO_FATAL_FAILURE(change_quality_often());
    ASSERT_NO_FATAL_FAILURE(show_tiles({"3", "p", "4", "p", "1"}, 4));
    ASSERT_NO_FATAL_FAILURE(change_quality_often());
    EXPECT_TRUE(wait_until([&] { return !running() || tiles_shown(x) == 4; }) && running())
        << "the four tiles do not play after the changes";

    ASSERT_TRUE(xvfb::xdotool(x, {"key", "ctrl+q"}));
    long long asked = xvfb::now_ms();
    int status = xvfb::wait_for(pid, hang_guard_ms);
    long long took = xvfb::now_ms() - asked;
    pid = -1;
    EXPECT_EQ(status, 0) << read_file(err);
    if (machine_overloaded())
        printf("quitting took %lld ms on an overloaded machine: not held to 2 s\n", took);
    else
        EXPECT_LE(took, 2000) << "quitting took " << took << " ms";
    EXPECT_TRUE(test_support::chat_workers(tmp).empty()) << "a chat worker still runs";
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "something was left in TMPDIR";
    // No sound is an expected state: said once, and no sound library's complaints per stream.
    // (A machine with a sound card offers its device even outside a desktop session.)
    if (!std::filesystem::exists("/dev/snd")) {
        std::string said = read_file(err);
        EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
        size_t first = said.find("playing without sound");
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find("playing without sound", first + 1), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, ViewerTiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "NoRuntimeFolder" : "EmptyRuntimeFolder";
                         });

} // namespace
