// Several tiles at once in the real viewer, on a machine without sound (as CI and a fresh
// machine are): two and then four pinned live tiles through many quality changes, then quit.
// Every player restarts at each change, each probing its sound output; the viewer must neither
// crash nor hang, quit at once, and leave no chat worker and no image folder behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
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

// Share of the screen's pixels that are lit: the four tiles fill most of the video area.
double lit_share(const xvfb::image &img)
{
    long lit = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] > 60;
    return img.rgb.empty() ? 0 : (double)lit / (double)(img.rgb.size() / 3);
}

struct ViewerTiles : ::testing::TestWithParam<bool> {
    fake_platform fp;
    xvfb::server x;
    test_support::temp_dir home;
    std::string tmp = home.path + "/tmp", err = home.path + "/stderr.txt";
    pid_t pid = -1;

    ~ViewerTiles() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            xvfb::wait_for(pid, 10000);
        }
    }
    // A key, then a moment for the viewer to act on it; false once the viewer is gone.
    bool press(const std::string &key, int settle_ms)
    {
        EXPECT_TRUE(xvfb::xdotool(x, {"key", key}));
        xvfb::pause_ms(settle_ms);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return true;
        pid = -1;
        ADD_FAILURE() << "the viewer ended: "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(WEXITSTATUS(status)));
        return false;
    }
    void change_quality_often()
    {
        for (int i = 0; i < 8; i++) {
            ASSERT_TRUE(press("v", 250)) << read_file(err);
            ASSERT_TRUE(press(std::to_string(2 + i % 3), 900)) << "after quality change " << i + 1 << "\n"
                                                               << read_file(err);
        }
    }
};

TEST_P(ViewerTiles, TwoThenFourTilesSurviveQualityChangesAndQuitAtOnce)
{
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    mkdir(tmp.c_str(), 0700);
    std::string tabs = home.path + "/tabs.json";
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
    xvfb::pause_ms(2000);

    for (const char *key : {"1", "p", "2", "p", "1"})
        ASSERT_TRUE(press(key, 700)) << read_file(err);
    ASSERT_NO_FATAL_FAILURE(change_quality_often());
    for (const char *key : {"3", "p", "4", "p", "1"})
        ASSERT_TRUE(press(key, 700)) << read_file(err);
    ASSERT_NO_FATAL_FAILURE(change_quality_often());

    // The four tiles play after all that.
    double lit = 0;
    for (long long deadline = xvfb::now_ms() + hang_guard_ms; lit < 0.4 && xvfb::now_ms() < deadline;
         xvfb::pause_ms(300))
        lit = lit_share(xvfb::capture(x, 0, 0, 900, 800));
    EXPECT_GE(lit, 0.4) << "the tiles show no picture";

    ASSERT_TRUE(xvfb::xdotool(x, {"key", "ctrl+q"}));
    long long asked = xvfb::now_ms();
    int status = xvfb::wait_for(pid, hang_guard_ms);
    long long took = xvfb::now_ms() - asked;
    pid = -1;
    EXPECT_EQ(status, 0) << read_file(err);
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
