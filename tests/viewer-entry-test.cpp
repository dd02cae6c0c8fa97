// The channel entry and the quality menu without a window: what typed text searches for, when
// the search goes out, the suggestion list built from every source in its order, stepping and
// completing, clicks on rows; the quality menu's rows, keys and clicks. A real stream engine
// holds the search answer and the directory; searches and stream restarts are recorded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "hls-stream-internal.h"
#include "vellicor.h"
#include "viewer-state.h"

namespace {

// Each recording hook and each search appends one text here. The viewer constructor clears it
// last, so a test sees only what happened after its viewer was built. Tests compare the whole
// vector, so both order and count matter.
std::vector<std::string> calls;

// The application is ignored: only the hook's fixed name is kept, which lets tests check which
// hooks fired and in what order.
void record(application *, const char *what) { calls.push_back(what); }
// Builds one string with single spaces, e.g. platform "kick" and query "ab" give "search kick ab".
// Expected lists in the tests match this format exactly.
void record_search(application *, const char *platform, const char *query)
{
    calls.push_back(std::string("search ") + platform + " " + query);
}
// Records nothing. Instead it copies the current platform and channel into the chat fields and
// raises chat_active, so code that reads the chat state finds one open for the current channel.
void record_chat(application *app)
{
    app->chat_active = 1;
    snprintf(app->chat_platform, sizeof app->chat_platform, "%s", app->platform);
    snprintf(app->chat_channel, sizeof app->chat_channel, "%s", app->channel);
}

// The hooks are filled by position, so the entries must stay in the order of viewer_hooks'
// members. Quality changes are expected to show up as "restart slots". The object lives at
// namespace scope, so app->hooks stays valid for every viewer.
const viewer_hooks hooks = {
    [](application *a) { record(a, "sync"); },         [](application *a) { record(a, "reorder"); },
    [](application *a) { record(a, "restart slots"); }, [](application *a, video_slot *, int) { record(a, "slot"); },
    record_chat,                                        [](application *app) { app->chat_active = 0; },
    record_search,
};

// Zero-initialises the suggestion before copying the names. snprintf cuts a name that is too long
// at the field's size and still ends it with a NUL.
hls_suggestion suggestion(const char *platform, const char *channel, int viewers, int live)
{
    hls_suggestion s = {};
    snprintf(s.platform, sizeof s.platform, "%s", platform);
    snprintf(s.channel, sizeof s.channel, "%s", channel);
    s.viewers = viewers;
    s.live = live;
    return s;
}

// A viewer laid out at the given size with tabs named "platform/channel" (a bare name is on
// Twitch), the first one current, and a stream engine whose directory counts as loaded.
struct viewer : test_support::viewer_state {
    // With no arguments this gives one Twitch tab, "alpha", at 1280x800. The setenv call passes
    // overwrite 0, so a value already in the environment is kept.
    explicit viewer(std::vector<std::string> tabs = {"alpha"}, int width = 1280, int height = 800)
    {
        // Nothing here goes on the network; should anything try, it meets a closed local port.
        setenv("VELLICOR_CONNECT_TO", "::127.0.0.1:9", 0);
        app->hooks = &hooks;
        // A real engine is used so that the search answer and the directory sit in the same fields
        // and behind the same lock the code under test reads.
        app->hls_net = hls_net_create(nullptr, nullptr);
        app->hls_net->popular_loaded = 1;
        for (const auto &t : tabs) {
            size_t slash = t.find('/');
            // Each name takes the next tab slot and raises tab_count by one. The tests here pass
            // at most two names.
            stream_tab *tab = &app->tabs.tabs[app->tabs.tab_count++];
            // For "kick/newsroom" the slash is at index 4, giving platform "kick". For "alpha" no
            // slash is found, so the platform is "twitch".
            snprintf(tab->platform, sizeof tab->platform, "%s", slash == std::string::npos ? "twitch" : t.substr(0, slash).c_str());
            // The channel is everything after the slash, or the whole name when there is no slash.
            snprintf(tab->channel, sizeof tab->channel, "%s", t.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
        }
        // The same width and height are passed for both size pairs. A later test calls this again
        // with a height of 200 to shrink the quality menu.
        layout_for_size(app, width, height, width, height);
        // With an empty tab list no tab is activated.
        if (!tabs.empty())
            activate_current_tab(app, 0);
        // Drops whatever layout and activation recorded, so each test's expectations start from an
        // empty list.
        calls.clear();
    }
    // Frees the engine and then the cache. The engine was created in the constructor, so every
    // viewer owns exactly one.
    ~viewer()
    {
        hls_net_destroy(app->hls_net);
        cache_free_all(app);
    }

    // Walks the pairs from the last to the first. The empty-filter test expects the recent list in
    // the same order as the pairs given here. Each pair needs a slash; without one, both
    // substrings would be the whole text.
    void recent(std::vector<std::string> pairs)
    {
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
            size_t slash = it->find('/');
            tab_store_remember(&app->tabs, it->substr(0, slash).c_str(), it->substr(slash + 1).c_str());
        }
    }
    // Writes under the engine's lock, as the engine's own thread would. Callers keep the count
    // within the directory's capacity; the largest test fills exactly hls_popular_limit entries.
    void directory(const std::vector<hls_suggestion> &items)
    {
        pthread_mutex_lock(&app->hls_net->lock);
        for (size_t i = 0; i < items.size(); i++)
            app->hls_net->popular[i] = items[i];
        app->hls_net->popular_count = (int)items.size();
        pthread_mutex_unlock(&app->hls_net->lock);
    }
    // Stages a finished search: the platform and query it answered, plus its results. The
    // suggestion list reuses an answer for a longer filter, e.g. an answer for "new" also serves
    // "newb".
    void answer(const char *platform, const char *query, const std::vector<hls_suggestion> &items)
    {
        hls_net *net = app->hls_net;
        pthread_mutex_lock(&net->lock);
        snprintf(net->search_done_platform, sizeof net->search_done_platform, "%s", platform);
        snprintf(net->search_done_query, sizeof net->search_done_query, "%s", query);
        for (size_t i = 0; i < items.size(); i++)
            net->search_done[i] = items[i];
        net->search_done_count = (int)items.size();
        pthread_mutex_unlock(&net->lock);
    }
    // The list for a filter as "platform/channel" texts.
    std::vector<std::string> list(const char *filter, std::vector<entry_candidate> *full = nullptr)
    {
        // entry_list_limit rows are enough for this buffer, because the list is cut at that many.
        entry_candidate out[entry_list_limit];
        int n = build_entry_suggestions(app, filter, out);
        std::vector<std::string> names;
        for (int i = 0; i < n; i++)
            names.push_back(std::string(out[i].platform) + "/" + out[i].channel);
        // The full candidates are copied out only when asked for, for tests that check source,
        // live or viewers.
        if (full)
            full->assign(out, out + n);
        return names;
    }
    // Opens the entry and types text at time `now` (milliseconds).
    void type_at(const char *text, Uint64 now)
    {
        // The entry is opened only when it is closed, so consecutive calls add to the same text.
        if (!app->entering)
            enter_channel(app, nullptr);
        append_entry(app, text, 512);
        // Stamps the change at `now`. When the text forms a searchable query, search_due becomes
        // now + 120; typing at 1000 gives a due time of 1120.
        entry_filter_changed_at(app, now);
    }
};

// Each row gives an input, whether it parses, the platform word it yields, and the lowercased
// query. A bare "kick" is read as a channel name. "kick " with a trailing space is read as the
// platform with an empty query. "yt" and a leading "@" both select YouTube.
TEST(ViewerEntry, ParseEntryQuery)
{
    // A 100-character name is accepted and 101 characters are not, so 100 is the longest query.
    // The query buffer below holds those 100 characters plus the NUL.
    const std::string hundred(100, 'a');
    struct row {
        std::string input;
        int ok;
        const char *platform;
        std::string query;
    };
    const row rows[] = {
        {"", 1, "", ""},
        {"  Ab_c-9", 1, "", "ab_c-9"},
        {"kick   AB  ", 1, "kick", "ab"},
        {"kick ", 1, "kick", ""},
        {"kick", 1, "", "kick"},
        {"yt @Some.Name", 1, "youtube", "@some.name"},
        {"@Ab", 1, "youtube", "@ab"},
        {"kick @ab", 0, "kick", ""},
        {"a.b", 0, "", ""},
        {"youtube a.b", 1, "youtube", "a.b"},
        {"twitch.tv/foo", 0, "", ""},
        {"kick https://kick.com/x", 0, "kick", ""},
        {"ab cd", 0, "", ""},
        {"caf\xc3\xa9", 0, "", ""},
        {hundred, 1, "", hundred},
        {hundred + " \t", 1, "", hundred},
        {hundred + "a", 0, "", ""},
        {"@" + hundred.substr(1), 1, "youtube", "@" + hundred.substr(1)},
        // A leading "@" counts: 101 characters are no query, and nothing is written past
        // the query's 101 bytes.
        {"@" + hundred, 0, "youtube", ""},
    };
    // In the struct, the guard bytes sit right after query[101]. Filling them with 'G' and
    // checking them after every parse catches any write past the query.
    for (const auto &r : rows) {
        struct {
            char query[101];
            char guard[16];
        } out;
        memset(out.guard, 'G', sizeof out.guard);
        // The platform is checked on every row, even on failure, because a failed parse still
        // reports the platform word it read, e.g. "kick @ab" gives "kick".
        char platform[16];
        EXPECT_EQ(parse_entry_query(r.input.c_str(), platform, out.query), r.ok) << r.input;
        EXPECT_STREQ(platform, r.platform) << r.input;
        // The query is compared only on success; after a failure its contents are not checked.
        if (r.ok) {
            EXPECT_EQ(out.query, r.query) << r.input;
        }
        EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(16, 'G')) << r.input;
    }
}

// Rows give the typed text, whether a search gets scheduled, and what goes out at the due time.
// "kick a" schedules nothing. "Ab" is searched on Twitch, lowercased. "@ab" is searched on YouTube
// with the "@" dropped.
TEST(ViewerEntry, SearchGoesOutOnceTheTypingHasPausedFor120ms)
{
    struct row {
        std::string typed;
        int scheduled;
        const char *sent;  // null: nothing sent
    };
    const row rows[] = {
        {"kick ab", 1, "search kick ab"},
        {"kick a", 0, nullptr},
        {"Ab", 1, "search twitch ab"},
        {"@ab", 1, "search youtube ab"},
        {"@a", 1, nullptr},  // two characters with the "@", one without
        {"a/b", 0, nullptr},
        {"a.b", 0, nullptr},
        {"kick ab cd", 0, nullptr},
        {"@" + std::string(100, 'a'), 0, nullptr},
    };
    for (const auto &r : rows) {
        viewer v;
        v.type_at(r.typed.c_str(), 1000);
        // The due time is exactly 1000 + 120 when scheduled, and 0 otherwise.
        EXPECT_EQ(v->search_due, r.scheduled ? 1120u : 0u) << r.typed;
        // One millisecond before the due time the poll sends nothing.
        EXPECT_EQ(poll_entry_search_at(v.app, 1119), 0) << r.typed;
        EXPECT_EQ(poll_entry_search_at(v.app, 1120), r.sent != nullptr) << r.typed;
        EXPECT_EQ(calls, r.sent ? std::vector<std::string>{r.sent} : std::vector<std::string>{}) << r.typed;
        // After the poll at the due time, the schedule is cleared whether or not anything was
        // sent.
        EXPECT_EQ(v->search_due, 0u);
    }

    // Deleting a character and typing it again in time sends the same query only once; so
    // does reopening the entry with the same text.
    viewer v;
    // Polled at 1200, the search for "kick ab" goes out. Backspace then makes the text "kick a",
    // and typing "b" at 1250 brings back "kick ab".
    v.type_at("kick ab", 1000);
    poll_entry_search_at(v.app, 1200);
    v.key(SDLK_BACKSPACE);
    v.type_at("b", 1250);
    v.type_at("c", 1300);  // every change restarts the wait
    // The last change was at 1300, so the search is due at 1420 and 1419 is too early. At 1420
    // "kick abc" goes out.
    EXPECT_EQ(poll_entry_search_at(v.app, 1419), 0);
    EXPECT_EQ(poll_entry_search_at(v.app, 1420), 1);
    // Backspace brings the text back to "kick ab". The search_due field is then zeroed, and the
    // empty type at 1500 restamps the filter.
    v.key(SDLK_BACKSPACE);
    v->search_due = 0;
    v.type_at("", 1500);
    EXPECT_EQ(poll_entry_search_at(v.app, 2000), 1);  // back to "ab", which is no longer the last sent
    v.key(SDLK_ESCAPE);
    // The entry was closed with Escape and now reopens with "kick ab", the query sent last, so the
    // poll at 4000 sends nothing.
    v.type_at("kick ab", 3000);
    EXPECT_EQ(poll_entry_search_at(v.app, 4000), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"search kick ab", "search kick abc", "search kick ab"}));

    // Nothing is searched with the entry closed, without an engine, or for the demo.
    v.type_at("kick xy", 5000);
    v.key(SDLK_ESCAPE);
    EXPECT_EQ(poll_entry_search_at(v.app, 6000), 0);
    // With demo set, typing a searchable query leaves search_due at 0.
    v->demo = 1;
    v.type_at("kick xy", 7000);
    EXPECT_EQ(v->search_due, 0u);
}

// candidate_better(a, b) is 1 when a must be listed before b. Equal candidates give 0, so they
// keep the order in which they were added. The rows check, in order: prefix match, recent or tab,
// live, viewers, then source.
TEST(ViewerEntry, CandidateOrder)
{
    // Builds a candidate from only the fields the ordering reads; every other field stays zero.
    auto c = [](int prefix, int source, int live = 0, int viewers = 0) {
        entry_candidate e = {};
        e.prefix_match = prefix, e.source = source, e.live = live, e.viewers = viewers;
        return e;
    };
    struct row {
        entry_candidate a, b;
        int better;
        const char *why;
    };
    const row rows[] = {
        {c(1, entry_src_popular), c(0, entry_src_recent), 1, "a prefix match before a substring match"},
        {c(1, entry_src_tab), c(1, entry_src_search, 1, 99999), 1, "recent or tab before any other"},
        {c(1, entry_src_recent), c(1, entry_src_tab), 1, "recent before tab"},
        {c(1, entry_src_tab), c(1, entry_src_recent), 0, "tab after recent"},
        {c(1, entry_src_recent), c(1, entry_src_recent), 0, "equal recent: order of addition"},
        {c(0, entry_src_popular, 1, 0), c(0, entry_src_search, 0, 500), 1, "live before not live"},
        {c(0, entry_src_live, 1, 20), c(0, entry_src_search, 1, 10), 1, "more viewers first"},
        {c(0, entry_src_search, 1, 10), c(0, entry_src_live, 1, 20), 0, "fewer viewers later"},
        {c(0, entry_src_search), c(0, entry_src_live), 1, "search before the directory"},
        {c(0, entry_src_live), c(0, entry_src_popular), 1, "the directory before the built-in list"},
        {c(0, entry_src_popular), c(0, entry_src_popular), 0, "equals keep their order"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(candidate_better(&r.a, &r.b), r.better) << r.why;
}

// In the expected list, the recents come first, then the Kick tab, then prefix matches sorted by
// live state and viewers (newest 9000, then newbie), then substring matches (brandnew is live with
// 20000, renew is not live), then built-in names containing "new".
TEST(ViewerEntry, SuggestionsMergeEverySourceAndSortWhenAQueryIsTyped)
{
    viewer v({"alpha", "kick/newsroom"});
    v.recent({"twitch/newsroom", "youtube/@newsdesk"});
    v.answer("twitch", "new",
             {suggestion("twitch", "newsroom", 0, 1), suggestion("twitch", "newbie", 0, 1),
              suggestion("twitch", "renew", 0, 0)});
    v.directory({suggestion("twitch", "brandnew", 20000, 1), suggestion("twitch", "newest", 9000, 1),
                 suggestion("twitch", "newsroom", 5000, 1), suggestion("kick", "newsroom", 100, 1)});

    std::vector<entry_candidate> full;
    EXPECT_EQ(v.list("new", &full),
              (std::vector<std::string>{"twitch/newsroom", "youtube/@newsdesk", "kick/newsroom", "twitch/newest",
                                        "twitch/newbie", "twitch/brandnew", "twitch/renew", "kick/kicknews",
                                        "youtube/@skynews", "youtube/@dwnews", "youtube/@abcnews", "youtube/@nbcnews"}));
    // The recent channel, found live in the search and the directory, is one candidate.
    EXPECT_EQ(full[0].source, entry_src_recent);
    // The recent twitch/newsroom has taken live and viewers 5000 from the directory's entry for
    // it; the search and directory copies did not add rows.
    EXPECT_EQ(full[0].live, 1);
    EXPECT_EQ(full[0].viewers, 5000);
    EXPECT_EQ(full[2].source, entry_src_tab);
    // The Kick tab merged with the directory's kick/newsroom and took its 100 viewers.
    EXPECT_EQ(full[2].viewers, 100);

    // The answer for "new" serves "newb" too, but not "nex" nor a search on Kick.
    EXPECT_EQ(v.list("newb"), (std::vector<std::string>{"twitch/newbie"}));
    // "nex" does not extend "new", so the answer is not used, and no other source holds a match.
    EXPECT_EQ(v.list("nex"), (std::vector<std::string>{}));
    // The staged answer belongs to Twitch, so with "kick" typed only the Kick tab and the built-in
    // kicknews are left.
    EXPECT_EQ(v.list("kick new"), (std::vector<std::string>{"kick/newsroom", "kick/kicknews"}));
    // A YouTube handle matches with or without its "@"; a URL being typed suggests nothing.
    EXPECT_EQ(v.list("NEWSD"), (std::vector<std::string>{"youtube/@newsdesk"}));
    EXPECT_EQ(v.list("@newsd"), (std::vector<std::string>{"youtube/@newsdesk"}));
    EXPECT_EQ(v.list("kick.com/new"), (std::vector<std::string>{}));
}

TEST(ViewerEntry, AnEmptyFilterKeepsTheOrderOfTheSourcesAndTheListStopsAt48)
{
    viewer v({"alpha", "kick/beta"});
    std::vector<std::string> recent, dir_names;
    // The recent list is filled to recent_limit as r100, r101, and so on. The directory entries
    // are d1000 onward, with viewers falling by one each, so sorting keeps their added order.
    for (int i = 0; i < recent_limit; i++)
        recent.push_back("twitch/r" + std::to_string(100 + i));
    v.recent(recent);
    std::vector<hls_suggestion> dir;
    for (int i = 0; i < hls_popular_limit; i++)
        dir.push_back(suggestion("kick", ("d" + std::to_string(1000 + i)).c_str(), 100000 - i, 1));
    v.directory(dir);
    std::vector<std::string> want = recent;
    want.insert(want.end(), {"twitch/alpha", "kick/beta"});
    // The directory entries fill the remaining places until the list reaches entry_list_limit.
    for (int i = 0; want.size() < entry_list_limit; i++)
        want.push_back("kick/d" + std::to_string(1000 + i));
    EXPECT_EQ(v.list(""), want);

    // The directory reaches past the limit: the cut keeps what came first.
    std::vector<std::string> matching = v.list("d1");
    ASSERT_EQ(matching.size(), (size_t)entry_list_limit);
    EXPECT_EQ(matching.front(), "kick/d1000");
    EXPECT_EQ(matching.back(), "kick/d1047");

    // Twelve rows are shown, the first twelve of 48; a highlight further down scrolls them.
    enter_channel(v.app, nullptr);
    entry_box box;
    place_channel_entry(v.app, &box);
    EXPECT_EQ(box.count, 48);
    EXPECT_EQ(box.rows, 12);
    EXPECT_EQ(box.first, 0);
    // A pick of 20 with 12 visible rows scrolls to first = 20 - 11 = 9, so the highlight sits on
    // the bottom row (row 11).
    v->recent_pick = 20;
    place_channel_entry(v.app, &box);
    EXPECT_EQ(box.first, 9);
    EXPECT_EQ(v->entry_row_index[11], 20);
    // A pick of 47 gives first = 48 - 12 = 36, the last full page.
    v->recent_pick = 47;
    place_channel_entry(v.app, &box);
    EXPECT_EQ(box.first, 36);
}

TEST(ViewerEntry, TheBuiltInListHolds58TwitchThen12KickThen8YouTubeChannels)
{
    int counts[3] = {};
    const char *order[] = {"twitch", "kick", "youtube"};
    int stage = 0;
    for (const auto &row : popular_fallback) {
        // The stage only moves forward. A row whose platform belongs to an earlier stage runs the
        // stage past 3, and the assertion fails.
        while (stage < 3 && strcmp(row.platform, order[stage]) != 0)
            stage++;
        ASSERT_LT(stage, 3) << row.platform << " " << row.channel << " is out of platform order";
        counts[stage]++;
        EXPECT_TRUE(platform_valid_channel(row.platform, row.channel)) << row.channel;
        // Only the YouTube rows, and every one of them, start with "@".
        EXPECT_EQ(stage == 2, row.channel[0] == '@') << row.channel;
    }
    EXPECT_EQ(counts[0], 58);
    EXPECT_EQ(counts[1], 12);
    EXPECT_EQ(counts[2], 8);
}

TEST(ViewerEntry, StepsWrapAroundAndTabKeepsTheHighlightedSuggestion)
{
    viewer v;
    v.recent({"twitch/one", "kick/two", "youtube/@three"});
    v.key(SDLK_l);
    std::vector<std::string> all = v.list("");
    ASSERT_EQ(all.size(), (size_t)entry_list_limit);

    // Each pair is a key and the pick expected after it. Down from no highlight gives 0. Up from 0
    // wraps to 47, and Down from 47 wraps to 0.
    const std::pair<SDL_Keycode, int> steps[] = {{SDLK_DOWN, 0}, {SDLK_DOWN, 1}, {SDLK_UP, 0}, {SDLK_UP, 47}, {SDLK_DOWN, 0}};
    for (auto [key, pick] : steps) {
        v.key(key);
        EXPECT_EQ(v->recent_pick, pick);
    }
    v->recent_pick = -1;
    v.key(SDLK_UP);  // from no highlight: the last
    EXPECT_EQ(v->recent_pick, 47);
    v.key(SDLK_DOWN);
    v.key(SDLK_DOWN);
    // The third Down gives pick 2, the third recent. The entry shows it as "platform channel".
    v.key(SDLK_DOWN);
    EXPECT_STREQ(v->entry, "youtube @three");
    EXPECT_STREQ(v->entry_filter, "");  // the list holds still while stepping
    v.key(SDLK_UP);
    EXPECT_STREQ(v->entry, "kick two");
    // Tab copies the shown text into the filter and clears the highlight, so the list is rebuilt
    // for "kick two".
    v.key(SDLK_TAB);
    EXPECT_STREQ(v->entry_filter, "kick two");
    EXPECT_EQ(v->recent_pick, -1);

    // Without a highlight, Right completes the first suggestion for what was typed.
    v->entry[0] = 0;
    v.type_at("o", 10);
    // The first suggestion for "o" is the recent twitch/one. It is completed without a platform
    // word, and Return then opens it on Twitch.
    v.key(SDLK_RIGHT);
    EXPECT_STREQ(v->entry, "one");
    EXPECT_EQ(v->search_due, 0u);
    v.key(SDLK_RETURN);
    EXPECT_STREQ(v->channel, "one");
}

TEST(ViewerEntry, AClickOnASuggestionRowOpensItAndTagsTellTheSource)
{
    viewer v;
    v.recent({"twitch/one", "kick/two"});
    v.key(SDLK_l);
    entry_box box;
    place_channel_entry(v.app, &box);
    ASSERT_GE(v->entry_row_count, 2);
    // Row 1 holds the second recent, kick/two, because the recents come first in the given order.
    SDL_Rect row = v->entry_row_rect[1];
    // The right edge is exclusive: a press at x + w is outside the row and changes nothing.
    v.press(row.x + row.w, row.y);  // just right of the row
    EXPECT_TRUE(v->entering);
    EXPECT_STREQ(v->channel, "alpha");
    v.press(row.x + row.w - 1, row.y + row.h - 1);
    EXPECT_FALSE(v->entering);
    EXPECT_STREQ(v->platform, "kick");
    EXPECT_STREQ(v->channel, "two");
    // Opening a channel from the list records one undo step.
    EXPECT_EQ(v->undo_count, 1);

    struct row_tag {
        int source, live, viewers;
        const char *tag;
        int grey;
    };
    // A candidate that is not live gets a grey of 120, and "recent", "tab" or "popular". Live
    // candidates get 210. Viewer counts are rounded to the nearest thousand: 1499 gives "1k", 1500
    // gives "2k", and 999 shows only "live". The largest int gives "2147484k" without overflowing.
    const row_tag tags[] = {{entry_src_recent, 0, 0, "recent", 120},   {entry_src_tab, 0, 0, "tab", 120},
                            {entry_src_search, 0, 5, "popular", 120},  {entry_src_live, 1, 999, "live", 210},
                            {entry_src_live, 1, 1499, "1k live", 210}, {entry_src_live, 1, 1500, "2k live", 210},
                            {entry_src_search, 1, 2147483647, "2147484k live", 210}};
    for (const auto &t : tags) {
        entry_candidate c = {};
        c.source = t.source, c.live = t.live, c.viewers = t.viewers;
        char text[32];
        EXPECT_EQ(entry_candidate_tag(&c, text, sizeof text), t.grey);
        EXPECT_STREQ(text, t.tag);
    }
}

TEST(ViewerEntry, CtrlVPastesOneLineOfTheClipboard)
{
    // The dummy video driver keeps the clipboard in SDL itself.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // SDL_InitSubSystem returns 0 on success. The subsystem is shut down at the end of the test.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    viewer v;
    v.key(SDLK_l);
    v.type_at("kick ", 10);
    const std::pair<const char *, const char *> pastes[] = {
        {"Some_Name", "kick Some_Name"}, {"two\nlines", "kick Some_Name"}, {"cr\r", "kick Some_Name"}};
    for (auto [clipboard, entry] : pastes) {
        SDL_SetClipboardText(clipboard);
        v.key(SDLK_v, KMOD_LCTRL);
        EXPECT_STREQ(v->entry, entry) << clipboard;
        EXPECT_STREQ(v->entry_filter, entry) << clipboard;
    }
    // The paste changed the filter, so a search has been scheduled.
    EXPECT_GT(v->search_due, 0u);
    v.key(SDLK_RETURN);
    EXPECT_STREQ(v->platform, "kick");
    // The entry kept the pasted case, but the opened channel is lowercased by the query parse.
    EXPECT_STREQ(v->channel, "some_name");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A focused stream of twitch/alpha whose variants the resolve cache knows.
void play_variants(viewer &v, std::vector<std::pair<const char *, int>> variants)
{
    // The cached variants are stored under twitch/alpha, so slot 0 is made active, set to that
    // channel and focused for the menu to find them.
    video_slot *slot = &v->slots[0];
    slot->active = 1;
    snprintf(slot->platform, sizeof slot->platform, "twitch");
    snprintf(slot->channel, sizeof slot->channel, "alpha");
    v->focused_slot = 0;
    hls_variant_list list = {};
    for (auto [label, bandwidth] : variants) {
        // The variants are added in the order given. The menu keeps this order; it does not sort
        // by bandwidth.
        hls_variant &item = list.items[list.count++];
        snprintf(item.label, sizeof item.label, "%s", label);
        item.bandwidth = bandwidth;
    }
    cache_store_variants(v.app, "twitch", "alpha", &list);
}

// The defaulted == and the << below let gtest compare row vectors and print any that differ.
struct menu_row {
    std::string label, right;
    int active;
    bool operator==(const menu_row &) const = default;
};
std::ostream &operator<<(std::ostream &out, const menu_row &r) { return out << r.label << "|" << r.right << "|" << r.active; }

// Places the menu, then copies each row's label, right-hand text and active flag. box_out gives
// tests the geometry for clicks and bounds.
std::vector<menu_row> menu(viewer &v, quality_box *box_out = nullptr)
{
    quality_box box;
    place_quality_menu(v.app, &box);
    std::vector<menu_row> rows;
    for (int i = 0; i < box.count; i++)
        rows.push_back({box.rows[i].label, box.rows[i].right, box.rows[i].active});
    if (box_out)
        *box_out = box;
    return rows;
}

TEST(ViewerQualityMenu, PresetsVariantsBandwidthsAndTheActiveRow)
{
    viewer v;
    snprintf(v->quality, sizeof v->quality, "480p");
    v.key(SDLK_v);
    // With no cached variants the menu shows the preset list. The row matching the current quality
    // is marked active.
    EXPECT_EQ(menu(v), (std::vector<menu_row>{{"1. Best (auto)", "", 0},
                                              {"2. 1080p60", "", 0},
                                              {"3. 720p60", "", 0},
                                              {"4. 720p", "", 0},
                                              {"5. 480p", "", 1},
                                              {"6. 360p", "", 0},
                                              {"7. 160p", "", 0},
                                              {"8. audio", "", 0}}));
    EXPECT_EQ(v->quality_pick, 0);  // presets are not searched for the preference
    v.key(SDLK_v);
    EXPECT_FALSE(v->show_quality);

    play_variants(v, {{"1080p60", 6000000}, {"720p", 1000000}, {"480p", 1400000}, {"360p", 800000}, {"audio", 999}});
    v.key(SDLK_v);
    // Pick 3 is the 480p row: Best, 1080p60, 720p, then 480p.
    EXPECT_EQ(v->quality_pick, 3);
    // Bandwidths below 1000 show nothing (audio at 999), below a million in whole kbps (800 kbps),
    // and above that in Mbps with one decimal.
    EXPECT_EQ(menu(v), (std::vector<menu_row>{{"1. Best (auto)", "", 0},
                                              {"2. 1080p60", "6.0 Mbps", 0},
                                              {"3. 720p", "1.0 Mbps", 0},
                                              {"4. 480p", "1.4 Mbps", 1},
                                              {"5. 360p", "800 kbps", 0},
                                              {"6. audio", "", 0}}));
    v.key(SDLK_ESCAPE);
    snprintf(v->quality, sizeof v->quality, "audio");
    v.key(SDLK_v);
    EXPECT_EQ(menu(v).back(), (menu_row{"6. audio", "", 1}));  // drawn as "active"

    // With "best", row 0 shows the quality the stream reported.
    v.key(SDLK_v);
    snprintf(v->quality, sizeof v->quality, "best");
    snprintf(v->slots[0].active_quality, sizeof v->slots[0].active_quality, "720p60");
    v.key(SDLK_v);
    EXPECT_EQ(menu(v).front(), (menu_row{"1. Best (auto)", "720p60", 1}));
    // Enter right after opening applies the picked row: "best" unchanged, no restart.
    v.key(SDLK_RETURN);
    EXPECT_FALSE(v->show_quality);
    // The same quality was applied again, so only feedback is shown and no hook runs.
    EXPECT_STREQ(v->feedback, "Quality: best");
    EXPECT_TRUE(calls.empty());

    char text[32];
    // 999999 gives "999 kbps", truncated rather than rounded up. 999999999 gives "1000.0 Mbps".
    const std::pair<int, const char *> bandwidths[] = {{0, ""}, {999, ""}, {1000, "1 kbps"}, {999999, "999 kbps"},
                                                        {1000000, "1.0 Mbps"}, {999999999, "1000.0 Mbps"}};
    for (auto [bps, want] : bandwidths) {
        format_bandwidth(bps, text, sizeof text);
        EXPECT_STREQ(text, want) << bps;
    }
}

TEST(ViewerQualityMenu, ThirteenRowsDigitsAndRowsThatDoNotFit)
{
    viewer v;
    std::vector<std::pair<const char *, int>> twelve;
    static const char *labels[] = {"1080p60", "1080p", "936p60", "900p", "720p60", "720p",
                                   "540p", "480p", "360p", "240p", "160p", "audio"};
    for (const char *label : labels)
        twelve.push_back({label, 500000});
    play_variants(v, twelve);
    v.key(SDLK_v);
    std::vector<menu_row> rows = menu(v);
    // Twelve variants plus the Best row give 13 rows.
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[8].label, "9. 480p");
    // Only rows 1 to 9 carry a digit; later rows are indented by three spaces instead.
    EXPECT_EQ(rows[9].label, "   360p");
    EXPECT_EQ(rows[12].label, "   audio");
    EXPECT_EQ(v->quality_row_count, 13);
    // Key 0 picks row index 9, the tenth row, 360p. It applies the choice, restarts the slots and
    // closes the menu.
    v.key(SDLK_0);  // the tenth row
    EXPECT_STREQ(v->quality, "360p");
    EXPECT_EQ(calls, (std::vector<std::string>{"restart slots"}));
    EXPECT_FALSE(v->show_quality);

    // A short window draws fewer rows: only those can be chosen, and the arrows wrap there.
    layout_for_size(v.app, 1280, 200, 1280, 200);
    v->quality[0] = 0;
    v.key(SDLK_v);
    quality_box box;
    menu(v, &box);
    int drawn = v->quality_row_count;
    ASSERT_GT(drawn, 0);
    // Keeping drawn below 8 keeps the digit of the first hidden row within 2 to 9.
    ASSERT_LT(drawn, 8);
    for (int i = 0; i < drawn; i++)
        EXPECT_LE(v->quality_row_rect[i].y + v->line_height, box.top + box.height - v->margin);
    // Row index drawn is numbered drawn + 1, so this digit names a row that was not drawn and does
    // nothing.
    v.key((SDL_Keycode)('1' + drawn));  // the first row left out
    EXPECT_TRUE(v->show_quality);
    EXPECT_STREQ(v->quality, "");
    // Up from pick 0 wraps to the last drawn row, not the last row in the list.
    v.key(SDLK_UP);
    EXPECT_EQ(v->quality_pick, drawn - 1);
    v.key(SDLK_DOWN);
    EXPECT_EQ(v->quality_pick, 0);

    // A click on the title closes the menu without a change; a click on a row applies it.
    v.press(box.x + 2 * v->margin, box.top + v->margin);
    EXPECT_FALSE(v->show_quality);
    EXPECT_STREQ(v->quality, "");
    v.key(SDLK_v);
    menu(v);
    // Row 0 is Best, so row 1 is the first variant, 1080p60.
    v.press(v->quality_row_rect[1].x + 5, v->quality_row_rect[1].y);
    EXPECT_STREQ(v->quality, "1080p60");
    // Shift+V in the menu cycles the quality.
    v.key(SDLK_v);
    // Shift+V steps the quality to the next variant, from 1080p60 to 1080p, and closes the menu.
    v.key(SDLK_v, KMOD_LSHIFT);
    EXPECT_FALSE(v->show_quality);
    EXPECT_STREQ(v->quality, "1080p");
}

}  // namespace
