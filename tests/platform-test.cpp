/*
 * Tests the platform helpers through table-driven cases, each run under SCOPED_TRACE so a failure
 * names its row. platform_parse_input turns typed text into a platform and a channel: a bare name,
 * an '@' handle, or a Twitch, Kick or YouTube URL, possibly after a platform word that was already
 * split off. Its result can then be checked with platform_valid_channel, shown with
 * platform_format_entry, or cleaned with the normalize helpers. Every platform pointer handed back
 * comes from the table that platform_at, platform_find and platform_canonical expose.
 * parse_int_setting is tested on its own.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Sentinel for "the call must fail".
constexpr const char *fails = nullptr;

// One row for platform_parse_input; platform is both input and output, so want_platform is checked
// whether or not the parse succeeds.
struct input_case {
    const char *platform; // on entry; null when no platform word was given
    std::string input;
    const char *want_platform; // *platform afterwards (also checked on failure)
    const char *want_channel;  // null: the call returns 0
};

// Bare names are lowercased, and a leading '#' and one trailing '/' are dropped. Only ASCII
// letters, digits, '_' and '-' are kept, with no leading '-' and at most 100 characters, so
// name101 and the UTF-8 "café" fail.
TEST(PlatformParseInput, TurnsTypedTextIntoPlatformAndChannel)
{
    const std::string name100(100, 'a'), name101(101, 'a');
    const input_case cases[] = {
        // bare names
        {nullptr, "Some_Name", "twitch", "some_name"},
        {nullptr, "#Some_Name/", "twitch", "some_name"},
        {nullptr, "name-", "twitch", "name-"},
        {nullptr, name100, "twitch", name100.c_str()},
        {nullptr, name100 + "/", "twitch", name100.c_str()},
        {nullptr, name101, "twitch", fails},
        {nullptr, "-name", "twitch", fails},
        {nullptr, "some name", "twitch", fails},
        {nullptr, "a.b", "twitch", fails},
        {nullptr, "#", "twitch", fails},
        {nullptr, "/", "twitch", fails},
        {nullptr, "name//", "twitch", fails},
        {nullptr, "caf\xc3\xa9", "twitch", fails},
        {"kick", "Some_Name", "kick", "some_name"},
        // handles go to YouTube unless another platform was named
        {nullptr, "@Some.Handle", "youtube", "@some.handle"},
        {"twitch", "@x", "youtube", "@x"},
        {"kick", "@x", "kick", fails},
        {"yt", "abc", "youtube", "@abc"},
        {"yt", "a b", "youtube", fails}, // the alias is replaced even when the parse fails
        {"youtube", "Abcdefghij1", "youtube", "Abcdefghij1"},
        {nullptr, "@a..b", "youtube", fails},
        // unknown platform words leave *platform alone
        {"YouTube", "abc", "YouTube", fails},
        {"tw", "abc", "tw", fails},
        {"", "abc", "", fails},
        // Twitch and Kick URLs, with or without scheme, "www." or "m."
        {nullptr, "https://www.twitch.tv/Name", "twitch", "name"},
        {nullptr, "http://twitch.tv/Name/", "twitch", "name"},
        {nullptr, "https://m.twitch.tv/#Name", "twitch", "name"},
        {"kick", "https://twitch.tv/Name", "twitch", "name"},
        {"kick", "www.twitch.tv/Name", "twitch", "name"},
        {nullptr, "twitch.tv/Name", "twitch", "name"},
        {nullptr, "https://kick.com/Name", "kick", "name"},
        {"youtube", "kick.com/name/", "kick", "name"},
        {nullptr, "https://twitch.tv/name/videos", "twitch", fails},
        {nullptr, "https://twitch.tv/name?x=1", "twitch", fails},
        {nullptr, "https://twitch.tv/name#x", "twitch", fails},
        {nullptr, "https://twitch.tv/", "twitch", fails},
        {nullptr, "https://www.m.twitch.tv/name", "twitch", fails},
        {nullptr, "https://clips.twitch.tv/name", "twitch", fails},
        {nullptr, "https://TWITCH.TV/name", "twitch", fails},
        {nullptr, "https://twitch.tv", "twitch", fails},
        {nullptr, "https://example.com/name", "twitch", fails},
        {"kick", "https://example.com/name", "kick", fails},
        {nullptr, "HTTPS://twitch.tv/name", "twitch", fails},
        {nullptr, "ftp://twitch.tv/name", "twitch", fails},
        // YouTube URLs name YouTube whatever the platform word said
        {nullptr, "https://www.youtube.com/@Some.Name/live", "youtube", "@some.name"},
        {"kick", "https://youtube.com/watch?v=dQw4w9WgXcQ", "youtube", "dQw4w9WgXcQ"},
        {nullptr, "https://m.youtube.com/channel/UCabcdefghijklmnopqrstuv", "youtube", "UCabcdefghijklmnopqrstuv"},
        {nullptr, "https://youtu.be/dQw4w9WgXcQ?t=1", "youtube", "dQw4w9WgXcQ"},
        {nullptr, "youtu.be/dQw4w9WgXcQ", "youtube", "dQw4w9WgXcQ"},
        {nullptr, "https://www.youtube.com/shorts/dQw4w9WgXcQ", "youtube", fails},
        {nullptr, "https://youtu.be/", "youtube", fails},
    };
    for (const input_case &c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "(none)") + " | " + c.input);
        const char *platform = c.platform;
        // 101 bytes hold the longest accepted channel (name100) plus its terminator.
        char channel[101];
        int ok = platform_parse_input(&platform, c.input.c_str(), channel);
        EXPECT_EQ(ok, c.want_channel != nullptr);
        // Even failed parses leave a platform; with none given it becomes "twitch", as in the
        // "-name" row.
        ASSERT_NE(platform, nullptr);
        EXPECT_STREQ(platform, c.want_platform);
        // On failure the channel buffer's content is not specified, so it is compared only on
        // success.
        if (ok && c.want_channel) {
            EXPECT_STREQ(channel, c.want_channel);
        }
    }
}

// A null text, an empty text and a null platform pointer each return 0 before anything is written,
// so both sentinels survive all three calls.
TEST(PlatformParseInput, RejectsMissingInputWithoutTouchingAnything)
{
    const char *platform = "yt";
    char channel[101] = "unchanged";
    EXPECT_EQ(platform_parse_input(&platform, nullptr, channel), 0);
    EXPECT_EQ(platform_parse_input(&platform, "", channel), 0);
    EXPECT_EQ(platform_parse_input(nullptr, "name", channel), 0);
    EXPECT_STREQ(platform, "yt");
    EXPECT_STREQ(channel, "unchanged");
}

// The returned pointer is the table's own name string, not the caller's array; word could be
// reused or freed and platform would still read "youtube".
TEST(PlatformParseInput, PlatformAlwaysPointsIntoTheTable)
{
    // Callers keep the pointer after their own buffers are gone.
    char word[] = "yt";
    const char *platform = word;
    char channel[101];
    ASSERT_EQ(platform_parse_input(&platform, "abc", channel), 1);
    EXPECT_NE(platform, word);
    EXPECT_EQ(platform, platform_find("youtube")->name);
}

// Rows are ordered twitch, kick, youtube, and out-of-range indexes give null. Lookups are
// case-sensitive and accept the alias "yt". platform_referer falls back to row 0 for null or
// unknown words instead of returning null.
TEST(PlatformTable, LooksUpRowsByNameAndAlias)
{
    EXPECT_EQ(platform_at(0)->id, platform_twitch);
    EXPECT_EQ(platform_at(1)->id, platform_kick);
    EXPECT_EQ(platform_at(2)->id, platform_youtube);
    EXPECT_EQ(platform_at(3), nullptr);
    EXPECT_EQ(platform_at(-1), nullptr);
    EXPECT_EQ(platform_default(), platform_at(0));
    EXPECT_EQ(platform_find("yt"), platform_at(2));
    EXPECT_EQ(platform_find("kick"), platform_at(1));
    EXPECT_EQ(platform_find("Twitch"), nullptr);
    EXPECT_EQ(platform_find(""), nullptr);
    EXPECT_EQ(platform_find(nullptr), nullptr);

    EXPECT_STREQ(platform_canonical("yt"), "youtube");
    EXPECT_STREQ(platform_canonical("twitch"), "twitch");
    EXPECT_EQ(platform_canonical(""), nullptr);
    EXPECT_EQ(platform_canonical(nullptr), nullptr);

    EXPECT_STREQ(platform_referer(nullptr), platform_at(0)->referer);
    EXPECT_STREQ(platform_referer("x"), platform_at(0)->referer);
    EXPECT_STREQ(platform_referer("yt"), platform_at(2)->referer);
    // Every row's referer must be an https URL ending in '/', and every name must be at most 7
    // characters long.
    for (int i = 0; i < static_cast<int>(platform_count); i++) {
        const char *referer = platform_at(i)->referer;
        SCOPED_TRACE(referer);
        EXPECT_EQ(std::strncmp(referer, "https://", 8), 0);
        EXPECT_EQ(referer[std::strlen(referer) - 1], '/');
        EXPECT_LE(std::strlen(platform_at(i)->name), 7u);
    }

    // Only a leading '@' selects a platform on its own (YouTube); a plain name gives null, and the
    // caller then picks the default.
    EXPECT_EQ(platform_auto_detect("@x"), platform_at(2));
    EXPECT_EQ(platform_auto_detect("x"), nullptr);
    EXPECT_EQ(platform_auto_detect(nullptr), nullptr);
}

// A word is taken only when it exactly matches a name or alias in lowercase and is followed by at
// least one space or tab. The pointer then moves past all the blanks; otherwise text is left
// unchanged. "kick" with nothing after it and " kick" with a leading blank are both left alone.
TEST(PlatformParsePrefix, TakesAPlatformWordFollowedByBlanks)
{
    struct {
        const char *text;
        const char *want_name; // null: no word taken
        const char *want_rest;
    } cases[] = {
        {"kick   foo", "kick", "foo"},
        {"yt\tfoo", "youtube", "foo"},
        {"youtube \t @x", "youtube", "@x"},
        {"twitch foo bar", "twitch", "foo bar"},
        {"kick ", "kick", ""},
        {"kick", nullptr, "kick"},
        {"kickfoo", nullptr, "kickfoo"},
        {"Kick foo", nullptr, "Kick foo"},
        {"twitchy x", nullptr, "twitchy x"},
        {" kick foo", nullptr, " kick foo"},
        {"", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *text = c.text;
        const platform_spec *row = platform_parse_prefix(&text);
        if (c.want_name) {
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->name, c.want_name);
        } else {
            EXPECT_EQ(row, nullptr);
        }
        EXPECT_STREQ(text, c.want_rest);
    }
    const char *none = nullptr;
    EXPECT_EQ(platform_parse_prefix(&none), nullptr);
    EXPECT_EQ(platform_parse_prefix(nullptr), nullptr);
}

// The default platform (twitch) is omitted from the shown entry, and null or unknown platforms are
// also shown as a bare channel. cap counts the terminator, so cap 4 keeps "kic" and cap 1 keeps
// only the NUL.
TEST(PlatformFormatEntry, ShowsThePlatformUnlessItIsTheDefault)
{
    struct {
        const char *platform;
        const char *channel;
        int cap;
        const char *want;
    } cases[] = {
        {"twitch", "foo", 101, "foo"},
        {"yt", "@x", 101, "youtube @x"},
        {"kick", "foo", 101, "kick foo"},
        {nullptr, "foo", 101, "foo"},
        {"nope", "foo", 101, "foo"},
        {"kick", "foo", 4, "kic"},
        {"kick", "foo", 1, ""},
    };
    for (const auto &c : cases) {
        char out[128];
        // The 'X' fill makes any write at out[cap] or beyond visible to the check on the following
        // lines.
        std::memset(out, 'X', sizeof out);
        platform_format_entry(c.platform, c.channel, out, c.cap);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(out[c.cap], 'X') << "wrote past cap";
    }
    char out[4] = "abc";
    // A cap of 0 must write nothing at all, not even a terminator.
    platform_format_entry("kick", "foo", out, 0);
    EXPECT_STREQ(out, "abc");
}

// Stored channels must already be in normalized form: lowercase, non-empty, at most 100
// characters. Twitch and Kick names may not start with '-' or contain '.', '@' or blanks. YouTube
// accepts a lowercase '@' handle of 100 characters including the '@' (101 fails) or a "UC" id.
// Alias "yt" is accepted, unknown platforms are not.
TEST(PlatformValidChannel, ChecksStoredChannelsPerPlatform)
{
    const std::string lower100(100, 'a'), lower101(101, 'a');
    struct {
        const char *platform;
        std::string channel;
        int want;
    } cases[] = {
        {"twitch", "foo_bar-1", 1},
        {"kick", "name-", 1},
        {"twitch", lower100, 1},
        {"twitch", lower101, 0},
        {"twitch", "Foo", 0},
        {"kick", "-foo", 0},
        {"twitch", "", 0},
        {"twitch", "a.b", 0},
        {"twitch", "@foo", 0},
        {"twitch", "a b", 0},
        {"youtube", "@abc", 1},
        {"yt", "@abc", 1},
        {"youtube", "@Abc", 0},
        {"youtube", "UCabcdefghijklmnopqrstuv", 1},
        {"youtube", "@" + std::string(99, 'a'), 1},
        {"youtube", "@" + lower100, 0},
        {"foo", "x", 0},
        {"", "x", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " | " + c.channel);
        EXPECT_EQ(platform_valid_channel(c.platform, c.channel.c_str()), c.want);
    }
    EXPECT_EQ(platform_valid_channel("twitch", nullptr), 0);
    EXPECT_EQ(platform_valid_channel(nullptr, "foo"), 0);
}

// Suggestions keep the channel's stored shape: lowercased, YouTube needing '@' or a "UC" id, and
// unknown or null platforms failing. Searches lowercase the text for any platform, even an unknown
// one, drop a single leading '@' for YouTube ("@@x" still fails), and allow inner dots but not a
// leading one. The 100-character limit is counted after the '@' is removed, so "@" plus 100 x's
// passes.
TEST(PlatformNormalize, SuggestionsAndSearchQueries)
{
    struct norm_case {
        int search; // 1: platform_normalize_search, 0: platform_normalize_suggestion
        const char *platform;
        std::string raw;
        const char *want; // null: fails
    };
    const std::string a100(100, 'a'), x100(100, 'x');
    const norm_case cases[] = {
        {0, "twitch", "Some_Name", "some_name"},
        {0, "kick", "Name-1", "name-1"},
        {0, "kick", "-name", fails},
        {0, "twitch", "", fails},
        {0, "twitch", "a.b", fails},
        {0, "twitch", std::string(100, 'A'), a100.c_str()},
        {0, "twitch", std::string(101, 'a'), fails},
        {0, "youtube", "@Name", "@name"},
        {0, "yt", "Name", fails},
        {0, "youtube", "UCabcdefghijklmnopqrstuv", "UCabcdefghijklmnopqrstuv"},
        {0, "nope", "name", fails},
        {0, nullptr, "name", fails},

        {1, nullptr, "Foo", "foo"},
        {1, "nope", "Foo", "foo"},
        {1, "youtube", "@Foo.Bar", "foo.bar"},
        {1, "youtube", "a..b", "a..b"},
        {1, "youtube", "@@x", fails},
        {1, "youtube", ".x", fails},
        {1, "youtube", "@", fails},
        {1, "twitch", "@foo", fails},
        {1, "twitch", "a.b", fails},
        {1, "twitch", "-a", fails},
        {1, "kick", "a b", fails},
        {1, "twitch", "", fails},
        {1, "twitch", std::string(100, 'x'), x100.c_str()},
        {1, "twitch", std::string(101, 'x'), fails},
        {1, "youtube", "@" + std::string(100, 'x'), x100.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.search ? "search " : "suggestion ") + (c.platform ? c.platform : "(null)") +
                     " | " + c.raw);
        char out[101];
        int ok = c.search ? platform_normalize_search(c.platform, c.raw.c_str(), out)
                          : platform_normalize_suggestion(c.platform, c.raw.c_str(), out);
        EXPECT_EQ(ok, c.want != nullptr);
        if (ok && c.want) {
            EXPECT_STREQ(out, c.want);
        }
    }
    char out[101];
    EXPECT_EQ(platform_normalize_search("twitch", nullptr, out), 0);
    EXPECT_EQ(platform_normalize_suggestion("twitch", nullptr, out), 0);
}

// Only a bare run of decimal digits whose value lies in [1, 1000000] is accepted. Signs, blanks,
// unit suffixes, empty text and values too large for long all fail, and on failure the -1 sentinel
// shows that *value was not written.
TEST(ParseIntSetting, WholeValueInRangeOrNothing)
{
    struct {
        const char *text;
        int ok;
        long value;
    } cases[] = {
        {"250", 1, 250},     {"1", 1, 1},          {"0", 0, 0},    {"-5", 0, 0},
        {"50ms", 0, 0},      {"", 0, 0},           {" 7", 0, 0},   {"+7", 0, 0},
        {"1000000", 1, 1000000}, {"1000001", 0, 0}, {"99999999999999999999", 0, 0}, {nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        long value = -1;
        EXPECT_EQ(parse_int_setting(c.text, 1, 1000000, &value), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(value, c.ok ? c.value : -1) << (c.text ? c.text : "null");
    }
}

} // namespace
