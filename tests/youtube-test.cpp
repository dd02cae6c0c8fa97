#include "youtube.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr const char *fails = nullptr;
const char *const video_id = "dQw4w9WgXcQ";
const char *const channel_id = "UCabcdefghijklmnopqrstuv";

struct text_case {
    std::string input;
    const char *want; // null: the call returns 0
};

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
    EXPECT_EQ(yt_parse_bare(nullptr, out), 0);
}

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
        EXPECT_EQ(yt_valid_channel(c.channel.c_str(), static_cast<int>(c.channel.size())), c.want);
    }
    EXPECT_EQ(yt_valid_channel(nullptr, 3), 0);
}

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
    // The longest stored value still fits: 100 bytes plus host and path.
    std::string longest = "@" + std::string(99, 'a');
    char out[256];
    yt_live_page_url(longest.c_str(), out);
    EXPECT_NE(std::string(out).find(longest + "/live"), std::string::npos);
}

} // namespace
