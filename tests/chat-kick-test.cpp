// The chat worker against fake Kick services: the channel record, the realtime connection
// request and a Pusher (protocol 7) WebSocket.
#include "chat-fake.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace test_support;

namespace {

// The fake serves the channel record only at this lowercase slug, yet the first test passes
// "SomeChannel", so the worker has to request the name in lowercase for that run to get past the
// channel lookup.
const char channel_path[] = "/api/v2/channels/somechannel";
// The 123 in this path is the channel id from the default channel answer, so the worker can only
// reach this request after reading the id out of the first answer.
const char connection_path[] = "/api/v1/realtime/channels/123/chat/connection";
// The WebSocket script is mounted at /app/ followed by this key, and only the third entry of
// connections() carries it, so a worker that took any other entry would find no socket script.
const char app_key[] = "324689f446233cba66db";

// Wraps a JSON body as the fake's list of replies for one path. For example, answer("{}", 404)
// gives [{"status": 404, "json": {}}], which the "unknown channel" case turns into an HTTP 404
// error.
std::string answer(const std::string &json, int status = 200)
{
    return "[{\"status\": " + std::to_string(status) + ", \"json\": " + json + "}]";
}

// Three connection entries. The first is a pusher entry whose cluster "us.2" the "bad cluster"
// case shows is refused, and the second names another provider. That leaves the third as the one
// the worker must pick. Passing "us.2" as the cluster, or a key of 100 characters, leaves no
// usable entry.
std::string connections(const std::string &key = app_key, const std::string &cluster = "us2")
{
    return R"({"data": {"connections": [
        {"provider": "pusher", "credentials": {"app_key": "abc", "cluster": "us.2"}},
        {"provider": "other", "credentials": {"app_key": "def", "cluster": "eu"}},
        {"provider": "pusher", "credentials": {"app_key": ")" +
           key + R"(", "cluster": ")" + cluster + R"("}}]}})";
}

// Pusher nests the event data as a JSON string inside the JSON message, so the socket_id and
// activity_timeout here are escaped once more.
const char established[] =
    R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\",\"activity_timeout\":120}"})";

// A scenario with the channel (ids 123 and 456) and the Pusher socket running `steps` after
// the subscription.
std::string kick(const std::string &steps, const std::string &images = "{}", std::string channel_answer = "",
                 std::string connection_answer = "")
{
    // Ids 123 and 456 are not arbitrary: 123 must reappear in connection_path, and 456 in the
    // subscribed channel name chatrooms.456.v2.
    if (channel_answer.empty())
        channel_answer = answer(R"({"id": 123, "slug": "somechannel", "chatroom": {"id": 456}})");
    if (connection_answer.empty())
        connection_answer = answer(connections());
    // Every scenario opens with the established message and the expected pusher:subscribe, and
    // only then the caller's steps. The comma is added only when steps is non-empty, so an empty
    // steps string still gives a valid JSON array.
    return R"({"images": )" + images + R"(, "http": {")" + channel_path + R"(": )" + channel_answer + R"(, ")" +
           connection_path + R"(": )" + connection_answer + R"(}, "ws": {"/app/)" + app_key + R"(": [)" + send_step(established) +
           R"(, {"expect": "pusher:subscribe"})" + (steps.empty() ? "" : ", " + steps) + "]}}";
}

// A chat message event with its data as a JSON string, the way Pusher sends it.
std::string chat_event(const std::string &author, const std::string &content)
{
    // The data object is built as JSON and then quoted as a whole by chat_event, so the event
    // carries it as a string, the way Pusher sends it.
    std::string data = R"({"id":"x","content":)" + json_quote(content) + R"(,"sender":{"id":7,"username":)" +
                       json_quote(author) + "}}";
    // The channel name matches the one the worker subscribes to from chatroom id 456.
    return R"({"event":"App\\Events\\ChatMessageEvent","channel":"chatrooms.456.v2","data":)" + json_quote(data) + "}";
}

TEST(ChatKick, PrintsAChannelsMessagesAndKeepsTheConnectionAlive)
{
    // Splits the event at bytes 20 and 50 into three parts: a holds 20 bytes, b the next 30 and c
    // the rest. These are sent as a text frame (opcode 1) and two continuations (opcode 0), with a
    // ping frame (opcode 9) placed between them. The worker must reassemble carol's message across
    // the interleaved control frame.
    std::string fragmented = chat_event("carol", "in three fragments");
    std::string a = fragmented.substr(0, 20), b = fragmented.substr(20, 30), c = fragmented.substr(50);
    // bob's event has its data as an object rather than a string and is still printed. The
    // ChatroomUpdatedEvent prints nothing. In dave's message the tab becomes a space and U+E001, a
    // code point of the placeholder range, becomes '?'. The final pusher:error ends the run.
    chat_fake fake(kick(
        send_step(chat_event("alice", "hi [emote:37226:KEKW] there")) + "," +
        send_step(R"({"event":"App\\Events\\ChatMessageEvent","data":{"content":"data as an object","sender":{"username":"bob"}}})") +
        R"(, {"frames": [[1, )" + json_quote(a) + R"(, false], [9, "between", true], [0, )" + json_quote(b) +
        R"(, false], [0, )" + json_quote(c) + R"(, true]], "drip": true}, {"expect": "between"}, )" +
        send_step(R"({"event":"pusher:ping","data":{}})") + R"(, {"expect": "pusher:pong"}, )" +
        send_step(R"({"event":"App\\Events\\ChatroomUpdatedEvent","data":"{}"})") + "," +
        send_step(chat_event("dave", "tab\there \xee\x80\x81 [emote:1:x]")) + "," +
        send_step(R"({"event":"pusher:error","data":{"code":4201,"message":"Pong reply not received"}})")));
    ASSERT_GT(fake.server.port, 0);
    // The channel name is given in mixed case, while the fake only answers at the lowercase
    // channel_path.
    run_result r = run_chat_worker({"kick", "SomeChannel"}, fake.env());
    // Exit status 1 because the run ends on the pusher:error event rather than on its own.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "alice: hi [emote:37226:KEKW] there\r\n"
                     "bob: data as an object\r\n"
                     "carol: in three fragments\r\n"
                     "dave: tab here ? [emote:1:x]\r\n");
    // The error line carries the event name followed by its data written back out as JSON.
    EXPECT_EQ(r.err, "kick: pusher:error: {\"code\":4201,\"message\":\"Pong reply not received\"}\n");

    std::string log = fake.log();
    // In the fake's log, "ws": 1 is a text frame the worker sent. The subscription names the
    // chatroom id (456), not the channel id.
    EXPECT_NE(log.find(R"({"ws": 1, "data": "{\"event\":\"pusher:subscribe\",\"data\":{\"channel\":\"chatrooms.456.v2\"}}"})"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(R"("path": "/app/)") + app_key + "?protocol=7\""), std::string::npos);
    // "ws": 10 is a pong frame: the worker answered the ping frame with its own payload "between".
    EXPECT_NE(log.find(R"({"ws": 10, "data": "between"})"), std::string::npos);
    EXPECT_NE(log.find(R"({"ws": 1, "data": "{\"event\":\"pusher:pong\",\"data\":{}}"})"), std::string::npos);
    EXPECT_NE(log.find(R"("user_agent": "yarrin/1.0")"), std::string::npos);
    // The connection request is a POST. The checks that follow look only at its log entry, up to
    // the next newline, so a match elsewhere in the log cannot satisfy them.
    size_t request = log.find(std::string(R"("method": "POST", "path": ")") + connection_path);
    ASSERT_NE(request, std::string::npos);
    std::string line = log.substr(request, log.find('\n', request) - request);
    EXPECT_NE(line.find(R"("content_type": "application/json")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(\"type\":\"web\"},\"capabilities\":{\"accepted_providers\":[{\"provider\":\"pusher\"}]}})"),
              std::string::npos)
        << line;
}

TEST(ChatKick, WritesEmoteImagesForTheInlineNotation)
{
    // A download cut short by a busy machine leaves its emote as text: such a run goes again.
    run_unless_clock_decided(4, [](int) {
        temp_dir assets;
        // Both copies of 37226 become the same slot-0 placeholder (U+E000) followed by a space.
        // Emote 99 is not among the served images, so it stays as text.
        chat_fake fake(kick(send_step(chat_event("alice", "[emote:37226:KEKW][emote:37226:KEKW] [emote:99:gone]")) +
                                R"(, {"close": ""})",
                            R"({"37226": "png"})"));
        run_result r = run_chat_worker({"--assets", assets.path, "--text", "kick", "somechannel"}, fake.env());
        EXPECT_EQ(r.out, "alice: \xee\x80\x80 \xee\x80\x80  [emote:99:gone]\r\n");
        EXPECT_EQ(r.err, "kick: WebSocket closed\n");
        // Slot 0's image is written to 000.rgba, and the file starts with the EMT1 marker.
        EXPECT_EQ(read_file(assets.path + "/000.rgba").substr(0, 4), "EMT1");
        EXPECT_NE(fake.log().find("/emotes/37226/fullsize"), std::string::npos);
        return r.took_ms >= emote_download_limit_ms;
    });
}

TEST(ChatKick, KeepAlivePingsOnceAndGivesUpAfterASecondSilence)
{
    // The "silent" case gets one ping and then times out after a second silence. In the "answered"
    // case, a pong frame arrives between the two pings and resets the pending state, so the worker
    // pings again.
    struct {
        const char *name;
        std::string steps;
        int pings;
        int idle_ms;  // the shortened silence limit
    } cases[] = {
        {"silent", R"({"expect": "pusher:ping"}, {"wait_close": true})", 1, 1500},
        // Any frame after the ping, even a pong frame, clears the pending state. The fake
        // must answer within one silence limit, which a busy machine must not decide.
        {"answered", R"({"expect": "pusher:ping"}, {"frames": [[10, "", true]]}, {"expect": "pusher:ping"}, {"wait_close": true})",
         2, 8000},
    };
    for (const auto &c : cases) {
        chat_fake fake(kick(c.steps));
        // VELLICOR_CHAT_IDLE_MS shortens the silence limit so that the timeout comes within the
        // test.
        run_result r =
            run_chat_worker({"kick", "somechannel"}, fake.env({"VELLICOR_CHAT_IDLE_MS=" + std::to_string(c.idle_ms)}));
        EXPECT_EQ(r.err, "kick: WebSocket read timed out\n") << c.name;
        std::string log = fake.log();
        int pings = 0;
        // Counts every occurrence of "pusher:ping" anywhere in the fake's log, starting each
        // search one byte past the last match.
        for (size_t at = 0; (at = log.find("pusher:ping", at)) != std::string::npos; at++)
            pings++;
        EXPECT_EQ(pings, c.pings) << c.name << "\n" << log;
    }
}

TEST(ChatKick, EndsTheChatWithTheReason)
{
    // The error names the full URL on kick.com, even though the fake served the answer.
    std::string channel = std::string("https://kick.com") + channel_path;
    struct {
        const char *name;
        std::string channel_answer;
        std::string connection_answer;
        std::string steps;
        std::string err;
    } cases[] = {
        {"no chatroom", answer(R"({"id": 123, "chatroom": null})"), "", "", "kick: channel has no chatroom\n"},
        {"zero ids", answer(R"({"id": 0, "chatroom": {"id": 0}})"), "", "", "kick: channel has no chatroom\n"},
        {"unknown channel", answer("{}", 404), "", "", "kick: HTTP 404 from " + channel + "\n"},
        {"not JSON", R"([{"body": "<html>"}])", "", "", "kick: invalid JSON from " + channel + "\n"},
        // Answers are taken up to 1 MiB.
        {"answer of 1 MiB", R"([{"size": 1048576}])", "", "", "kick: channel has no chatroom\n"},
        {"answer over 1 MiB", R"([{"size": 1048577}])", "", "",
         std::string("chat: ") + curl_easy_strerror(CURLE_WRITE_ERROR) + "\n"},
        {"bad cluster", "", answer(connections(app_key, "us.2")), "", "kick: no Pusher connection available\n"},
        {"app key of 100", "", answer(connections(std::string(100, 'k'))), "", "kick: no Pusher connection available\n"},
        {"close frame", "", "", R"({"close": ""})", "kick: WebSocket closed\n"},
        {"binary frame", "", "", R"({"frames": [[2, "{}", true]]})", "kick: non-text or oversized WebSocket message\n"},
        {"not an event", "", "", send_step("[1,2]"), "kick: invalid event\n"},
        {"chat without sender", "", "", send_step(R"({"event":"App\\Events\\ChatMessageEvent","data":{"content":"x"}})"),
         "kick: invalid chat message\n"},
        {"error without data", "", "", send_step(R"({"event":"pusher:subscription_error"})"),
         "kick: pusher:subscription_error: null\n"},
    };
    // An empty channel or connection answer makes kick() fall back to the working default, so each
    // case breaks only the one stage it names. The two size cases show that a 1 MiB answer is read
    // (and lacks a chatroom), while one more byte fails in the download itself.
    for (const auto &c : cases) {
        chat_fake fake(kick(c.steps, "{}", c.channel_answer, c.connection_answer));
        run_result r = run_chat_worker({"kick", "somechannel"}, fake.env());
        EXPECT_EQ(r.status, 1) << c.name;
        // No case reaches a chat message, so nothing is printed on standard output.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(ChatKick, AcceptsAnAppKeyOf99Characters)
{
    // 99 characters is accepted, while the "app key of 100" case shows that one more is refused.
    std::string key(99, 'K');
    std::string scenario = kick(R"({"close": ""})");
    size_t at;
    // Replaces every copy of the key, both inside the connection answer and in the WebSocket path,
    // so the worker must use the long key in its socket URL.
    while ((at = scenario.find(app_key)) != std::string::npos)
        scenario.replace(at, strlen(app_key), key);
    chat_fake fake(scenario);
    run_result r = run_chat_worker({"kick", "somechannel"}, fake.env());
    // "WebSocket closed" shows that the socket connected with the long key and that the script's
    // close step ended it.
    EXPECT_EQ(r.err, "kick: WebSocket closed\n");
}

} // namespace
