// The chat pane of the real viewer in a real X server: the demo chat with its emote image, live
// Twitch chat from the fake chat services with its emote image, a switch to a Kick tab that
// shows that channel's chat and nothing of the first, and nothing of the chat left behind
// after the viewer quits: no chat worker process, no image folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chat-fake.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using test_support::binary_path;
using test_support::chat_fake;
using test_support::chat_workers;
using test_support::command_line;
using test_support::json_quote;
using test_support::read_file;
using test_support::send_step;
using test_support::temp_dir;
using test_support::write_file;

// 1280 x 800 with the chat pane on the right, from x = 921 (the split at 0.72).
const int pane_left = 925, pane_width = 1280 - pane_left;

// Writes a screenshot as a PPM file beside the test's scratch files, to look at on failure.
void save(const xvfb::image &img, const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << img.width << " " << img.height << "\n255\n";
    out.write((const char *)img.rgb.data(), (std::streamsize)img.rgb.size());
}

struct pane_counts {
    int demo_emote = 0;  // pixels of the demo image's four colours
    int cyan_text = 0;   // the demo's first line, in SGR colour 36
    int fake_emote = 0;  // the fake's PNG emote: blue 128 under changing red and green
    int text = 0;        // fully covered pixels of default-coloured text
    int heading = 0;     // header text in grey 172
};

pane_counts count_pane(const xvfb::image &img)
{
    pane_counts c;
    for (int y = img.y; y < img.y + img.height; y++)
        for (int x = img.x; x < img.x + img.width; x++) {
            const unsigned char *p = img.at(x, y);
            int r = p[0], g = p[1], b = p[2];
            auto is = [&](int rr, int gg, int bb) { return r == rr && g == gg && b == bb; };
            c.demo_emote += is(255, 190, 30) || is(40, 190, 255) || is(255, 40, 30) || is(40, 255, 40);
            c.cyan_text += is(17, 168, 205);
            c.fake_emote += std::abs(b - 128) <= 8 && std::max(std::abs(r - b), std::abs(g - b)) >= 40;
            c.text += is(220, 224, 230);
            c.heading += is(172, 172, 172) && y < img.y + 30;
        }
    return c;
}

// Looks at the pane until `test` holds (true) or 30 s pass (false); the last look is saved.
template <typename Test> bool wait_for_pane(xvfb::server &x, const std::string &shot, Test test)
{
    xvfb::image img;
    for (long long deadline = xvfb::now_ms() + 30000; xvfb::now_ms() < deadline; xvfb::pause_ms(150)) {
        img = xvfb::capture(x, pane_left, 0, pane_width, 800);
        if (!img.empty() && test(count_pane(img)))
            return true;
    }
    if (!img.empty())
        save(img, shot);
    return false;
}

struct viewer {
    xvfb::server x;
    temp_dir home;
    std::string tmp, err;
    pid_t pid = -1;
    viewer()
    {
        tmp = home.path + "/tmp";
        err = home.path + "/stderr.txt";
        mkdir(tmp.c_str(), 0700);
    }
    // `prefix` goes before the viewer's path (a program that runs it).
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {},
               const std::vector<std::string> &prefix = {})
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(binary_path());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp,
                                        "VELLICOR_TABS_FILE=" + home.path + "/tabs.json"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        pid = xvfb::spawn(x, argv, env, err);
        return pid > 0 && x.pid > 0 && xvfb::xdotool(x, {"mousemove", "600", "400"});
    }
    // Ctrl+Q (or SIGTERM) ends the viewer with status 0, and its chat worker and image folder
    // with it.
    void quit_and_check(const std::vector<pid_t> &workers, bool by_signal = false)
    {
        if (by_signal)
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        else
            ASSERT_TRUE(xvfb::xdotool(x, {"key", "ctrl+q"}));
        EXPECT_EQ(xvfb::wait_for(pid, 30000), 0) << read_file(err);
        pid = -1;
        for (pid_t w : workers)
            EXPECT_EQ(command_line(w).find("-chat-worker"), std::string::npos) << "chat worker " << w << " still runs";
        EXPECT_TRUE(chat_workers(tmp).empty());
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "an image folder was left behind";
    }
    ~viewer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            xvfb::wait_for(pid, 10000);
        }
    }
};

class ViewerChatGuiQuit : public ::testing::TestWithParam<bool> {};

TEST_P(ViewerChatGuiQuit, DemoChatWithItsEmoteImageAndNothingLeftAfterQuitting)
{
    viewer v;
    ASSERT_TRUE(v.start({"--demo"}));
    std::string shot = v.home.path + "/demo.ppm";
    EXPECT_TRUE(wait_for_pane(v.x, shot, [](const pane_counts &c) {
        return c.demo_emote > 100 && c.cyan_text > 50 && c.text > 200 && c.heading > 20;
    })) << "no demo chat with its image in " << shot;
    // The side pane's own background, in its header strip and beside the cells, is opaque
    // black: its right edge, from the top of the header to the bottom of the window.
    xvfb::image edge = xvfb::capture(v.x, 1277, 0, 1, 800);
    ASSERT_FALSE(edge.empty());
    int not_black = 0;
    for (int y = 0; y < edge.height; y++)
        not_black += edge.at(1277, y)[0] || edge.at(1277, y)[1] || edge.at(1277, y)[2];
    EXPECT_EQ(not_black, 0) << "pixels of the side pane's edge that are not black";
    std::vector<pid_t> workers = chat_workers(v.tmp);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(command_line(workers[0]).find(" --demo-chat-worker --assets " + v.tmp + "/vellicor-emotes-"),
              std::string::npos)
        << command_line(workers[0]);
    v.quit_and_check(workers, GetParam());
}

INSTANTIATE_TEST_SUITE_P(ByKeyAndBySignal, ViewerChatGuiQuit, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "SIGTERM" : "CtrlQ"; });

// With no emoji font anywhere the viewer says so once, on standard error, and runs on: the demo
// chat shows and Ctrl+Q ends it cleanly.
TEST(ViewerChatGui, WithoutAnEmojiFontTheViewerSaysSoAndRunsOn)
{
    viewer v;
    test_support::hidden_fonts fonts = test_support::hide_system_fonts(v.home.path);
    if (!fonts.why.empty())
        GTEST_SKIP() << fonts.why;
    ASSERT_TRUE(v.start({"--font", fonts.font, "--demo"}, {}, fonts.prefix));
    std::string shot = v.home.path + "/no-emoji.ppm";
    EXPECT_TRUE(wait_for_pane(v.x, shot, [](const pane_counts &c) { return c.cyan_text > 50 && c.text > 200; }))
        << "no demo chat in " << shot << "\n" << read_file(v.err);
    v.quit_and_check(chat_workers(v.tmp));
    std::string err = read_file(v.err);
    const std::string warning = "vellicor: no emoji font found; use --emoji-font FILE\n";
    size_t first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "said more than once:\n" << err;
}

// A bitmap font with one strike, 18 pixels high, holding only the letter M: the viewer starts
// with it, and a larger chat font is a size it does not have, which is fatal.
std::string one_size_font()
{
    std::string bitmap;
    for (int i = 0; i < 18; i++)
        bitmap += "FFC0\n";
    return "STARTFONT 2.1\nFONT -test-tiny-medium-r-normal--18-180-75-75-c-100-iso10646-1\nSIZE 18 75 75\n"
           "FONTBOUNDINGBOX 10 18 0 -4\nSTARTPROPERTIES 5\nFONT_ASCENT 14\nFONT_DESCENT 4\nPIXEL_SIZE 18\n"
           "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR M\nENCODING 77\nSWIDTH 500 0\nDWIDTH 10 0\nBBX 10 18 0 -4\nBITMAP\n" +
           bitmap + "ENDCHAR\nENDFONT\n";
}

TEST(ViewerChatGui, AFatalErrorEndsTheChatWorkerAndRemovesItsImageFolder)
{
    viewer v;
    std::string font = v.home.path + "/one-size.bdf";
    write_file(font, one_size_font());
    ASSERT_TRUE(v.start({"--demo", "--font", font}));
    std::vector<pid_t> workers;
    for (long long deadline = xvfb::now_ms() + 30000; workers.empty() && xvfb::now_ms() < deadline; xvfb::pause_ms(100))
        workers = chat_workers(v.tmp);
    ASSERT_EQ(workers.size(), 1u) << read_file(v.err);
    ASSERT_TRUE(xvfb::xdotool(v.x, {"key", "equal"}));
    EXPECT_EQ(xvfb::wait_for(v.pid, 30000), 1);
    v.pid = -1;
    EXPECT_EQ(read_file(v.err), "vellicor: Could not set font size\n");
    EXPECT_EQ(command_line(workers[0]).find("-chat-worker"), std::string::npos) << "the chat worker still runs";
    EXPECT_TRUE(std::filesystem::is_empty(v.tmp)) << "the image folder was left behind";
}

std::string twitch_scenario()
{
    std::string steps = R"({"expect": "NICK justinfan"}, )" +
                        send_step(":tmi.twitch.tv 001 justinfan123 :Welcome, GLHF!\r\n") +
                        R"(, {"expect": "JOIN #chatter"})";
    for (int i = 0; i < 3; i++)
        steps += ", " + send_step("@emotes=25:0-4 :alice!a@a PRIVMSG #chatter :Kappa hello " + std::to_string(i) + "\r\n");
    return steps + R"(, {"wait_close": true})";
}

std::string kick_scenario()
{
    const std::string key = "32cbd69e4b950bf97679";
    std::string connection = R"({"data": {"connections": [{"provider": "pusher", "credentials": {"app_key": ")" + key +
                             R"(", "cluster": "us2"}}]}})";
    std::string steps =
        send_step(R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\",\"activity_timeout\":120}"})") +
        R"(, {"expect": "pusher:subscribe"})";
    std::string blocks;
    for (int i = 0; i < 24; i++)
        blocks += "\xe2\x96\x88";
    for (int i = 0; i < 4; i++) {
        std::string data = R"({"id":"x","content":)" + json_quote(blocks) + R"(,"sender":{"id":7,"username":"kim"}})";
        steps += ", " + send_step(R"({"event":"App\\Events\\ChatMessageEvent","channel":"chatrooms.456.v2","data":)" +
                                  json_quote(data) + "}");
    }
    return R"("http": {"/api/v2/channels/kicker": [{"status": 200, "json": {"id": 123, "slug": "kicker", "chatroom": {"id": 456}}}],
              "/api/v1/realtime/channels/123/chat/connection": [{"status": 200, "json": )" +
           connection + R"(}]}, "ws": {"/": [)" + twitch_scenario() + R"(], "/app/)" + key + R"(": [)" + steps +
           R"(, {"wait_close": true}]})";
}

TEST(ViewerChatGui, LiveTwitchChatThenAKickTabWithOnlyItsOwnChat)
{
    chat_fake fake(R"({"images": {"25": "png"}, )" + kick_scenario() + "}");
    ASSERT_GT(fake.server.port, 0) << fake.server.first_line;
    viewer v;
    write_file(v.home.path + "/tabs.json",
               R"({"active":0,"tabs":[{"platform":"twitch","channel":"chatter"},{"platform":"kick","channel":"kicker"}],)"
               R"("recent":[],"chat_mode":"side","last_chat_mode":"side","chat_side":"right","quality":"best"})");
    ASSERT_TRUE(v.start({}, fake.env()));

    // Three Twitch lines, each with the emote drawn from the image folder.
    std::string shot = v.home.path + "/twitch.ppm";
    EXPECT_TRUE(wait_for_pane(v.x, shot, [](const pane_counts &c) { return c.fake_emote > 60 && c.text > 100; }))
        << "no Twitch chat with its emote in " << shot << "\n" << read_file(v.err);
    std::vector<pid_t> workers = chat_workers(v.tmp);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(command_line(workers[0]).find(" --chat-worker --assets " + v.tmp + "/vellicor-emotes-"), std::string::npos);
    EXPECT_NE(command_line(workers[0]).find(" --text twitch chatter "), std::string::npos) << command_line(workers[0]);

    // The Kick tab: its lines of blocks, and no emote of the Twitch chat any more.
    ASSERT_TRUE(xvfb::xdotool(v.x, {"key", "2"}));
    shot = v.home.path + "/kick.ppm";
    EXPECT_TRUE(wait_for_pane(v.x, shot, [](const pane_counts &c) { return c.text > 4000 && c.fake_emote == 0; }))
        << "no Kick chat alone in " << shot << "\n" << read_file(v.err);
    std::vector<pid_t> now = chat_workers(v.tmp);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], workers[0]);
    EXPECT_NE(command_line(now[0]).find(" --text kick kicker "), std::string::npos) << command_line(now[0]);
    EXPECT_EQ(command_line(workers[0]).find("-chat-worker"), std::string::npos) << "the Twitch chat worker still runs";
    workers.push_back(now[0]);
    v.quit_and_check(workers);
}

}  // namespace
