// The real viewer in a real X server against the fake Twitch/Kick origin: live video shows and
// moves, a server that goes away leads to the retry status and, once it is back, to playback
// again; a playlist the engine hands over is played by libmpv itself; a Twitch channel that is
// only live on Kick is followed there; the tabs file says what was watched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake-platform.h"
#include "tcp-relay.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using test_support::fake_platform;

const int hang_guard_ms = 120000;

// 1280 x 800 with the chat pane on the right: the video area is the left 900 columns or so.
// A 16:9 picture there is letterboxed, so its middle band is picture whatever the stream.
const int band_left = 40, band_top = 250, band_width = 800, band_height = 300;

bool mostly_black(const xvfb::image &img)
{
    long lit = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] > 60;
    return lit * 10 < (long)(img.rgb.size() / 3);
}

// True once the video band shows a picture that changes between two looks.
bool video_plays(xvfb::server &x)
{
    xvfb::image a = xvfb::capture(x, band_left, band_top, band_width, band_height);
    if (a.empty() || mostly_black(a))
        return false;
    xvfb::pause_ms(400);
    xvfb::image b = xvfb::capture(x, band_left, band_top, band_width, band_height);
    return !b.empty() && !mostly_black(b) && xvfb::differing_pixels(a, b) > 200;
}

bool wait_until_video_plays(xvfb::server &x, int limit_ms = hang_guard_ms)
{
    long long deadline = xvfb::now_ms() + limit_ms;
    while (xvfb::now_ms() < deadline) {
        if (video_plays(x))
            return true;
        xvfb::pause_ms(200);
    }
    return false;
}

// The status banner sits at the top-left of the video area, a dark box one text line high and
// as wide as its text. Over the empty (black) video area of a stream that is down, it is the
// only thing lit there. A retry status ("... Retrying in Ns... (R retries)") is the one status
// much wider than "Reconnecting to twitch / <channel>...": more than 15 times its height.
bool retry_banner_shown(xvfb::server &x)
{
    xvfb::image top = xvfb::capture(x, 0, 0, 900, 120);
    if (top.empty())
        return false;
    int left = top.width, right = -1, upper = top.height, lower = -1;
    for (int y = 0; y < top.height; y++)
        for (int xx = 0; xx < top.width; xx++) {
            const unsigned char *p = top.at(xx, y);
            if (p[0] + p[1] + p[2] > 24) {
                left = std::min(left, xx);
                right = std::max(right, xx);
                upper = std::min(upper, y);
                lower = std::max(lower, y);
            }
        }
    if (right < 0)
        return false;
    int width = right - left + 1, height = lower - upper + 1;
    return left < 40 && upper < 60 && height >= 10 && height <= 80 && width > 15 * height;
}

struct viewer {
    xvfb::server x;
    test_support::temp_dir home;
    std::string tabs_path, tmp_path, err_path;
    pid_t pid = -1;

    viewer()
    {
        tabs_path = home.path + "/config/tabs.json";
        tmp_path = home.path + "/tmp";
        err_path = home.path + "/stderr.txt";
        mkdir(tmp_path.c_str(), 0700);
    }
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &server_env)
    {
        std::vector<std::string> argv = {test_support::binary_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp_path,
                                        "VELLICOR_TABS_FILE=" + tabs_path};
        env.insert(env.end(), server_env.begin(), server_env.end());
        pid = xvfb::spawn(x, argv, env, err_path);
        return pid > 0 && x.pid > 0;
    }
    // Closing the window ends the viewer cleanly, with no temporary file left behind.
    void close_and_check()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        EXPECT_EQ(xvfb::wait_for(pid, 30000), 0) << test_support::read_file(err_path);
        pid = -1;
        EXPECT_TRUE(std::filesystem::is_empty(tmp_path)) << "a temporary file or folder was left behind";
    }
    ~viewer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            xvfb::wait_for(pid, 10000);
        }
    }
};

std::string tabs_file_for(const std::string &tabs, const std::string &recent)
{
    return "{\"active\":0,\"tabs\":[" + tabs + "],\"recent\":[" + recent +
           "],\"chat_mode\":\"side\",\"last_chat_mode\":\"side\",\"chat_side\":\"right\",\"quality\":\"best\"}\n";
}

std::string pair(const std::string &platform, const std::string &channel)
{
    return "{\"platform\":\"" + platform + "\",\"channel\":\"" + channel + "\"}";
}

// Waits for a file to hold exactly the expected text (it is replaced whole, never written
// in place), and returns what it last held.
std::string wait_for_file(const std::string &path, const std::string &expected)
{
    std::string text;
    for (long long deadline = xvfb::now_ms() + hang_guard_ms; xvfb::now_ms() < deadline; xvfb::pause_ms(100)) {
        text = test_support::read_file(path);
        if (text == expected)
            break;
    }
    return text;
}

// A fake platform server and a viewer in its own X server.
struct ViewerLiveGui : ::testing::Test {
    fake_platform fp;
    viewer v;
    // Starts `vellicor twitch CHANNEL` against the fake server and waits for moving video.
    void watch(const std::string &channel)
    {
        ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
        ASSERT_TRUE(v.start({"twitch", channel}, fake_platform_env(fp)));
        EXPECT_TRUE(wait_until_video_plays(v.x)) << test_support::read_file(v.err_path);
    }
};

TEST_F(ViewerLiveGui, ShowsTheLiveVideoOfATwitchChannelAndSavesTheTab)
{
    ASSERT_NO_FATAL_FAILURE(watch("live_v"));
    EXPECT_EQ(wait_for_file(v.tabs_path, tabs_file_for(pair("twitch", "live_v"), pair("twitch", "live_v"))),
              tabs_file_for(pair("twitch", "live_v"), pair("twitch", "live_v")));
    EXPECT_FALSE(fake_platform_requests(fp, {"\"kind\": \"segment\"", "\"channel\": \"live_v\""}).empty());
    for (const std::string &line : fake_platform_mismatches(fp))
        ADD_FAILURE() << "request the platform would reject: " << line;
    v.close_and_check();
}

TEST_F(ViewerLiveGui, ShowsTheRetryWhileTheServerIsGoneAndPlaysAgainWhenItIsBack)
{
    // Everything the viewer and libmpv open goes through a relay that can be taken down.
    test_support::tcp_relay relay;
    int port = tcp_relay_reserve(relay);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(start_fake_platform(fp, {"--origin", "127.0.0.1:" + std::to_string(port)})) << fp.server.first_line;
    ASSERT_TRUE(tcp_relay_up(relay, fake_platform_port(fp)));
    ASSERT_TRUE(v.start({"twitch", "live_r"}, {"VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(port),
                                               "CURL_CA_BUNDLE=" + fake_platform_ca(fp)}));
    ASSERT_TRUE(wait_until_video_plays(v.x)) << test_support::read_file(v.err_path);

    tcp_relay_down(relay);
    bool retrying = false;
    for (long long deadline = xvfb::now_ms() + hang_guard_ms; !retrying && xvfb::now_ms() < deadline;
         xvfb::pause_ms(200))
        retrying = retry_banner_shown(v.x);
    ASSERT_TRUE(retrying) << "no retry status while the server was gone";
    EXPECT_FALSE(video_plays(v.x));

    ASSERT_TRUE(tcp_relay_up(relay, fake_platform_port(fp))) << "the relay's port was taken meanwhile";
    EXPECT_TRUE(wait_until_video_plays(v.x)) << "no playback after the server came back";
    EXPECT_FALSE(retry_banner_shown(v.x));
    v.close_and_check();
}

TEST_F(ViewerLiveGui, LibmpvPlaysAPlaylistWithAnInitSectionItself)
{
    ASSERT_NO_FATAL_FAILURE(watch("map_f"));
    // libmpv's own HTTP client (FFmpeg's) asks for the media playlist and the init section,
    // with the platform's referrer.
    EXPECT_FALSE(fake_platform_requests(fp, {"\"kind\": \"media\"", "\"channel\": \"map_f\"", "\"Icy-MetaData\"",
                                             "\"Referer\": \"https://player.twitch.tv/\""})
                     .empty());
    EXPECT_FALSE(fake_platform_requests(fp, {"/live/map_f/", "init.mp4", "\"Icy-MetaData\""}).empty());
    v.close_and_check();
}

TEST_F(ViewerLiveGui, FollowsATwitchChannelThatIsOnlyLiveOnKick)
{
    ASSERT_NO_FATAL_FAILURE(watch("kickonly_k"));
    // The tab now names the Kick channel; the recent list has both, Kick first.
    std::string expected = tabs_file_for(pair("kick", "kickonly_k"), pair("kick", "kickonly_k") + "," + pair("twitch", "kickonly_k"));
    EXPECT_EQ(wait_for_file(v.tabs_path, expected), expected);
    EXPECT_FALSE(fake_platform_requests(fp, {"\"kind\": \"kick-api\"", "kickonly_k"}).empty());
    EXPECT_FALSE(fake_platform_requests(fp, {"\"kind\": \"segment\"", "\"channel\": \"kickonly_k\""}).empty());
    v.close_and_check();
}

}  // namespace
