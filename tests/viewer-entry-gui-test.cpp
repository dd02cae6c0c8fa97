// The real viewer in a real X server against the fake platform server, driven with xdotool:
// the channel entry searches Kick for what is typed (once, after the typing pauses), Tab
// completes a Kick channel from the popular directory, Return plays it; the quality menu
// lists the stream's variants and a digit picks a lower one, which the tabs file keeps and
// the server then serves. With VELLICOR_TEST_SHOTS naming a folder, the screens are kept there.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fake-platform.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using namespace test_support;

const int hang_guard_ms = 60000;

std::string tabs_file(const std::string &tabs, const std::string &recent, const std::string &quality)
{
    return "{\"active\":0,\"tabs\":[" + tabs + "],\"recent\":[" + recent +
           "],\"chat_mode\":\"side\",\"last_chat_mode\":\"side\",\"chat_side\":\"right\",\"quality\":\"" + quality +
           "\"}\n";
}

std::string pair(const std::string &platform, const std::string &channel)
{
    return "{\"platform\":\"" + platform + "\",\"channel\":\"" + channel + "\"}";
}

template <typename Check> bool wait_until(Check check)
{
    for (long long deadline = xvfb::now_ms() + hang_guard_ms; xvfb::now_ms() < deadline; xvfb::pause_ms(100))
        if (check())
            return true;
    return false;
}

// A box drawn over the video: most of the area is near black, with some light text on it.
bool box_over_video(xvfb::server &x, int left, int top, int width, int height)
{
    xvfb::image shot = xvfb::capture(x, left, top, width, height);
    long dark = 0, text = 0, pixels = (long)width * height;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
        int r = shot.rgb[i], g = shot.rgb[i + 1], b = shot.rgb[i + 2];
        dark += r + g + b < 120;
        text += r > 150 && r == g && g == b;
    }
    return !shot.empty() && dark * 10 > pixels * 7 && text > 200;
}

void keep_screen(xvfb::server &x, const std::string &name)
{
    const char *folder = getenv("VELLICOR_TEST_SHOTS");
    if (!folder || !*folder)
        return;
    xvfb::image shot = xvfb::capture(x);
    std::string ppm = "P6\n" + std::to_string(shot.width) + " " + std::to_string(shot.height) + "\n255\n";
    ppm.append(shot.rgb.begin(), shot.rgb.end());
    write_file(std::string(folder) + "/" + name + ".ppm", ppm);
}

TEST(ViewerEntryGui, SearchesKickCompletesPlaysThenPicksALowerQualityFromTheMenu)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    xvfb::server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    temp_dir home;
    std::string tabs = home.path + "/tabs.json", err = home.path + "/stderr.txt";
    std::vector<std::string> env = fake_platform_env(fp);
    env.insert(env.end(), {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + home.path, "VELLICOR_TABS_FILE=" + tabs});
    pid_t viewer = xvfb::spawn(x, {binary_path(), "twitch", "entry_a"}, env, err);
    ASSERT_GT(viewer, 0);
    auto requests = [&](std::vector<std::string> fragments) { return fake_platform_requests(fp, fragments).size(); };
    auto key = [&](std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"key", "--delay", "80"});
        ASSERT_TRUE(xvfb::xdotool(x, keys));
    };
    ASSERT_TRUE(xvfb::xdotool(x, {"mousemove", "600", "400"}));  // keys go to the window under the pointer

    // Playing, with the popular directory loaded (the last platform's answer has come).
    ASSERT_TRUE(wait_until([&] { return requests({"\"kind\": \"segment\"", "\"channel\": \"entry_a\""}) > 0; }))
        << read_file(err);
    ASSERT_TRUE(wait_until([&] { return requests({"\"kind\": \"youtube-top\""}) > 0; }));
    xvfb::pause_ms(500);

    key({"l"});
    xvfb::pause_ms(300);  // text typed before the viewer has opened the entry would be lost
    ASSERT_TRUE(xvfb::xdotool(x, {"type", "--delay", "40", "kick kickd"}));
    ASSERT_TRUE(wait_until([&] { return requests({"\"kind\": \"kick-search\"", "\"channel\": \"kickd\""}) > 0; }));
    xvfb::pause_ms(800);
    EXPECT_EQ(requests({"\"kind\": \"kick-search\"", "\"channel\": \"kickd\""}), 1u);
    EXPECT_EQ(requests({"\"kind\": \"twitch-search\"", "\"channel\": \"kickd\""}), 0u);
    // The box sits in the middle of the video area, the full width of it.
    EXPECT_TRUE(box_over_video(x, 30, 360, 850, 80)) << "no channel entry over the video";
    keep_screen(x, "entry");

    key({"Tab"});
    xvfb::pause_ms(300);
    keep_screen(x, "entry-completed");
    key({"Return"});
    std::string want = tabs_file(pair("kick", "kickdup"), pair("kick", "kickdup") + "," + pair("twitch", "entry_a"), "best");
    EXPECT_TRUE(wait_until([&] { return read_file(tabs) == want; })) << read_file(tabs);
    ASSERT_TRUE(wait_until([&] { return requests({"\"kind\": \"segment\"", "\"channel\": \"kickdup\""}) > 0; }));
    EXPECT_EQ(requests({"\"kind\": \"media\"", "\"channel\": \"kickdup\"", "\"variant\": \"480p\""}), 0u);

    // Rows: Best (auto), 1080p60, 720p, 480p, audio.
    key({"v"});
    EXPECT_TRUE(wait_until([&] { return box_over_video(x, 300, 360, 300, 80); })) << "no quality menu";
    keep_screen(x, "quality-menu");
    key({"4"});
    want = tabs_file(pair("kick", "kickdup"), pair("kick", "kickdup") + "," + pair("twitch", "entry_a"), "480p");
    EXPECT_TRUE(wait_until([&] { return read_file(tabs) == want; })) << read_file(tabs);
    EXPECT_TRUE(wait_until([&] {
        return requests({"\"kind\": \"media\"", "\"channel\": \"kickdup\"", "\"variant\": \"480p\""}) > 0;
    })) << "the stream did not restart at 480p";
    // The chat worker asks the same hosts for its chat, which this fake does not serve; only the
    // viewer's own requests are under test here.
    for (const std::string &line : fake_platform_mismatches(fp))
        if (line.find("\"User-Agent\": \"yarrin/1.0\"") == std::string::npos)
            ADD_FAILURE() << "request the platform would reject: " << line;

    key({"q"});
    EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0) << read_file(err);
}

}  // namespace
