// The chat worker against a fake YouTube web client API: URL resolution, watch-next and
// live chat polling with continuation tokens.
#include "chat-fake.h"

#include <gtest/gtest.h>

#include <string>

using namespace test_support;

namespace {

// The worker calls these endpoints in order: the resolve call turns a channel into a video, the
// next call gives the first chat continuation, and the chat endpoint is polled with continuation
// tokens.
const char resolve_path[] = "/youtubei/v1/navigation/resolve_url";
const char next_path[] = "/youtubei/v1/next";
const char chat_path[] = "/youtubei/v1/live_chat/get_live_chat";
// Every request body the worker sends must contain this client context byte for byte, because the
// log checks below compare whole bodies.
const char context[] =
    R"("context":{"client":{"clientName":"WEB","clientVersion":"2.20261130.09.00","hl":"en","gl":"US"}})";

// Builds a reply list for the fake holding one answer whose watchEndpoint names the video id vid.
std::string resolved(const std::string &vid)
{
    return R"([{"json": {"endpoint": {"watchEndpoint": {"videoId": ")" + vid + R"("}}}}])";
}

// Builds a one-answer reply list for the next endpoint that carries the reload continuation token
// used to start polling.
std::string first_token(const std::string &token)
{
    return R"([{"json": {"contents": {"twoColumnWatchNextResults": {"conversationBar": {"liveChatRenderer":
        {"continuations": [{"reloadContinuationData": {"continuation": ")" +
           token + R"("}}]}}}}}}])";
}

// author and runs are spliced in as raw JSON, so callers pass an object or an array, such as "{}"
// for an item with no name.
std::string text_item(const std::string &author, const std::string &runs)
{
    return R"({"addChatItemAction": {"item": {"liveChatTextMessageRenderer": {"authorName": )" + author +
           R"(, "message": {"runs": )" + runs + "}}}}}";
}

// Builds the fake's http map. Each endpoint gets a list of answers, served one per request in
// turn.
std::string scenario(const std::string &resolve, const std::string &next, const std::string &chat)
{
    return std::string(R"({"http": {")") + resolve_path + R"(": )" + resolve + R"(, ")" + next_path + R"(": )" + next +
           R"(, ")" + chat_path + R"(": )" + chat + "}}";
}

// There are three polls. The first carries every kind of item and a timed continuation, tok1. The
// second prints one line and hands out tok2. The third has no continuation, so the worker ends
// with status 1 after printing all the lines.
TEST(ChatYoutube, PollsTheLiveChatAndPrintsEachKindOfItem)
{
    std::string actions = "[" +
        text_item(R"({"simpleText": "Alice"})",
                  R"([{"text": "hello "}, {"emoji": {"emojiId": "😀", "isCustomEmoji": false}},
                      {"emoji": {"emojiId": "UCx/abc", "isCustomEmoji": true, "shortcuts": [":wave:"]}},
                      {"emoji": {"isCustomEmoji": true, "image": {"accessibility": {"accessibilityData": {"label": "cat"}}}}},
                      {"emoji": {"isCustomEmoji": true}}, {"text": " \ue001\t!"}])") + "," +
        text_item(R"({"runs": [{"text": "Bo"}, {"text": "b"}]})", R"([{"text": "runs of a name"}])") + "," +
        text_item("{}", R"([{"text": "nameless"}])") + "," + text_item(R"({"simpleText": "Empty"})", "[]") + "," +
        R"({"addChatItemAction": {"item": {"liveChatPaidMessageRenderer": {"authorName": {"simpleText": "Carol"},
              "purchaseAmountText": {"simpleText": "$5.00"}, "message": {"runs": [{"text": "thanks"}]}}}}},
           {"addChatItemAction": {"item": {"liveChatPaidMessageRenderer": {"authorName": {"simpleText": "Dave"},
              "purchaseAmountText": {"simpleText": "$2.00"}}}}},
           {"addChatItemAction": {"item": {"liveChatPaidMessageRenderer": {"authorName": {"simpleText": "Erin"},
              "message": {"runs": [{"text": "no amount"}]}}}}},
           {"addChatItemAction": {"item": {"liveChatPaidMessageRenderer": {"authorName": {"simpleText": "Nobody"}}}}},
           {"addChatItemAction": {"item": {"liveChatMembershipItemRenderer": {"authorName": {"simpleText": "Fay"},
              "headerSubtext": {"runs": [{"text": "Welcome to "}, {"text": "the club"}]}}}}},
           {"addChatItemAction": {"item": {"liveChatMembershipItemRenderer": {"authorName": {"simpleText": "Gus"},
              "headerSubtext": {"runs": []}, "message": {"runs": [{"text": "a member's words"}]}}}}},
           {"addChatItemAction": {"item": {"liveChatViewerEngagementMessageRenderer": {}}}},
           {"markChatItemAsDeletedAction": {}}])";
    std::string polls = R"([{"json": {"continuationContents": {"liveChatContinuation": {"actions": )" + actions +
                        R"(, "continuations": [
            {"invalidationContinuationData": {"continuation": "has space", "timeoutMs": 9000},
             "timedContinuationData": {"continuation": "tok1", "timeoutMs": 500}}]}}}},
        {"json": {"continuationContents": {"liveChatContinuation": {"actions": [)" +
                        text_item(R"({"simpleText": "Hal"})", R"([{"text": "second poll"}])") + R"(],
            "continuations": [{"timedContinuationData": {"continuation": "tok2", "timeoutMs": 500}}]}}}},
        {"json": {"responseContext": {}}}])";
    chat_fake fake(scenario(resolved("abcdefghijk"), first_token("tok0"), polls));
    ASSERT_GT(fake.server.port, 0);
    run_result r = run_chat_worker({"youtube", "@SomeHandle"}, fake.env());
    EXPECT_EQ(r.status, 1);
    // Expected output: a plain emoji prints its emojiId, a custom emoji prints its first shortcut
    // or else its accessibility label, and one with neither prints nothing. The private-use
    // character becomes '?' and the tab becomes a space. Name runs are joined, and a missing name
    // becomes "youtube". A message with no runs prints no line. A paid item puts its amount in
    // brackets, and an item with neither amount nor message is dropped. An empty membership header
    // falls back to the message. Engagement and deletion actions print nothing.
    EXPECT_EQ(r.out, "Alice: hello \xf0\x9f\x98\x80:wave:cat ? !\r\n"
                     "Bob: runs of a name\r\n"
                     "youtube: nameless\r\n"
                     "Carol: [$5.00] thanks\r\n"
                     "Dave: [$2.00]\r\n"
                     "Erin: no amount\r\n"
                     "Fay: Welcome to the club\r\n"
                     "Gus: a member's words\r\n"
                     "Hal: second poll\r\n");
    EXPECT_EQ(r.err, "");

    std::string log = fake.log();
    // The fake logs each request body as a JSON string, so the expected body is quoted before it
    // is searched for.
    auto body = [&](const std::string &json) { return "\"body\": " + json_quote(json); };
    // The handle arrives as "@SomeHandle" but must be sent lower-cased inside the live URL.
    EXPECT_NE(log.find(body(R"({"url":"https://www.youtube.com/@somehandle/live",)" + std::string(context) + "}")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(body(R"({"videoId":"abcdefghijk",)" + std::string(context) + "}")), std::string::npos);
    // Every continuation token handed out, including the first one from the next endpoint, must
    // come back in a chat request body.
    for (const char *token : {"tok0", "tok1", "tok2"})
        EXPECT_NE(log.find(body(R"({"continuation":")" + std::string(token) + "\"," + context + "}")), std::string::npos)
            << token;
    EXPECT_NE(log.find(std::string(chat_path) + "?prettyPrint=false"), std::string::npos);
}

TEST(ChatYoutube, FindsTheLiveVideoForEachKindOfChannel)
{
    // A chat answer with no continuation, so the worker stops after the first poll without
    // printing anything.
    std::string ended = R"([{"json": {}}])";
    struct {
        const char *channel;
        std::string resolve, next;
        std::string requests;  // the operations asked, in order: r(esolve), n(ext), c(hat)
        std::string err;
    } cases[] = {
        {"@handle", resolved("abcdefghijk"), first_token("t"), "rnc", ""},
        {"UCabcdefghijklmnopqrstuv", resolved("abcdefghijk"), first_token("t"), "rnc", ""},
        // An id with an upper-case letter is tried as a video first.
        {"Abcdefghij1", resolved("abcdefghijk"), first_token("t"), "nc", ""},
        {"Abcdefghij1", resolved("abcdefghijk"), R"([{"json": {}}, {"json": {}}])", "nrn",
         "youtube: live chat is unavailable\n"},
        // A lower-case 11-letter value may be a handle: resolved first, used as a video on 404.
        {"abcdefghij1", R"([{"status": 404, "json": {}}])", first_token("t"), "rnc", ""},
        {"abcdefghij1", R"([{"json": {"endpoint": {}}}])", first_token("t"), "r", "youtube: live chat is unavailable\n"},
        {"@gone", R"([{"status": 404, "json": {}}])", first_token("t"), "r",
         "youtube: HTTP 404 from https://www.youtube.com/youtubei/v1/navigation/resolve_url?prettyPrint=false\n"},
        {"@handle", resolved("abcdefghijk"), R"([{"status": 500, "json": {}}])", "rn",
         "youtube: HTTP 500 from https://www.youtube.com/youtubei/v1/next?prettyPrint=false\n"},
    };
    for (const auto &c : cases) {
        chat_fake fake(scenario(c.resolve, c.next, ended));
        run_result r = run_chat_worker({"youtube", c.channel}, fake.env());
        EXPECT_EQ(r.status, 1) << c.channel;
        EXPECT_EQ(r.out, "") << c.channel;
        EXPECT_EQ(r.err, c.err) << c.channel;
        std::string log = fake.log(), requests;
        // The matched prefix is 22 bytes long, so offset 22 is the first letter of the endpoint
        // name. "na" stands for navigation (resolve), a lone 'n' for next, and anything else for
        // live_chat. at++ steps past each match so the next find moves on.
        for (size_t at = 0; (at = log.find("\"path\": \"/youtubei/v1/", at)) != std::string::npos; at++)
            requests += log[at + 22] == 'n' && log[at + 23] == 'a' ? 'r' : log[at + 22] == 'n' ? 'n' : 'c';
        EXPECT_EQ(requests, c.requests) << c.channel << "\n" << log;
    }
}

} // namespace
