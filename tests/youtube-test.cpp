/*
 * Checks the YouTube helpers that turn typed input, stored values and URL paths into a video id, a
 * 24-character channel id or a lower-case '@' handle, that build live page URLs, and that read a
 * video id or an HLS manifest out of a parsed JSON answer. Most tests are tables of input and
 * expected output, and each row is tagged with SCOPED_TRACE so a failure names its input. Output
 * buffers of 101 bytes match the 100-byte limit on values plus the terminator. JSON fixtures go
 * through parse() and are freed by json_tree when the test scope ends.
 */
#include "youtube.h"

#include "json.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Used as the expected output of a row whose call must return 0; that row's output buffer is then
// not examined.
constexpr const char *fails = nullptr;
const char *const video_id = "dQw4w9WgXcQ";
const char *const channel_id = "UCabcdefghijklmnopqrstuv";

struct text_case {
    std::string input;
    const char *want; // null: the call returns 0
};

// Runs a parser of the form fn(input, out) over a table. The return value only has to be nonzero
// or zero, matching whether want is set, and out is compared only on success. out holds 101 bytes,
// so a 100-byte result plus its terminator must fit.
void check_cases(const char *what, int (*fn)(const char *, char *), const text_case *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const text_case &c = cases[i];
        SCOPED_TRACE(std::string(what) + " | " + c.input);
        char out[101];
        int ok = fn(c.input.c_str(), out);
        EXPECT_EQ(ok, c.want != nullptr);
        if (ok && c.want) {
            EXPECT_STREQ(out, c.want);
        }
    }
}

// Per these cases, a video id is exactly the given length of 11 with letters, digits, '-' and '_'.
// A channel id is 24 characters starting with upper-case "UC". A wrong length argument, any other
// character or null fails. yt_id_looks_explicit accepts an 11-character value that starts with '-'
// or has an upper-case letter, and rejects one that is all lower case or only 3 characters long.
TEST(YoutubeIds, RecognisesIdsAndHandleCharacters)
{
    EXPECT_EQ(yt_is_video_id(video_id, 11), 1);
    EXPECT_EQ(yt_is_video_id("-abc_efghij", 11), 1);
    EXPECT_EQ(yt_is_video_id(video_id, 10), 0);
    EXPECT_EQ(yt_is_video_id("abc.efghijk", 11), 0);
    EXPECT_EQ(yt_is_video_id(nullptr, 11), 0);
    EXPECT_EQ(yt_is_channel_id(channel_id, 24), 1);
    EXPECT_EQ(yt_is_channel_id("ucabcdefghijklmnopqrstuv", 24), 0);
    EXPECT_EQ(yt_is_channel_id(channel_id, 23), 0);
    EXPECT_EQ(yt_is_channel_id("UCabcdefghijklmnopqrst.v", 24), 0);
    EXPECT_EQ(yt_is_channel_id(nullptr, 24), 0);
    EXPECT_EQ(yt_is_handle_char('.'), 1);
    EXPECT_EQ(yt_is_handle_char('Z'), 1);
    EXPECT_EQ(yt_is_handle_char('@'), 0);
    EXPECT_EQ(yt_is_handle_char(0xC3), 0);

    EXPECT_EQ(yt_id_looks_explicit("-abcdefghij"), 1);
    EXPECT_EQ(yt_id_looks_explicit("abcdeFghij1"), 1);
    EXPECT_EQ(yt_id_looks_explicit("abcdefghij1"), 0);
    EXPECT_EQ(yt_id_looks_explicit("a-b"), 0);
}

// For typed input, a handle gets a leading '@' and is lower-cased, while an 11-character value is
// kept as typed, case included. A lower-case "uc" value is not a channel id, so it becomes a
// handle. The '@' counts toward the 100-byte limit: 99 letters pass with or without '@', but 100
// letters fail. Leading '.' or '-', doubled dots, spaces, '/', a second '@', non-ASCII bytes and
// empty input all fail, as does a short value starting with '-'.
TEST(YoutubeParseBare, TypedInput)
{
    const std::string letters99(99, 'a'), letters100(100, 'a');
    const std::string handle100 = "@" + letters99;
    const std::string uc_lower = "uc" + std::string(22, 'x');
    const std::string uc_handle = "@" + uc_lower;
    const text_case cases[] = {
        {"@Some_Name", "@some_name"},
        {"Some_Name", "@some_name"},
        {"Abcdefghij1", "Abcdefghij1"},
        {"abcdefghij1", "abcdefghij1"},
        {"-abcdefghij", "-abcdefghij"},
        {"-abc", fails},
        {channel_id, channel_id},
        {uc_lower, uc_handle.c_str()},
        {"a.b", "@a.b"},
        {"@", fails},
        {"@.abc", fails},
        {"@-abc", fails},
        {"a..b", fails},
        {"a b", fails},
        {"@a/b", fails},
        {"@a@b", fails},
        {"caf\xc3\xa9", fails},
        {"", fails},
        {"@" + letters99, handle100.c_str()},
        {letters99, handle100.c_str()},
        {letters100, fails},
        {"@" + letters100, fails},
        {std::string(101, 'a'), fails},
    };
    check_cases("parse_bare", yt_parse_bare, cases, std::size(cases));
    char out[101];
    // A null input is refused and returns 0.
    EXPECT_EQ(yt_parse_bare(nullptr, out), 0);
}

// Unlike typed input, an answer value must already carry its '@' to count as a handle, so "Name"
// fails. Ids pass unchanged and upper-case handles are lower-cased, with the same 100-byte limit
// that includes the '@'.
TEST(YoutubeNormalizeChannel, AnswerValues)
{
    const std::string long_handle = "@" + std::string(99, 'a');
    const text_case cases[] = {
        {"@Name", "@name"},
        {"Name", fails},
        {channel_id, channel_id},
        {video_id, video_id},
        {"@a..b", fails},
        {"@", fails},
        {"", fails},
        {"@" + std::string(99, 'A'), long_handle.c_str()},
        {"@" + std::string(100, 'a'), fails},
    };
    check_cases("normalize", yt_normalize_channel, cases, std::size(cases));
    char out[101];
    EXPECT_EQ(yt_normalize_channel(nullptr, out), 0);
}

// Stored values are checked against an explicit length. A bare value without '@' may have upper
// case, but one with '@' must already be lower case ("@ABC" fails). A value starting with '-'
// passes only at id length, as in "-abcdefghij" against "-abc". 100 bytes pass and 101 fail.
TEST(YoutubeValidChannel, StoredValues)
{
    struct {
        std::string channel;
        int want;
    } cases[] = {
        {"@abc", 1},
        {"@a_b.c-d", 1},
        {"abc", 1},
        {"ABC", 1},
        {"a.b", 1},
        {"-abcdefghij", 1},
        {channel_id, 1},
        {"@", 0},
        {"@-abc", 0},
        {"@.abc", 0},
        {"@ABC", 0},
        {".abc", 0},
        {"-abc", 0},
        {"a..b", 0},
        {"@a..b", 0},
        {"a b", 0},
        {"a@b", 0},
        {"", 0},
        {std::string(100, 'a'), 1},
        {std::string(101, 'a'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        // The length is passed separately, so the check uses c.channel.size() rather than looking
        // for the terminator.
        EXPECT_EQ(yt_valid_channel(c.channel.c_str(), static_cast<int>(c.channel.size())), c.want);
    }
    EXPECT_EQ(yt_valid_channel(nullptr, 3), 0);
}

// The path comes without a leading slash; short_host 1 means the whole path is a bare video id.
// For watch, the query is split at '&' with empty parts skipped, and '#' ends it. v must be
// exactly 11 characters, and the first v decides, so a bad first v fails even when a later one is
// good. live/ID and channel/ID accept a trailing '/', '?' or '#'. channel/ID also accepts /live
// and /streams, and other tabs fail. Handle paths are lower-cased, c/Name maps to @name, and
// matching is case-sensitive ("Watch" fails).
TEST(YoutubeParseUrlPath, MainAndShortHosts)
{
    const std::string v = video_id, uc = channel_id;
    struct {
        int short_host;
        std::string path;
        const char *want;
    } cases[] = {
        {0, "watch?v=" + v, video_id},
        {0, "watch?v=" + v + "&t=1", video_id},
        {0, "watch?v=" + v + "#t=1", video_id},
        {0, "watch?feature=x&v=" + v, video_id},
        {0, "watch?&&v=" + v, video_id},
        {0, "watch?v=" + v + "x", fails},
        {0, "watch?v=" + v + "/", fails},
        {0, "watch?t=1#&v=" + v, fails},
        {0, "watch?v=", fails},
        {0, "watch?v=bad&v=" + v, fails},
        {0, "watch?x=1", fails},
        {0, "watch", fails},
        {0, "watch/v=" + v, fails},
        {0, "live/" + v, video_id},
        {0, "live/" + v + "/", video_id},
        {0, "live/" + v + "?si=x", video_id},
        {0, "live/" + v + "#x", video_id},
        {0, "live/" + v + "/x", fails},
        {0, "live/", fails},
        {0, "channel/" + uc, channel_id},
        {0, "channel/" + uc + "/live", channel_id},
        {0, "channel/" + uc + "/streams/", channel_id},
        {0, "channel/" + uc + "?x", channel_id},
        {0, "channel/" + uc + "/videos", fails},
        {0, "channel/" + uc + "/live/x", fails},
        {0, "channel/" + uc + "/livestream", fails},
        {0, "channel/uc" + uc.substr(2), fails},
        {0, "@Name", "@name"},
        {0, "@Name/", "@name"},
        {0, "@Name/live", "@name"},
        {0, "@Name/live/", "@name"},
        {0, "@Name?x=1", "@name"},
        {0, "c/Name/streams", "@name"},
        {0, "@Name/featured", fails},
        {0, "@", fails},
        {0, "@.name", fails},
        {0, "user/Name", fails},
        {0, "shorts/" + v, fails},
        {0, "embed/" + v, fails},
        {0, "Name", fails},
        {0, "", fails},
        {0, "Watch?v=" + v, fails},
        {1, v, video_id},
        {1, v + "?t=1", video_id},
        {1, v + "/", video_id},
        {1, v + "/x", fails},
        {1, "", fails},
        {1, "@Name", fails},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.short_host) + " | " + c.path);
        char out[101];
        int ok = yt_parse_url_path(c.path.c_str(), c.short_host, out);
        EXPECT_EQ(ok, c.want != nullptr);
        if (ok && c.want) {
            EXPECT_STREQ(out, c.want);
        }
    }
    char out[101];
    // A null path returns 0 whatever short_host is.
    EXPECT_EQ(yt_parse_url_path(nullptr, 0, out), 0);
}

TEST(YoutubeLivePageUrl, PathPerKindOfValue)
{
    struct {
        const char *channel;
        const char *want_tail;
    } cases[] = {
        {"@name", "/@name/live"},
        {channel_id, "/channel/UCabcdefghijklmnopqrstuv/live"},
        {"abc", "/@abc/live"},
        {video_id, "/@dQw4w9WgXcQ/live"},
    };
    for (const auto &c : cases) {
        char out[256];
        yt_live_page_url(c.channel, out);
        std::string url = out;
        SCOPED_TRACE(url);
        EXPECT_EQ(url.rfind("https://", 0), 0u);
        ASSERT_GE(url.size(), std::strlen(c.want_tail));
        EXPECT_EQ(url.substr(url.size() - std::strlen(c.want_tail)), c.want_tail);
    }
    // Live pages are on the host that playlist requests name as their referer.
    char page[256];
    yt_live_page_url("@name", page);
    EXPECT_EQ(std::string(page), std::string(platform_referer("youtube")) + "@name/live");
    // The longest stored value still fits: 100 bytes plus host and path.
    std::string longest = "@" + std::string(99, 'a');
    char out[256];
    yt_live_page_url(longest.c_str(), out);
    EXPECT_NE(std::string(out).find(longest + "/live"), std::string::npos);
}

// Lets unique_ptr free a parsed tree with json_free. The tree is released even when an ASSERT
// leaves the test early.
struct json_deleter {
    void operator()(json_value *v) const { json_free(v); }
};
using json_tree = std::unique_ptr<json_value, json_deleter>;

// A fixture that does not parse fails the test without stopping it, and the null tree is then
// passed on to the code under test.
json_tree parse(const std::string &text)
{
    json_tree tree(json_parse_text(text.data(), static_cast<int>(text.size())));
    EXPECT_NE(tree, nullptr) << "fixture is not JSON: " << text;
    return tree;
}

// Only endpoint.watchEndpoint.videoId at the top level counts, and other members beside it are
// ignored. It must be an 11-character string of id characters, so a number, a wrong length or a
// '.' fails. On any failure vid keeps "untouched", so nothing is written unless the id is good.
// vid is 12 bytes: 11 characters plus the terminator.
TEST(YoutubeExtractVideoId, ReadsTheWatchEndpoint)
{
    struct {
        std::string answer;
        const char *want; // null: returns 0
    } cases[] = {
        {R"({"endpoint":{"watchEndpoint":{"videoId":"dQw4w9WgXcQ"}}})", video_id},
        {R"({"x":1,"endpoint":{"watchEndpoint":{"params":"y","videoId":"-abc_efghij"}}})", "-abc_efghij"},
        {R"({"endpoint":{"watchEndpoint":{"videoId":"dQw4w9WgXc"}}})", fails},
        {R"({"endpoint":{"watchEndpoint":{"videoId":"dQw4w9WgXcQQ"}}})", fails},
        {R"({"endpoint":{"watchEndpoint":{"videoId":"dQw4w9WgX.Q"}}})", fails},
        {R"({"endpoint":{"watchEndpoint":{"videoId":12345678901}}})", fails},
        {R"({"endpoint":{"watchEndpoint":{}}})", fails},
        {R"({"endpoint":{"browseEndpoint":{"browseId":"UCabcdefghijklmnopqrstuv"}}})", fails},
        {R"({"watchEndpoint":{"videoId":"dQw4w9WgXcQ"}})", fails},
        {R"([])", fails},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        json_tree tree = parse(c.answer);
        char vid[12] = "untouched";
        int ok = yt_extract_video_id(tree.get(), vid);
        EXPECT_EQ(ok, c.want != nullptr);
        EXPECT_STREQ(vid, c.want ? c.want : "untouched");
    }
    char vid[12] = "untouched";
    EXPECT_EQ(yt_extract_video_id(nullptr, vid), 0);
    EXPECT_STREQ(vid, "untouched");
}

// Fixed messages the extractor writes to err. The test compares them byte for byte.
const char *const missing_manifest = "YouTube API: missing HLS manifest URL";
const char *const not_live = "YouTube video is not a live stream";
const char *const offline = "YouTube stream is offline or unavailable";

// Builds {"playabilityStatus":{status_members}rest}. rest starts with a comma when it adds sibling
// members such as streamingData or videoDetails.
std::string player_answer(const std::string &status_members, const std::string &rest = "")
{
    return R"({"playabilityStatus":{)" + status_members + "}" + rest + "}";
}

// The rules, per these rows: status "OK" with a non-empty string hlsManifestUrl succeeds whatever
// isLive says. OK without one gives the missing-manifest message only when isLive is the boolean
// true; otherwise it gives not_live, and reason is ignored. "ERROR" sets not_found to 1 and uses a
// non-empty reason, else the offline message. Any other status, including lower-case "ok" or a
// number, leaves not_found 0, uses reason or offline, and ignores a manifest. Reasons are cut to
// 200 bytes. A missing playabilityStatus or a non-object gives offline.
TEST(YoutubeExtractPlayerHls, ManifestOrTheReasonWhyNot)
{
    const std::string manifest = R"(,"streamingData":{"hlsManifestUrl":"https://manifest.example/index.m3u8"})";
    const std::string long_reason(300, 'r');
    struct {
        std::string answer;
        int want_ok;
        int want_not_found;
        std::string want; // the manifest on success, else the message
    } cases[] = {
        {player_answer(R"("status":"OK")", manifest), 1, 0, "https://manifest.example/index.m3u8"},
        {player_answer(R"("status":"OK")", manifest + R"(,"videoDetails":{"isLive":false})"), 1, 0,
         "https://manifest.example/index.m3u8"},
        {player_answer(R"("status":"OK")", R"(,"videoDetails":{"isLive":true})"), 0, 0, missing_manifest},
        {player_answer(R"("status":"OK")", R"(,"streamingData":{"hlsManifestUrl":""},"videoDetails":{"isLive":true})"),
         0, 0, missing_manifest},
        {player_answer(R"("status":"OK")", R"(,"streamingData":{"hlsManifestUrl":7},"videoDetails":{"isLive":true})"),
         0, 0, missing_manifest},
        {player_answer(R"("status":"OK")", R"(,"videoDetails":{"isLive":false})"), 0, 0, not_live},
        {player_answer(R"("status":"OK")", R"(,"videoDetails":{"isLive":"true"})"), 0, 0, not_live},
        {player_answer(R"("status":"OK")", R"(,"videoDetails":{})"), 0, 0, not_live},
        {player_answer(R"("status":"OK","reason":"ignored")"), 0, 0, not_live},
        {player_answer(R"("status":"ERROR","reason":"gone")"), 0, 1, "YouTube: gone"},
        {player_answer(R"("status":"ERROR")"), 0, 1, offline},
        {player_answer(R"("status":"ERROR","reason":"")"), 0, 1, offline},
        {player_answer(R"("status":"LOGIN_REQUIRED")", manifest), 0, 0, offline},
        {player_answer(R"("status":"UNPLAYABLE","reason":"Private video")"), 0, 0, "YouTube: Private video"},
        {player_answer(R"("status":"ok","reason":"x")", manifest), 0, 0, "YouTube: x"},
        {player_answer(R"("status":1,"reason":"x")", manifest), 0, 0, "YouTube: x"},
        {player_answer(R"("reason":"no status")"), 0, 0, "YouTube: no status"},
        {player_answer(R"("status":"ERROR","reason":")" + long_reason + "\""), 0, 1,
         "YouTube: " + long_reason.substr(0, 200)},
        {"{" + manifest.substr(1) + "}", 0, 0, offline},
        {"[]", 0, 0, offline},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        json_tree tree = parse(c.answer);
        // hls and not_found start with values the call must overwrite: hls is reset to null on
        // failure, and not_found is always set to 0 or 1.
        const char *hls = "stale";
        int not_found = -1;
        char err[256] = "";
        int ok = yt_extract_player_hls(tree.get(), &hls, &not_found, err, sizeof err);
        EXPECT_EQ(ok, c.want_ok);
        EXPECT_EQ(not_found, c.want_not_found);
        if (ok) {
            ASSERT_NE(hls, nullptr);
            EXPECT_EQ(hls, c.want);
        } else {
            EXPECT_EQ(hls, nullptr);
            EXPECT_EQ(err, c.want);
        }
        // Without a not-found output the result and message are the same.
        char err2[256] = "";
        // A null not_found pointer must not change the return value or the message.
        EXPECT_EQ(yt_extract_player_hls(tree.get(), &hls, nullptr, err2, sizeof err2), c.want_ok);
        EXPECT_STREQ(err2, err);
    }
}

TEST(YoutubeExtractPlayerHls, ReasonCannotReachTheTerminalAsControls)
{
    // An ESC sequence could clear the screen or forge lines when the message is printed.
    json_tree tree = parse(player_answer(R"("status":"ERROR","reason":"\u001b[2J\u001b[Hgone\r\nforged\u0007\t\u007fend")"));
    const char *hls;
    char err[256];
    ASSERT_EQ(yt_extract_player_hls(tree.get(), &hls, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "YouTube:  [2J [Hgone  forged   end");
}

// Two limits cut the reason: 200 bytes of reason, and err_cap - 1 bytes of output after the 9-byte
// "YouTube: " prefix. A cut that would fall inside a multibyte character drops that whole
// character. For example, 199 'a' plus the 2-byte é makes 201, so é is dropped, while 198 plus 2
// makes exactly 200 and é stays. With cap 14 there is room for 13 bytes: 9 plus one 4-byte emoji.
// Cap 17 leaves 16, short of the 17 needed for two emoji, and cap 18 fits both. Of the two stray
// continuation bytes, only the first '?' fits under 200.
TEST(YoutubeExtractPlayerHls, CutsNeverSplitACharacter)
{
    const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", emoji = "\xf0\x9f\x98\x80";
    struct {
        std::string reason;
        int err_cap;
        std::string want;
    } cases[] = {
        // at the 200-byte limit of the reason
        {std::string(199, 'a') + e_acute + "b", 256, "YouTube: " + std::string(199, 'a')},
        {std::string(198, 'a') + e_acute + "b", 256, "YouTube: " + std::string(198, 'a') + e_acute},
        {std::string(198, 'a') + euro, 256, "YouTube: " + std::string(198, 'a')},
        {std::string(197, 'a') + euro + "b", 256, "YouTube: " + std::string(197, 'a') + euro},
        {std::string(197, 'a') + emoji, 256, "YouTube: " + std::string(197, 'a')},
        {std::string(196, 'a') + emoji + "b", 256, "YouTube: " + std::string(196, 'a') + emoji},
        // at the end of the caller's buffer (9 bytes of prefix, room for err_cap - 1)
        {emoji + emoji, 14, "YouTube: " + emoji},
        {emoji + emoji, 17, "YouTube: " + emoji},
        {emoji + emoji, 18, "YouTube: " + emoji + emoji},
        {e_acute, 11, "YouTube: "},
        {e_acute, 12, "YouTube: " + e_acute},
        {"gone", 4, "You"},
        {"gone", 1, ""},
        // stray continuation bytes are not characters to keep whole: each shows as '?'
        {std::string(199, 'a') + "\x80\x80", 256, "YouTube: " + std::string(199, 'a') + "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason.substr(c.reason.size() > 8 ? c.reason.size() - 8 : 0) + " cap " +
                     std::to_string(c.err_cap));
        json_tree tree = parse(player_answer(R"("status":"ERROR","reason":")" + c.reason + "\""));
        const char *hls;
        char err[256];
        // Filling err with 'X' shows any write past err_cap: the byte at err[err_cap] must still
        // be 'X'.
        std::memset(err, 'X', sizeof err);
        ASSERT_EQ(yt_extract_player_hls(tree.get(), &hls, nullptr, err, c.err_cap), 0);
        EXPECT_EQ(std::string(err), c.want);
        if (c.err_cap < 256) {
            EXPECT_EQ(err[c.err_cap], 'X') << "wrote past err_cap";
        }
    }
}

// Fixed messages obey the buffer size too: the not_live text in an 8-byte buffer leaves "YouTube",
// which is 7 bytes plus the terminator. A null err with cap 0 is accepted, and a null hls output
// still returns 1 when a manifest exists. A null tree returns 0, sets not_found to 0 and sets hls
// to null.
TEST(YoutubeExtractPlayerHls, FixedMessagesTruncateAndNullBuffersAreSafe)
{
    json_tree tree = parse(player_answer(R"("status":"OK")"));
    const char *hls;
    char err[8];
    EXPECT_EQ(yt_extract_player_hls(tree.get(), &hls, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "YouTube");
    EXPECT_EQ(yt_extract_player_hls(tree.get(), &hls, nullptr, nullptr, 0), 0);
    // A caller that only asks whether there is a manifest gets the answer, not an error.
    json_tree live = parse(player_answer(R"("status":"OK")", R"(,"streamingData":{"hlsManifestUrl":"https://m/x.m3u8"})"));
    EXPECT_EQ(yt_extract_player_hls(live.get(), nullptr, nullptr, err, sizeof err), 1);
    int not_found = -1;
    EXPECT_EQ(yt_extract_player_hls(nullptr, &hls, &not_found, err, sizeof err), 0);
    EXPECT_EQ(not_found, 0);
    EXPECT_EQ(hls, nullptr);
}

} // namespace
