// Reading the platforms' directory and search answers into suggestions, and the rules that
// merge, sort and share them; no network.
#include "hls-stream-internal.h"

#include "json.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One expected suggestion: "platform/channel viewers live".
std::string show(const hls_suggestion &s)
{
    // Viewers are always shown and " live" only when live is nonzero, for example "kick/one 70
    // live" or "kick/quiet 0".
    return std::string(s.platform) + "/" + s.channel + " " + std::to_string(s.viewers) + (s.live ? " live" : "");
}

// Allocates cap + 1 entries filled with 0x5a bytes; the extra entry is a sentinel, and a parser
// that writes past cap changes its viewers field away from 0x5a5a5a5a. Only the first n entries
// the parser reports are turned into strings.
std::vector<std::string> run_parser(hls_parse_fn parse, const std::string &text, int cap = 64)
{
    std::vector<hls_suggestion> out((size_t)cap + 1);
    memset(out.data(), 0x5a, sizeof(hls_suggestion) * out.size());
    int n = parse(text.c_str(), out.data(), cap);
    std::vector<std::string> shown;
    for (int i = 0; i < n; i++)
        shown.push_back(show(out[(size_t)i]));
    EXPECT_EQ(out[(size_t)cap].viewers, 0x5a5a5a5a) << "written past the cap";
    return shown;
}

// cap defaults to 64, which is more than any case's answer holds; one case lowers it to 5.
struct parser_case {
    const char *name;
    hls_parse_fn parse;
    std::string text;
    std::vector<std::string> want;
    int cap = 64;
};

// Builds n edges named streamer1 to streamerN with 1000 - i viewers, so the list is already in
// descending order: n = 2 gives streamer1 with 999 and streamer2 with 998.
std::string twitch_top_edges(int n)
{
    std::string edges;
    for (int i = 1; i <= n; i++)
        edges += std::string(i > 1 ? "," : "") + "{\"node\":{\"broadcaster\":{\"login\":\"streamer" + std::to_string(i) +
                 "\"},\"viewersCount\":" + std::to_string(1000 - i) + "}}";
    return "{\"data\":{\"streams\":{\"edges\":[" + edges + "]}}}";
}

// A byline whose first run carries browseEndpoint.canonicalBaseUrl, or an empty navigationEndpoint
// when canonical is null, so that a byline without a channel path can be tested.
std::string yt_byline(const char *key, const char *canonical)
{
    std::string endpoint = canonical ? std::string("{\"browseEndpoint\":{\"canonicalBaseUrl\":\"") + canonical + "\"}}"
                                     : std::string("{}");
    return std::string("\"") + key + "\":{\"runs\":[{\"text\":\"x\",\"navigationEndpoint\":" + endpoint + "}]}";
}

std::string yt_views(const char *text)
{
    return std::string("\"viewCountText\":{\"runs\":[{\"text\":\"") + text + "\"}]}";
}

const char live_badge[] = "\"badges\":[{\"metadataBadgeRenderer\":{\"style\":\"BADGE_STYLE_TYPE_LIVE_NOW\"}}]";

// Wraps items in a titled richSectionRenderer shelf; the cases below show that a shelf titled
// "Live Now" counts every video as live, while other titles do not.
std::string yt_shelf(const char *title, const std::string &items)
{
    return std::string("{\"richSectionRenderer\":{\"content\":{\"richShelfRenderer\":{\"title\":{\"runs\":[{\"text\":\"") +
           title + "\"}]},\"contents\":[" + items + "]}}}}";
}

// Wraps entries in the two-column browse page, tab and rich grid path that hls_parse_youtube_top
// walks.
std::string yt_browse(const std::string &entries)
{
    return "{\"contents\":{\"twoColumnBrowseResultsRenderer\":{\"tabs\":[{\"tabRenderer\":{\"content\":{"
           "\"richGridRenderer\":{\"contents\":[" +
           entries + "]}}}}]}}}";
}

// Wraps items in the search results path, through the section list and item section, that
// hls_parse_youtube_search walks.
std::string yt_search(const std::string &items)
{
    return "{\"contents\":{\"twoColumnSearchResultsRenderer\":{\"primaryContents\":{\"sectionListRenderer\":{"
           "\"contents\":[{\"itemSectionRenderer\":{\"contents\":[" +
           items + "]}}]}}}}}";
}

// In the Twitch counts case 3000000000 viewers clamp to 2147483647, while 12.5 and -4 become 0.
// Bad names, missing logins and null nodes are dropped, and "BIG" merges into "Big" as "big",
// keeping the larger count. The Twitch suggestions case takes the login from content, falls back
// to the node text when content has no string login, and makes a non-boolean isLive not live.
std::vector<parser_case> parser_cases()
{
    // These thirty lines match twitch_top_edges(30) in order, streamer1 with 999 down to
    // streamer30 with 970.
    std::vector<std::string> thirty;
    for (int i = 1; i <= 30; i++)
        thirty.push_back("twitch/streamer" + std::to_string(i) + " " + std::to_string(1000 - i) + " live");
    // With a cap of 5 the reader stops after the first five edges, so the expectation is just
    // their prefix.
    std::vector<std::string> first_five(thirty.begin(), thirty.begin() + 5);
    // Kick top merges "One" into "one" with the higher count 70, reads the string "9" as 0 viewers
    // and drops items without a slug. Kick search drops only a boolean true is_banned, not the
    // string "true". YouTube top takes a channel from shortBylineText, then ownerText, then falls
    // back to the video id when the path is /user/. "12K watching" reads as 12. A lower-case "live
    // now" shelf is not the live shelf. Search keeps non-live videos with their counts and drops
    // items with neither video id nor channel.
    return {
        {"twitch top of 30", hls_parse_twitch_top, twitch_top_edges(30), thirty},
        {"twitch top stops at the cap", hls_parse_twitch_top, twitch_top_edges(30), first_five, 5},
        {"twitch top counts",
         hls_parse_twitch_top,
         R"({"data":{"streams":{"edges":[
            {"node":{"broadcaster":{"login":"Big"},"viewersCount":3000000000}},
            {"node":{"broadcaster":{"login":"real"},"viewersCount":12.5}},
            {"node":{"broadcaster":{"login":"neg"},"viewersCount":-4}},
            {"node":{"broadcaster":{"login":"bad name"},"viewersCount":9}},
            {"node":{"broadcaster":{}}},
            {"node":null},
            {"node":{"broadcaster":{"login":"BIG"},"viewersCount":7}}]}}})",
         {"twitch/big 2147483647 live", "twitch/real 0 live", "twitch/neg 0 live"}},
        {"twitch top not an object", hls_parse_twitch_top, "[1,2]", {}},
        {"twitch top broken JSON", hls_parse_twitch_top, "{\"data\":", {}},
        {"twitch suggestions",
         hls_parse_twitch_suggest,
         R"({"data":{"searchSuggestions":{"edges":[
            {"node":{"text":"ignored","content":{"login":"Alpha","isLive":true}}},
            {"node":{"text":"beta_fan","content":{}}},
            {"node":{"text":"gamma","content":{"login":7,"isLive":"yes"}}},
            {"node":{"text":"Not Valid!","content":null}},
            {"node":{"text":"-dash"}},
            {"node":{"text":"alpha","content":{"isLive":false}}}]}}})",
         {"twitch/alpha 0 live", "twitch/beta_fan 0", "twitch/gamma 0"}},
        {"kick top",
         hls_parse_kick_top,
         R"({"data":[{"viewer_count":50,"channel":{"slug":"One"}},{"viewer_count":"9","channel":{"slug":"two"}},
                     {"channel":{}},{"viewer_count":70,"channel":{"slug":"one"}},{"viewer_count":5}]})",
         {"kick/one 70 live", "kick/two 0 live"}},
        {"kick top without data", hls_parse_kick_top, R"({"data":{"slug":"x"}})", {}},
        {"kick search skips only banned",
         hls_parse_kick_search,
         R"({"channels":[{"slug":"banned","is_live":true,"is_banned":true},
                         {"slug":"free","is_live":true,"is_banned":false},
                         {"slug":"quiet"},
                         {"slug":"odd","is_banned":"true","is_live":1}]})",
         {"kick/free 0 live", "kick/quiet 0", "kick/odd 0"}},
        {"youtube live shelf counts every video",
         hls_parse_youtube_top,
         yt_browse(yt_shelf("Live Now",
                            "{\"richItemRenderer\":{\"content\":{\"videoRenderer\":{\"videoId\":\"aaaaaaaaaaa\"," +
                                yt_byline("shortBylineText", "/@News.Desk") + "," + yt_views("12K watching") + "}}}}," +
                                "{\"gridVideoRenderer\":{\"videoId\":\"bbbbbbbbbbb\"," +
                                yt_byline("shortBylineText", nullptr) + "," +
                                yt_byline("ownerText", "/channel/UCabcdefghijklmnopqrstuv") + "," +
                                yt_views("No views") + "}}," + "{\"videoRenderer\":{\"videoId\":\"Ccccccccc-c\"," +
                                yt_byline("shortBylineText", "/user/old") + "}}," + "{\"playlistRenderer\":{}}")),
         {"youtube/@news.desk 12 live", "youtube/UCabcdefghijklmnopqrstuv 0 live", "youtube/Ccccccccc-c 0 live"}},
        {"youtube other shelves need watching or the badge",
         hls_parse_youtube_top,
         yt_browse("{\"richItemRenderer\":{}}," +
                   yt_shelf("Trending",
                            "{\"videoRenderer\":{\"videoId\":\"aaaaaaaaaaa\"," + yt_byline("shortBylineText", "/@seen") +
                                "," + yt_views("1,234,567 watching") + "}}," +
                                "{\"videoRenderer\":{\"videoId\":\"bbbbbbbbbbb\"," +
                                yt_byline("ownerText", "/@badged") + "," + live_badge + "}}," +
                                "{\"videoRenderer\":{\"videoId\":\"ccccccccccc\"," + yt_byline("ownerText", "/@vod") +
                                "," + yt_views("5,000 views") + "}}") +
                   "," + yt_shelf("live now", "{\"videoRenderer\":{\"videoId\":\"ddddddddddd\"}}")),
         {"youtube/@seen 1234567 live", "youtube/@badged 0 live"}},
        {"youtube search",
         hls_parse_youtube_search,
         yt_search("{\"videoRenderer\":{\"videoId\":\"aaaaaaaaaaa\"," + yt_byline("ownerText", "/@Handle") + "," +
                   yt_views("1,234 watching") + "}}," + "{\"videoRenderer\":{\"videoId\":\"bbbbbbbbbbb\"," +
                   yt_byline("ownerText", "/channel/UCabcdefghijklmnopqrstuv") + "," + live_badge + "}}," +
                   "{\"videoRenderer\":{" + yt_byline("ownerText", "/channel/UCzzzzzzzzzzzzzzzzzzzzzz") + "," +
                   yt_views("3 views") + "}}," + "{\"videoRenderer\":{" + yt_views("9 watching") + "}}," +
                   "{\"channelRenderer\":{\"channelId\":\"UCyyyyyyyyyyyyyyyyyyyyyy\"}}," +
                   "{\"videoRenderer\":{\"videoId\":\"eeeeeeeeeee\"," + yt_views("No views") + "}}"),
         {"youtube/@handle 1234 live", "youtube/bbbbbbbbbbb 0 live", "youtube/UCzzzzzzzzzzzzzzzzzzzzzz 3",
          "youtube/eeeeeeeeeee 0"}},
    };
}

// Each case's suggestions must match its expectation exactly and in order, so a case fails on any
// extra, missing or reordered entry.
TEST(HlsDirectoryParsers, AnswersBecomeSuggestions)
{
    for (const parser_case &c : parser_cases())
        EXPECT_EQ(run_parser(c.parse, c.text, c.cap), c.want) << c.name;
}

// Every reader must return 0 for null text, a null output array, a zero cap, a JSON string and
// empty text.
TEST(HlsDirectoryParsers, EveryParserRefusesNoInput)
{
    hls_parse_fn parsers[] = {hls_parse_twitch_top,  hls_parse_twitch_suggest, hls_parse_kick_top,
                              hls_parse_kick_search, hls_parse_youtube_top,    hls_parse_youtube_search};
    hls_suggestion out[4];
    for (hls_parse_fn parse : parsers) {
        EXPECT_EQ(parse(nullptr, out, 4), 0);
        EXPECT_EQ(parse("{}", nullptr, 4), 0);
        // Even well-formed input yields nothing when the cap is 0.
        EXPECT_EQ(parse(twitch_top_edges(3).c_str(), out, 0), 0);
        EXPECT_EQ(parse("\"text\"", out, 4), 0);
        EXPECT_EQ(parse("", out, 4), 0);
    }
}

TEST(HlsDirectoryParsers, YoutubeViewerText)
{
    // The cases show how the count is read: digits from the first run that has any, commas
    // skipped, stopping at a non-digit or after nine digits. "1,5" then "99 watching" gives 15,
    // "2147483647" gives 214748364 and "99999999999" gives 999999999. watching is 1 when some run
    // says "watching", and runs that are not an array give 0 and 0.
    struct {
        const char *runs;
        int viewers;
        int watching;
    } cases[] = {
        {R"([{"text":"1,234,567 watching"}])", 1234567, 1},
        {R"([{"text":"No views"}])", 0, 0},
        {R"([{"text":"12K watching"}])", 12, 1},
        {R"([{"text":"now "},{"text":"1,5"},{"text":"99 watching"}])", 15, 1},
        {R"([{"bold":true},{"text":"42"},{"text":" people watching"}])", 42, 1},
        {R"([{"text":"99999999999 views"}])", 999999999, 0},
        {R"([{"text":"2147483647"}])", 214748364, 0},
        {R"([])", 0, 0},
        {R"("1,000 watching")", 0, 0},
    };
    for (const auto &c : cases) {
        std::string text = std::string("{\"viewCountText\":{\"runs\":") + c.runs + "}}";
        json_value *vr = json_parse_text(text.c_str(), (int)text.size());
        ASSERT_NE(vr, nullptr) << c.runs;
        // watching starts at 7 so each case proves the function writes it, including the
        // null-object call below that must set it to 0.
        int watching = 7;
        EXPECT_EQ(parse_youtube_viewers(vr, &watching), c.viewers) << c.runs;
        EXPECT_EQ(watching, c.watching) << c.runs;
        json_free(vr);
    }
    int watching = 7;
    EXPECT_EQ(parse_youtube_viewers(nullptr, &watching), 0);
    EXPECT_EQ(watching, 0);
}

// Only a "/@" path or a "/channel/" path yields a channel: the handle keeps its "@" and its case,
// and the channel path yields the bare id. "/user/" paths, paths without a leading slash and
// missing endpoints give null.
TEST(HlsDirectoryParsers, YoutubeBylines)
{
    struct {
        const char *canonical;
        const char *want;
    } cases[] = {
        {"/@Some.Handle", "@Some.Handle"},
        {"/channel/UCabcdefghijklmnopqrstuv", "UCabcdefghijklmnopqrstuv"},
        {"/user/legacy", nullptr},
        {"@bare", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        std::string text = "{" + yt_byline("ownerText", c.canonical) + "}";
        json_value *vr = json_parse_text(text.c_str(), (int)text.size());
        ASSERT_NE(vr, nullptr);
        const char *got = youtube_vr_channel(vr, "ownerText");
        EXPECT_EQ(got ? std::string(got) : "(null)", c.want ? std::string(c.want) : "(null)") << text;
        // Asking for a byline key the object does not have gives null.
        EXPECT_EQ(youtube_vr_channel(vr, "shortBylineText"), nullptr);
        json_free(vr);
    }
}

// Suggestions on one platform merge case-insensitively: live becomes true if either is live, and
// viewers take the larger count. Negative viewers become 0 and any nonzero live becomes 1. A null,
// invalid or unknown platform or channel is rejected by returning n unchanged.
TEST(HlsDirectoryMerge, AddSuggestionMergesAndRejects)
{
    hls_suggestion list[3];
    int n = 0;
    n = add_suggestion(list, n, 3, "kick", "Streamer", 10, 0);
    n = add_suggestion(list, n, 3, "kick", "streamer", 5, 1);     // live wins, viewers stay
    n = add_suggestion(list, n, 3, "kick", "STREAMER", 40, 0);    // more viewers, live stays
    n = add_suggestion(list, n, 3, "twitch", "streamer", -3, 7);  // another platform
    n = add_suggestion(list, n, 3, "kick", "no spaces", 1, 1);
    n = add_suggestion(list, n, 3, "kick", nullptr, 1, 1);
    n = add_suggestion(list, n, 3, nullptr, "x", 1, 1);
    n = add_suggestion(list, n, 3, "vimeo", "x", 1, 1);
    // Only the merged kick entry and the twitch entry remain; the four rejected calls did not
    // change the count.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(show(list[0]), "kick/streamer 40 live");
    EXPECT_EQ(show(list[1]), "twitch/streamer 0 live");
    // YouTube handles are stored in lower case, so "@Handle" becomes "@handle".
    n = add_suggestion(list, n, 3, "youtube", "@Handle", 9, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(show(list[2]), "youtube/@handle 9");
    // A full list is left alone, duplicates included.
    EXPECT_EQ(add_suggestion(list, n, 3, "kick", "streamer", 99, 1), 3);
    EXPECT_EQ(list[0].viewers, 40);
    EXPECT_EQ(add_suggestion(nullptr, 0, 3, "kick", "a", 1, 1), 0);
}

// The sort is by viewers, descending and stable: 5, 9, 5, 0, 9, 5 for a to f gives b and e with 9,
// then a, c and f with 5 in their original order, then d.
TEST(HlsDirectoryMerge, SortKeepsMergeOrderOfTies)
{
    hls_suggestion list[6] = {};
    const char *names[] = {"a", "b", "c", "d", "e", "f"};
    int viewers[] = {5, 9, 5, 0, 9, 5};
    for (int i = 0; i < 6; i++) {
        strcpy(list[i].platform, "kick");
        strcpy(list[i].channel, names[i]);
        list[i].viewers = viewers[i];
    }
    sort_suggestions(list, 6);
    std::string order;
    for (const hls_suggestion &s : list)
        order += s.channel;
    EXPECT_EQ(order, "beacfd");
}

// Platforms that need fewer slots than an even share take all of theirs, and the rest of the cap
// is split among the others, with remainders going to later platforms. {30,100,60} into 128 leaves
// 98 after the 30, so 49 each; 128 each into 128 gives 42, 43 and 43; 5 each into 4 gives 1, 1 and
// 2.
TEST(HlsDirectoryMerge, EveryPlatformKeepsAShare)
{
    struct {
        std::vector<int> counts;
        int cap;
        std::vector<int> taken;
    } cases[] = {
        {{30, 100, 60}, 128, {30, 49, 49}},  // the sizes the services answer with
        {{30, 99, 5}, 128, {30, 93, 5}},
        {{128, 128, 128}, 128, {42, 43, 43}},
        {{0, 100, 0}, 128, {0, 100, 0}},
        {{10, 20, 30}, 128, {10, 20, 30}},
        {{0, 0, 0}, 128, {0, 0, 0}},
        {{5, 5, 5}, 4, {1, 1, 2}},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<hls_suggestion>> lists(3);
        const hls_suggestion *ptrs[3];
        for (int p = 0; p < 3; p++) {
            // One spare slot keeps each list non-empty, so ptrs points at a real array even when a
            // count is 0.
            lists[(size_t)p].resize((size_t)c.counts[(size_t)p] + 1);
            for (int i = 0; i < c.counts[(size_t)p]; i++) {
                hls_suggestion &s = lists[(size_t)p][(size_t)i];
                // Platform and channel hold the list number and the position in it as text, so
                // each output entry can be traced back with atoi.
                snprintf(s.platform, sizeof s.platform, "%d", p);
                snprintf(s.channel, sizeof s.channel, "%d", i);
            }
            ptrs[p] = lists[(size_t)p].data();
        }
        std::vector<hls_suggestion> out((size_t)c.cap);
        int n = share_suggestions(ptrs, c.counts.data(), 3, out.data(), c.cap);
        std::vector<int> taken(3);
        for (int i = 0; i < n; i++) {
            int p = atoi(out[(size_t)i].platform);
            // Each platform's entries come in their list's order, platforms in table order.
            EXPECT_EQ(atoi(out[(size_t)i].channel), taken[(size_t)p]);
            EXPECT_TRUE(i == 0 || atoi(out[(size_t)i - 1].platform) <= p);
            taken[(size_t)p]++;
        }
        EXPECT_EQ(taken, c.taken) << c.counts[0] << " " << c.counts[1] << " " << c.counts[2];
    }
}

} // namespace
