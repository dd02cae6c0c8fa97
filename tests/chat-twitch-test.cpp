// The chat worker against a fake Twitch IRC service over a secure WebSocket.
#include "chat-fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace test_support;

namespace {

// A thin wrapper so that the scenario steps read as send(...).
std::string send(const std::string &text)
{
    return send_step(text);
}

// A scenario that logs in and joins "somechannel", then runs `steps` (JSON objects joined
// by commas), then closes.
std::string twitch(const std::string &steps, const std::string &images = "{}")
{
    // With empty steps, the scenario is just the three login steps. Otherwise the steps follow
    // after a comma. `images` is the fake's JSON map of emote images, empty by default.
    return R"({"images": )" + images + R"(, "ws": {"/": [
        {"expect": "NICK justinfan"},
        {"send": ":tmi.twitch.tv 001 justinfan123 :Welcome, GLHF!\r\n"},
        {"expect": "JOIN #somechannel"})" +
           (steps.empty() ? "" : ", " + steps) + "]}}";
}

// This is written to stderr whenever the fake ends the WebSocket.
const char closed[] = "twitch: connection closed (closed by server)\n";

TEST(ChatTwitch, PrintsAChannelsMessagesAndAnswersTheServer)
{
    // Cases: two IRC lines in one frame, and one line cut at "#some" across two frames. A PING
    // must be answered with PONG. A WebSocket ping is sent a byte at a time. A whisper to the
    // bot's nick, a tags-only line and a PRIVMSG without ':' before its text print nothing.
    chat_fake fake(twitch(
        send("@badge-info=;emotes=25:0-4;id=1 :alice!alice@alice.tmi.twitch.tv PRIVMSG #somechannel :Kappa hello\r\n"
             ":bob!bob@bob.tmi.twitch.tv PRIVMSG #somechannel :two lines in one frame\r\n") +
        "," + send("@emotes= :carol!carol@carol.tmi.twitch.tv PRIVMSG #some") + "," +
        send("channel :a line split over frames\r\n") + "," + send("PING :tmi.twitch.tv\r\n") +
        R"(, {"expect": "PONG"}, {"ping": "keep-alive payload", "drip": true}, {"expect": "keep-alive"}, )" +
        send(":tmi.twitch.tv NOTICE * :Login \xee\x80\x81 failed\x01\r\n") + "," +
        send(":dave!dave@dave PRIVMSG justinfan123 :a whisper\r\n") + "," +
        send(":eve!eve@eve PRIVMSG #somechannel :\x01" "ACTION waves\x01\r\n") + "," +
        send(":server.only PRIVMSG #somechannel :no user part\r\n") + "," +
        send("@tags-without-a-message\r\n") + "," + send(":f!f@f PRIVMSG #somechannel no text\r\n") +
        R"(, {"close": ""})"));
    ASSERT_GT(fake.server.port, 0);
    run_result r = run_chat_worker({"--text", "twitch", "somechannel"}, fake.env());
    EXPECT_EQ(r.status, 1);
    // Without --assets, the emote tag leaves "Kappa" as text. The CTCP \x01 bytes around ACTION
    // become spaces. A prefix with no '!' prints the whole server name.
    EXPECT_EQ(r.out, "alice: Kappa hello\r\n"
                     "bob: two lines in one frame\r\n"
                     "carol: a line split over frames\r\n"
                     "eve:  ACTION waves \r\n"
                     "server.only: no user part\r\n");
    // In the NOTICE, the non-ASCII character became '?' and the \x01 became a space.
    EXPECT_EQ(r.err, std::string("NOTICE * :Login ? failed \n") + closed);

    std::string log = fake.log();
    EXPECT_NE(log.find(R"("data": "CAP REQ :twitch.tv/tags\r\n")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("data": "PASS SCHMOOPIIE\r\n")"), std::string::npos);
    EXPECT_NE(log.find(R"("data": "JOIN #somechannel\r\n")"), std::string::npos);
    // In the log, "ws" 1 and 10 are the WebSocket text and pong opcodes.
    EXPECT_NE(log.find(R"({"ws": 1, "data": "PONG :tmi.twitch.tv\r\n"})"), std::string::npos);
    // The ping arrived a byte at a time; its pong carries the whole payload, once.
    EXPECT_NE(log.find(R"({"ws": 10, "data": "keep-alive payload"})"), std::string::npos) << log;
    EXPECT_EQ(log.find(R"({"ws": 10, "data": "k"})"), std::string::npos);
}

TEST(ChatTwitch, WritesEmoteImagesBeforeTheirPlaceholders)
{
    // A download cut short by a busy machine leaves its emote as text: such a run goes again.
    run_unless_clock_decided(4, [](int) {
        temp_dir assets;
        // An emotes tag is id:start-end ranges joined by commas, with ids separated by '/'. Only
        // id 25 has an image, so 1902 ("Keepo") and 404 ("nop") stay text. Carol's second tag
        // wins, so her "Keepo" at 0-4 stays text.
        chat_fake fake(twitch(send("@emotes=25:0-4,12-16/1902:6-10 :alice!a@a PRIVMSG #somechannel :Kappa Keepo Kappa\r\n") +
                                  "," + send("@emotes=25:4-8/404:0-2 :bob!b@b PRIVMSG #somechannel :nop Kappa\r\n") +
                                  // The last "emotes" tag of a line is the one that counts.
                                  "," +
                                  send("@emotes=25:0-4;id=2;emotes=25:6-10 :carol!c@c PRIVMSG #somechannel :Keepo Kappa\r\n") +
                                  R"(, {"close": ""})",
                              R"({"25": "png"})"));
        run_result r = run_chat_worker({"--assets", assets.path, "--text", "twitch", "somechannel"}, fake.env());
        EXPECT_EQ(r.out, "alice: \xee\x80\x80  Keepo \xee\x80\x80 \r\n"
                         "bob: nop \xee\x80\x80 \r\n"
                         "carol: Keepo \xee\x80\x80 \r\n");
        EXPECT_EQ(r.err, closed);
        std::string image = read_file(assets.path + "/000.rgba");
        // Worked size: a 6-byte header plus 28*56 pixels of 4 bytes each is 6 + 6272 = 6278 bytes.
        EXPECT_EQ(image.size(), 6u + 28 * 56 * 4);
        EXPECT_EQ(image.substr(0, 6), std::string("EMT1\x1c\x38", 6));
        // The failed ones were tried once each and got no slot file of their own to show.
        std::string log = fake.log();
        size_t first = log.find("/emoticons/v2/1902/");
        EXPECT_NE(first, std::string::npos);
        // A second search from just past the first match must find nothing, so id 1902 was fetched
        // only once.
        EXPECT_EQ(log.find("/emoticons/v2/1902/", first + 1), std::string::npos);
        return r.took_ms >= emote_download_limit_ms;
    });
}

TEST(ChatTwitch, EndsTheChatOnBrokenInput)
{
    std::string head = ":a!a@a PRIVMSG #somechannel :";
    // The line is 16384 bytes once CR LF is added, which is the longest line the worker must still
    // accept.
    std::string long_text(16384 - head.size() - 2, 'x');
    std::string exact = head + long_text + "\r\n";
    struct {
        const char *name;
        std::string steps;
        std::string out;
        std::string err;
    } cases[] = {
        {"lone LF", send("\n"), "", "twitch: invalid IRC line\n"},
        {"LF without CR", send(":a!a@a PRIVMSG #somechannel :hi\n"), "", "twitch: invalid IRC line\n"},
        {"no LF in 16384 bytes", send(std::string(16384, 'y')), "", "twitch: oversized IRC line\n"},
        {"16384 bytes with CR LF", send(exact) + R"(, {"close": ""})", "a: " + long_text + "\r\n",
         closed},
        {"binary frame", R"({"frames": [[2, "PING x\r\n", true]]})", "", "twitch: non-text IRC WebSocket frame\n"},
        {"TCP end", "", "", closed},
        {"silence", R"({"wait_close": true})", "", "twitch: connection timed out\n"},
    };
    for (const auto &c : cases) {
        chat_fake fake(twitch(c.steps));
        // Only the silent case waits for the (shortened) idle limit.
        std::vector<std::string> idle;
        // An idle limit of 1000 ms keeps the silent case short.
        if (c.err == "twitch: connection timed out\n")
            idle.push_back("VELLICOR_CHAT_IDLE_MS=1000");
        // These runs pass no --text and no platform, only the channel.
        run_result r = run_chat_worker({"somechannel"}, fake.env(idle));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

} // namespace
