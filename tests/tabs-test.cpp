/*
 * Tests the tab store and its JSON tabs file through the tab_store functions. make_store builds a
 * store from a short notation and describe prints it back in the same notation. That lets most
 * cases be a starting layout, one action, the action's result and the expected layout, run by
 * run_cases. Other tests cover the recent list, pins and live tabs, the default path from
 * environment variables, the exact saved text, round trips, lenient loading, failed or redirected
 * saves, load status and keeping broken files aside. Environment variables, the file size limit
 * and permissions are put back after use, and files live in temporary folders.
 */
#include "tabs.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file-permissions.h"
#include "test-support.h"

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {

// A store from a compact description: each tab a Twitch channel ("" for a blank tab),
// "+" at the end of a name pins it, "yt:" or "kick:" in front names another platform.
tab_store make_store(const std::vector<std::string> &tabs, int active)
{
    tab_store store;
    tab_store_init(&store);
    // name is a copy, so stripping the pin mark and the platform prefix leaves the caller's list
    // untouched.
    for (std::string name : tabs) {
        stream_tab &tab = store.tabs[store.tab_count++];
        // The pin mark is read before the prefix, so "kick:b+" is a pinned kick tab, and "+" alone
        // is a pinned blank tab.
        if (!name.empty() && name.back() == '+') {
            tab.pinned = 1;
            name.pop_back();
        }
        std::string platform = "twitch";
        if (size_t colon = name.find(':'); colon != std::string::npos) {
            // "yt" is widened to "youtube", and any other prefix is kept as written: "kick:b"
            // gives platform kick and channel b.
            platform = name.substr(0, colon) == "yt" ? "youtube" : name.substr(0, colon);
            name = name.substr(colon + 1);
        }
        snprintf(tab.platform, sizeof tab.platform, "%s", platform.c_str());
        snprintf(tab.channel, sizeof tab.channel, "%s", name.c_str());
    }
    // active is stored as given, without checking it against tab_count.
    store.active = active;
    return store;
}

// The tabs in the same notation with the active one in brackets; fails the test when a
// record past the tabs in use is not all zero bytes.
std::string describe(const tab_store &store)
{
    stream_tab zero{};
    // Records from tab_count up to tab_limit must be all zero, which checks that closing, moving
    // and loading clear what they leave behind.
    for (int i = store.tab_count; i < tab_limit; i++)
        EXPECT_EQ(memcmp(&store.tabs[i], &zero, sizeof zero), 0) << "record " << i << " not cleared";
    std::string out;
    for (int i = 0; i < store.tab_count; i++) {
        const stream_tab &tab = store.tabs[i];
        // A blank tab prints as "_", and only non-twitch tabs get a prefix, so "yt:x" reads back
        // as "youtube:x".
        std::string name = tab.channel[0] ? tab.channel : "_";
        if (strcmp(tab.platform, "twitch") != 0)
            name = std::string(tab.platform) + ":" + name;
        if (tab.pinned)
            name += "+";
        if (i == store.active)
            name = "[" + name + "]";
        // Tabs a and pinned b with active 1 give "a [b+]".
        out += (i ? " " : "") + name;
    }
    return out;
}

// Channel names only, newest first, without their platform.
std::string recent_list(const tab_store &store)
{
    std::string out;
    for (int i = 0; i < store.recent_count; i++)
        out += (i ? " " : "") + std::string(store.recent[i].channel);
    return out;
}

// numbered(3) gives c0 c1 c2.
std::vector<std::string> numbered(int count, const char *prefix = "c")
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// One table row: a label, the starting tabs and active index, an action that returns the
// function's result, that expected result and the described store afterwards.
struct store_case {
    const char *what;
    std::vector<std::string> tabs;
    int active;
    std::function<int(tab_store *)> action;
    int result;
    std::string after;
};

void run_cases(const std::vector<store_case> &cases)
{
    // Each case gets a fresh store so no case affects another, and the label is printed with any
    // failure.
    for (auto &c : cases) {
        tab_store store = make_store(c.tabs, c.active);
        EXPECT_EQ(c.action(&store), c.result) << c.what;
        EXPECT_EQ(describe(store), c.after) << c.what;
    }
}

TEST(TabStore, OpeningChannels)
{
    // open binds channel and new_tab for the twitch platform into a store action.
    auto open = [](const char *channel, int new_tab) {
        return [=](tab_store *s) { return tab_store_open(s, "twitch", channel, new_tab); };
    };
    std::vector<std::string> twelve = numbered(12);
    // Pinning tab 0 shows which tab gives way once twelve tabs are full: tab 1 when tab 0 is
    // active, otherwise tab 0 even though pinned.
    twelve[0] += "+";
    // The result is the index of the now active tab, or -1 for a refused pair, which leaves the
    // store unchanged. A blank tab is dropped when it stops being active, so later indices shift
    // down: in "a _ b" with the blank active, opening b ends at 1.
    run_cases({
        {"first channel", {}, 0, open("a", 0), 0, "[a]"},
        {"first channel in a new tab", {}, 0, open("a", 1), 0, "[a]"},
        {"replaces the current tab", {"a", "b"}, 1, open("c", 0), 1, "a [c]"},
        {"replacing a pinned tab unpins it", {"a", "b+"}, 1, open("c", 0), 1, "a [c]"},
        {"appends a new tab", {"a", "b"}, 0, open("c", 1), 2, "a b [c]"},
        {"existing tab in a new tab", {"a", "b"}, 0, open("b", 1), 1, "a [b]"},
        {"existing tab, current", {"a", "b"}, 0, open("b", 0), 1, "a [b]"},
        {"existing tab leaves a blank active tab", {"a", "", "b"}, 1, open("b", 0), 1, "a [b]"},
        {"existing tab before a blank active tab", {"a", "", "b"}, 1, open("a", 0), 0, "[a] b"},
        {"existing tab in a new tab keeps the blank", {"a", "", "b"}, 1, open("b", 1), 2, "a _ [b]"},
        {"already active", {"a", ""}, 0, open("a", 0), 0, "[a] _"},
        {"twelve tabs, tab 0 active: tab 1 goes", twelve, 0, open("new", 1), 11,
         "c0+ c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 [new]"},
        {"twelve tabs: tab 0 goes even pinned", twelve, 5, open("new", 1), 11,
         "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 [new]"},
        {"invalid channel", {"a"}, 0, open("Bad Name", 0), -1, "[a]"},
        {"empty channel", {"a"}, 0, open("", 1), -1, "[a]"},
        {"unknown platform", {"a"}, 0, [](tab_store *s) { return tab_store_open(s, "vimeo", "x", 1); }, -1,
         "[a]"},
        {"null platform", {"a"}, 0, [](tab_store *s) { return tab_store_open(s, nullptr, "x", 1); }, -1, "[a]"},
        {"same channel on another platform is another tab", {"a"}, 0,
         [](tab_store *s) { return tab_store_open(s, "kick", "a", 1); }, 1, "a [kick:a]"},
    });
}

TEST(TabStore, OpeningRemembersTheChannel)
{
    tab_store store = make_store({"a", "b"}, 0);
    // Newest first: b and then x give "x b".
    tab_store_remember(&store, "twitch", "b");
    tab_store_remember(&store, "twitch", "x");
    ASSERT_EQ(recent_list(store), "x b");
    // Opening a channel that already has a tab moves it to the front of the recent list, while the
    // refused uppercase name leaves the list alone.
    EXPECT_EQ(tab_store_open(&store, "twitch", "b", 1), 1);
    EXPECT_EQ(recent_list(store), "b x");
    EXPECT_EQ(tab_store_open(&store, "twitch", "B", 1), -1);
    EXPECT_EQ(recent_list(store), "b x");
}

TEST(TabStore, BlankTabsClosingSwitchingMoving)
{
    auto blank = [](tab_store *s) { return tab_store_add_blank(s); };
    auto close = [](int i) { return [=](tab_store *s) { return tab_store_close(s, i); }; };
    auto to = [](int i) { return [=](tab_store *s) { return tab_store_switch(s, i); }; };
    auto move = [](int from, int to) { return [=](tab_store *s) { return tab_store_move(s, from, to); }; };
    // close returns 1 when a tab went, and switch and move return 1 when something changed; an
    // out-of-range index or a no-op gives 0. The active mark follows its tab: moving a from 0 to 2
    // while b is active leaves b active at its new index 0.
    run_cases({
        {"blank tab appended", {"a"}, 0, blank, 1, "a [_]"},
        {"blank tab on an empty store", {}, 0, blank, 0, "[_]"},
        {"existing blank tab reused", {"a", "b", "c", "", "d"}, 0, blank, 3, "a b c [_] d"},
        {"twelve tabs without a blank", numbered(12), 2, blank, -1, "c0 c1 [c2] c3 c4 c5 c6 c7 c8 c9 c10 c11"},

        {"close the active last tab", {"a", "b", "c"}, 2, close(2), 1, "a [b]"},
        {"close the active middle tab", {"a", "b", "c"}, 1, close(1), 1, "a [c]"},
        {"close a tab before the active one", {"a", "b", "c"}, 2, close(0), 1, "b [c]"},
        {"close a tab after the active one", {"a", "b", "c"}, 0, close(2), 1, "[a] b"},
        {"close the only tab", {"a"}, 0, close(0), 1, ""},
        {"close out of range", {"a"}, 0, close(1), 0, "[a]"},
        {"close negative", {"a"}, 0, close(-1), 0, "[a]"},

        {"switch", {"a", "b"}, 0, to(1), 1, "a [b]"},
        {"switch away from a blank tab drops it", {"a", "", "b"}, 1, to(2), 1, "a [b]"},
        {"switch before a blank tab", {"a", "", "b"}, 1, to(0), 1, "[a] b"},
        {"switch to the active tab", {"a", "b"}, 1, to(1), 0, "a [b]"},
        {"switch out of range", {"a", "b"}, 1, to(2), 0, "a [b]"},

        {"move the active tab right", {"a", "b", "c", "d"}, 0, move(0, 2), 1, "b c [a] d"},
        {"move across the active tab right", {"a", "b", "c", "d"}, 1, move(0, 2), 1, "[b] c a d"},
        {"move across the active tab left", {"a", "b", "c", "d"}, 1, move(3, 0), 1, "d a [b] c"},
        {"move beside the active tab", {"a", "b", "c", "d"}, 0, move(2, 3), 1, "[a] b d c"},
        {"move onto itself", {"a", "b"}, 0, move(1, 1), 0, "[a] b"},
        {"move out of range", {"a", "b"}, 0, move(0, 2), 0, "[a] b"},
    });
}

TEST(TabStore, DemoTabIsNeverFound)
{
    tab_store store = make_store({"demo", "a"}, 0);
    // Set after make_store, because the notation has no demo mark.
    store.tabs[0].demo = 1;
    EXPECT_EQ(tab_store_find(&store, "twitch", "demo"), -1);
    EXPECT_EQ(tab_store_find(&store, "twitch", "a"), 1);
    EXPECT_EQ(tab_store_find(&store, "twitch", ""), -1);
    EXPECT_EQ(tab_store_find(&store, nullptr, "a"), -1);
    EXPECT_EQ(tab_store_find(&store, "twitch", nullptr), -1);
    // The demo tab is invisible to find, so opening its channel appends a new tab at 2 with demo
    // clear.
    EXPECT_EQ(tab_store_open(&store, "twitch", "demo", 1), 2); // a tab of its own
    EXPECT_EQ(store.tabs[2].demo, 0);
}

TEST(TabStore, SwitchRemembersNonBlankTabs)
{
    tab_store store = make_store({"a", "", "b"}, 0);
    // Only the tab switched to is remembered, and only when it is neither blank nor demo. The
    // blank is dropped when left, so index 0 is still a at the last switch.
    store.tabs[2].demo = 1;
    tab_store_switch(&store, 1);
    EXPECT_EQ(recent_list(store), "");
    tab_store_switch(&store, 2);
    EXPECT_EQ(recent_list(store), ""); // the demo tab is not remembered
    tab_store_switch(&store, 0);
    EXPECT_EQ(recent_list(store), "a");
}

TEST(TabStore, PinsAndLiveTabs)
{
    auto pin = [](int i, int on) { return [=](tab_store *s) { return tab_store_set_pinned(s, i, on); }; };
    // Four pins is the most, and any nonzero on pins. A pinned blank tab does not count toward the
    // four: in the sixth row, e takes the fourth place.
    run_cases({
        {"pin", {"a", "b"}, 0, pin(1, 1), 1, "[a] b+"},
        {"unpin", {"a", "b+"}, 0, pin(1, 0), 1, "[a] b"},
        {"a fifth pin is refused", {"a+", "b+", "c+", "d+", "e"}, 0, pin(4, 1), 0, "[a+] b+ c+ d+ e"},
        {"pinning a pinned tab again", {"a+", "b+", "c+", "d+", "e"}, 0, pin(2, 7), 1, "[a+] b+ c+ d+ e"},
        {"a blank tab is not pinned", {"a", ""}, 0, pin(1, 1), 0, "[a] _"},
        {"pins on blank tabs count for nothing", {"a+", "b+", "c+", "+", "e"}, 0, pin(4, 1), 1,
         "[a+] b+ c+ _+ e+"},
        {"out of range", {"a"}, 0, pin(1, 1), 0, "[a]"},
        {"unpin all", {"a+", "b", "c+"}, 1, [](tab_store *s) { tab_store_unpin_all(s); return tab_store_pin_count(s); },
         0, "a [b] c"},
    });

    // Each row gives tabs, the active index and the indices tab_store_live_tabs should return.
    struct {
        std::vector<std::string> tabs;
        int active;
        std::vector<int> live;
    } live_cases[] = {
        {{}, 0, {}},
        {{"a", "b"}, 1, {1}},
        {{"c0", "c1+", "c2+", "c3", "c4", "c5", "c6", "c7+", "c8", "c9+"}, 5, {1, 2, 5, 7}},
        {{"c0+", "c1", "", "c3+"}, 2, {0, 3}},
        {{"c0+", "c1+", "c2+", "c3+", "c4+"}, 4, {0, 1, 2, 4}},
        {{"a", "+"}, 0, {0}},
        {{""}, 0, {}},
    };
    for (auto &c : live_cases) {
        tab_store store = make_store(c.tabs, c.active);
        // Four slots, the most the rows expect, preset to -1 so unwritten slots show.
        int out[4] = {-1, -1, -1, -1};
        int count = tab_store_live_tabs(&store, out);
        EXPECT_EQ(std::vector<int>(out, out + count), c.live) << describe(store);
    }
}

TEST(TabStore, RecentList)
{
    tab_store store;
    tab_store_init(&store);
    // Thirty-three channels into a list of 32: newest first, and the oldest, c0, falls out.
    for (const std::string &name : numbered(33))
        tab_store_remember(&store, "twitch", name.c_str());
    EXPECT_EQ(store.recent_count, 32);
    EXPECT_STREQ(store.recent[0].channel, "c32");
    EXPECT_STREQ(store.recent[31].channel, "c1"); // c0 dropped out

    // Remembering an entry already listed moves it to the front without growing the list.
    tab_store_remember(&store, "twitch", "c30"); // third
    EXPECT_EQ(store.recent_count, 32);
    EXPECT_EQ(recent_list(store).substr(0, 12), "c30 c32 c31 ");

    // c1 moves from the last place to the front, which leaves c2 as the oldest.
    tab_store_remember(&store, "twitch", "c1"); // the oldest
    EXPECT_EQ(store.recent_count, 32);
    EXPECT_EQ(recent_list(store).substr(0, 8), "c1 c30 c");
    EXPECT_STREQ(store.recent[31].channel, "c2");

    // An invalid name and a null platform are both ignored, so c1 stays first.
    tab_store_remember(&store, "twitch", "not valid");
    tab_store_remember(&store, nullptr, "x");
    EXPECT_STREQ(store.recent[0].channel, "c1");
    // Remembered entries carry no demo or pin flag.
    for (int i = 0; i < store.recent_count; i++) {
        EXPECT_EQ(store.recent[i].demo, 0);
        EXPECT_EQ(store.recent[i].pinned, 0);
    }
}

// The shell passes pairs that it reads from the store itself (a recent entry picked from a
// list, the tab being switched to): moving the entries must not change the pair on the way.
TEST(TabStore, PairsReadFromTheStoreItself)
{
    tab_store store = make_store({}, 0);
    for (const char *name : {"c", "b", "a"})
        tab_store_remember(&store, "twitch", name);
    ASSERT_EQ(recent_list(store), "a b c");
    // The pair points into recent[0] itself, and remembering the front entry leaves the list as it
    // was.
    tab_store_remember(&store, store.recent[0].platform, store.recent[0].channel);
    EXPECT_EQ(recent_list(store), "a b c");
    // recent[2] is "c". Moving entries overwrites the slot those strings live in, so they must be
    // read before the shift; c ends up first.
    tab_store_remember(&store, store.recent[2].platform, store.recent[2].channel);
    EXPECT_EQ(recent_list(store), "c a b");

    // recent[2] is "b" here; opening it fills the empty store's first tab and moves b to the front
    // of the recent list.
    EXPECT_EQ(tab_store_open(&store, store.recent[2].platform, store.recent[2].channel, 0), 0);
    EXPECT_EQ(describe(store), "[b]");
    EXPECT_EQ(recent_list(store), "b c a");

    // Dropping the blank active tab shifts a into record 0 while its strings are still being used
    // as the pair.
    store = make_store({"", "a", "b"}, 0); // a blank active tab before the one opened
    EXPECT_EQ(tab_store_open(&store, store.tabs[1].platform, store.tabs[1].channel, 0), 0);
    EXPECT_EQ(describe(store), "[a] b");
    EXPECT_EQ(recent_list(store), "a");
}

// Sets (or with null unsets) environment variables for one scope.
struct scoped_env {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    // A null value unsets the variable; the previous value, or its absence, is recorded first so
    // the destructor can put it back.
    scoped_env(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (auto [name, value] : values) {
            if (const char *old = getenv(name))
                saved.emplace_back(name, old);
            else
                unset.push_back(name);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~scoped_env()
    {
        // Saved values are set again, and names that had no value are unset.
        for (auto &[name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
        for (auto &name : unset)
            unsetenv(name.c_str());
    }
};

TEST(TabsFile, DefaultPathFromTheEnvironment)
{
    struct {
        // In the order the rows show precedence: the whole-path variable, then APPDATA,
        // LOCALAPPDATA, USERPROFILE, XDG_CONFIG_HOME, and finally HOME with .config. Empty values
        // and a relative XDG_CONFIG_HOME are skipped, a trailing slash is not doubled, and nothing
        // usable gives null.
        const char *whole, *appdata, *local, *profile, *xdg, *home;
        const char *path; // null: no path
    } cases[] = {
        {"/x/my tabs.json", "/a", "/l", "/p", "/c", "/h", "/x/my tabs.json"},
        {nullptr, "/a", "/l", "/p", "/c", "/h", "/a/vellicor/tabs.json"},
        {"", "/a/", "/l", "/p", "/c", "/h", "/a/vellicor/tabs.json"},
        {nullptr, "", "/l", "/p", "/c", "/h", "/l/vellicor/tabs.json"},
        {nullptr, nullptr, nullptr, "/p", "/c", "/h", "/p/vellicor/tabs.json"},
        {nullptr, nullptr, nullptr, nullptr, "/c", "/h", "/c/vellicor/tabs.json"},
        {nullptr, nullptr, nullptr, nullptr, "relative", "/h", "/h/.config/vellicor/tabs.json"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "/h", "/h/.config/vellicor/tabs.json"},
        {nullptr, nullptr, nullptr, nullptr, "", "", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (auto &c : cases) {
        // Each row sets or unsets all six variables, and the scope restores them before the next
        // row.
        scoped_env env({{"VELLICOR_TABS_FILE", c.whole}, {"APPDATA", c.appdata}, {"LOCALAPPDATA", c.local},
                        {"USERPROFILE", c.profile}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
        char *path = tab_store_default_path();
        if (c.path)
            EXPECT_STREQ(path, c.path);
        else
            EXPECT_EQ(path, nullptr) << path;
        // The path is allocated for the caller, and free(nullptr) does nothing.
        free(path);
    }
}

// A store with everything the file holds, and things it must leave out.
tab_store full_store()
{
    // Active is the blank tab at 1, which is not written; pinned a shows that pins are not saved.
    tab_store store = make_store({"a+", "", "kick:b", "yt:@handle"}, 1);
    // Remembered in this order, so the recent list starts with a.
    tab_store_remember(&store, "youtube", "@handle");
    tab_store_remember(&store, "twitch", "a");
    store.has_chat_mode = 1;
    store.chat_mode = tab_chat_hidden;
    store.has_last_chat_mode = 1;
    store.last_chat_mode = tab_chat_overlay;
    store.has_chat_left = 1;
    store.chat_left = 1;
    store.has_quality = 1;
    snprintf(store.quality, sizeof store.quality, "720p60");
    return store;
}

TEST(TabsFile, WritesTheExactText)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    // The saved active index counts only written tabs. Blank, demo and invalid tabs are skipped
    // and shift it down, and a blank active tab names the next written tab, or the last one when
    // it ends the list.
    struct {
        const char *what;
        tab_store store;
        const char *text;
    } cases[] = {
        {"empty store", make_store({}, 0), "{\"active\":0,\"tabs\":[],\"recent\":[]}\n"},
        {"everything; the blank active tab names the next written tab", full_store(),
         "{\"active\":1,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"a\"},"
         "{\"platform\":\"kick\",\"channel\":\"b\"},{\"platform\":\"youtube\",\"channel\":\"@handle\"}],"
         "\"recent\":[{\"platform\":\"twitch\",\"channel\":\"a\"},{\"platform\":\"youtube\",\"channel\":\"@handle\"}],"
         "\"chat_mode\":\"hidden\",\"last_chat_mode\":\"overlay\",\"chat_side\":\"left\",\"quality\":\"720p60\"}\n"},
        {"blank active last tab names the last written tab", make_store({"a", "b", ""}, 2),
         "{\"active\":1,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"a\"},"
         "{\"platform\":\"twitch\",\"channel\":\"b\"}],\"recent\":[]}\n"},
        {"demo and invalid tabs are left out", make_store({"demo", "Bad", "a"}, 2),
         "{\"active\":0,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"a\"}],\"recent\":[]}\n"},
        {"an invalid tab before the active one is not counted", make_store({"Bad", "a", "b"}, 2),
         "{\"active\":1,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"a\"},"
         "{\"platform\":\"twitch\",\"channel\":\"b\"}],\"recent\":[]}\n"},
    };
    // Marks "demo" after the table is built, since make_store cannot.
    cases[3].store.tabs[0].demo = 1;
    // Values outside the allowed set: the uppercase quality is left out, chat mode 9 is written as
    // side, and has_chat_left with a zero chat_left writes right.
    tab_store odd = make_store({}, 0);
    odd.has_quality = 1;
    snprintf(odd.quality, sizeof odd.quality, "1080P");
    odd.has_chat_left = 1;
    odd.has_chat_mode = 1;
    odd.chat_mode = 9;
    for (auto &c : cases) {
        // Every case saves to the same path, so each read sees only its own text.
        ASSERT_EQ(tab_store_save(&c.store, path.c_str()), 1) << c.what;
        EXPECT_EQ(read_file(path), c.text) << c.what;
    }
    ASSERT_EQ(tab_store_save(&odd, path.c_str()), 1);
    EXPECT_EQ(read_file(path), "{\"active\":0,\"tabs\":[],\"recent\":[],\"chat_mode\":\"side\",\"chat_side\":\"right\"}\n");
}

struct chat_settings {
    // Expected values for expect_settings; quality is compared as a string.
    int chat_mode, last_chat_mode, chat_left;
    const char *quality;
};

// Every stored setting is present with these values.
void expect_settings(const tab_store &store, chat_settings want)
{
    EXPECT_EQ(store.has_chat_mode, 1);
    EXPECT_EQ(store.chat_mode, want.chat_mode);
    EXPECT_EQ(store.has_last_chat_mode, 1);
    EXPECT_EQ(store.last_chat_mode, want.last_chat_mode);
    EXPECT_EQ(store.has_chat_left, 1);
    EXPECT_EQ(store.chat_left, want.chat_left);
    EXPECT_EQ(store.has_quality, 1);
    EXPECT_STREQ(store.quality, want.quality);
}

TEST(TabsFile, RoundTripAndCreatedFolders)
{
    temp_dir dir;
    std::string path = dir.path + "/one/two/tabs.json";
    tab_store saved = full_store();
    // Saving into folders that do not exist yet creates them.
    ASSERT_EQ(tab_store_save(&saved, path.c_str()), 1);
    struct stat info;
    ASSERT_EQ(stat((dir.path + "/one/two").c_str(), &info), 0);

    // The junk tab shows that a load replaces the tabs rather than adding to them.
    tab_store loaded = make_store({"junk"}, 0);
    ASSERT_EQ(tab_store_load(&loaded, path.c_str()), 1);
    // Active stays on kick:b at index 1 once the blank tab is gone.
    EXPECT_EQ(describe(loaded), "a [kick:b] youtube:@handle"); // pins and blank tabs are not kept
    EXPECT_EQ(recent_list(loaded), "a @handle");
    expect_settings(loaded, {tab_chat_hidden, tab_chat_overlay, 1, "720p60"});

    // Saving what was loaded gives the same file.
    std::string first = read_file(path);
    // Saving the loaded store again must give byte-identical text.
    ASSERT_EQ(tab_store_save(&loaded, path.c_str()), 1);
    EXPECT_EQ(read_file(path), first);
}

std::string tab_json(const std::string &platform, const std::string &channel)
{
    // Builds one tab entry as text, without escaping.
    return "{\"platform\":\"" + platform + "\",\"channel\":\"" + channel + "\"}";
}

TEST(TabsFile, LenientLoading)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    std::string thirteen;
    for (const std::string &name : numbered(13))
        thirteen += (thirteen.empty() ? "" : ",") + tab_json("twitch", name);
    std::string big = "{\"tabs\":[" + tab_json("twitch", "a") + "]}";
    // Padded with spaces to exactly 65536 bytes, the largest file loaded; the case with one byte
    // more is refused.
    std::string limit = big + std::string(65536 - big.size(), ' ');
    // The store before loading, as describe prints it; cases that return 0 without touching the
    // store expect it.
    const std::string untouched = "[keep] x";
    struct {
        const char *what;
        // Any JSON object replaces the store, even when nothing in it is usable, and the result is
        // then 0. Non-objects, bad JSON and missing or oversized files leave the store as it was.
        // Unknown platforms, bad names, duplicates and tabs past twelve are dropped, "yt" loads as
        // youtube, and an active of 1.0, out of range or negative falls back to 0.
        std::string text; // "-" for no file at all
        int result;
        std::string tabs; // untouched: the store as it was
        std::string recent;
    } cases[] = {
        {"missing file", "-", 0, untouched, "keep"},
        {"empty file", "", 0, untouched, "keep"},
        {"65537 bytes", limit + " ", 0, untouched, "keep"},
        {"65536 bytes", limit, 1, "[a]", ""},
        {"a JSON array", "[]", 0, untouched, "keep"},
        {"not JSON", "{\"tabs\":", 0, untouched, "keep"},
        {"a string", "\"tabs\"", 0, untouched, "keep"},
        {"an object with nothing known", "{\"x\":1}", 0, "", ""},
        {"wrong types everywhere",
         "{\"active\":\"1\",\"tabs\":{\"a\":1},\"recent\":\"a\",\"chat_mode\":2,\"last_chat_mode\":null,"
         "\"chat_side\":true,\"quality\":[]}",
         0, "", ""},
        {"values that are not allowed",
         "{\"tabs\":[" + tab_json("twitch", "a") + "," + tab_json("twitch", "b") +
             "],\"active\":1.0,\"last_chat_mode\":\"hidden\",\"quality\":\"1080P\",\"chat_side\":\"up\"}",
         1, "[a] b", ""},
        {"active out of range", "{\"tabs\":[" + tab_json("twitch", "a") + "],\"active\":1}", 1, "[a]", ""},
        {"negative active", "{\"tabs\":[" + tab_json("twitch", "a") + "," + tab_json("twitch", "b") + "],\"active\":-1}",
         1, "[a] b", ""},
        {"thirteen tabs", "{\"tabs\":[" + thirteen + "],\"active\":11}", 1,
         "c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 [c11]", ""},
        {"duplicates and invalid tabs take no place",
         "{\"tabs\":[" + tab_json("twitch", "a") + "," + tab_json("twitch", "a") + "," + tab_json("twitch", "Bad") + "," +
             tab_json("mixer", "b") + ",{\"platform\":\"twitch\"},7," + tab_json("yt", "@x") + "],\"active\":1}",
         1, "a [youtube:@x]", ""},
        {"recent order kept, duplicates at their first place",
         "{\"recent\":[" + tab_json("twitch", "r1") + "," + tab_json("kick", "r2") + "," + tab_json("twitch", "r1") + "," +
             tab_json("twitch", "BAD") + "," + tab_json("yt", "@r3") + "]}",
         1, "", "r1 r2 @r3"},
        {"settings alone", "{\"chat_side\":\"right\"}", 1, "", ""},
    };
    for (auto &c : cases) {
        // Removes the previous case's file, so the "-" case loads with no file at all.
        unlink(path.c_str());
        if (c.text != "-")
            write_file(path, c.text);
        // Every case starts from tabs keep and x with keep remembered, which is what untouched and
        // "keep" describe.
        tab_store store = make_store({"keep", "x"}, 0);
        tab_store_remember(&store, "twitch", "keep");
        EXPECT_EQ(tab_store_load(&store, path.c_str()), c.result) << c.what;
        EXPECT_EQ(describe(store), c.tabs) << c.what;
        EXPECT_EQ(recent_list(store), c.recent) << c.what;
        // After a load that changed the store, each recent entry has one of the known platforms,
        // so "yt" in the file comes back as youtube.
        if (c.tabs != untouched) {
            for (int i = 0; i < store.recent_count; i++)
                EXPECT_TRUE(!strcmp(store.recent[i].platform, "twitch") || !strcmp(store.recent[i].platform, "kick") ||
                            !strcmp(store.recent[i].platform, "youtube"))
                    << c.what;
        }
    }

    // A null path, an empty path and a folder all return 0 and keep the store.
    tab_store store = make_store({"a"}, 0);
    EXPECT_EQ(tab_store_load(&store, nullptr), 0);
    EXPECT_EQ(tab_store_load(&store, ""), 0);
    EXPECT_EQ(tab_store_load(&store, dir.path.c_str()), 0); // a folder
    EXPECT_EQ(describe(store), "[a]");
}

TEST(TabsFile, StoredSettingsAreRead)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    write_file(path, "{\"chat_mode\":\"overlay\",\"last_chat_mode\":\"side\",\"chat_side\":\"right\",\"quality\":\"audio_only\"}");
    tab_store store;
    tab_store_init(&store);
    // chat_side right loads as chat_left 0.
    ASSERT_EQ(tab_store_load(&store, path.c_str()), 1);
    expect_settings(store, {tab_chat_overlay, tab_chat_side, 0, "audio_only"});
}

std::vector<std::string> folder_entries(const std::string &dir)
{
    std::vector<std::string> names;
    // Names starting with a dot are skipped, which also drops . and ..; a folder that cannot be
    // opened gives an empty list.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TabsFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    const std::string old_text = "{\"old\":true}\n";
    write_file(path, old_text);
    tab_store store = full_store();

    // The write fails half-way: the file size limit stops it.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The limit of 20 bytes is well below the full store's text.
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = tab_store_save(&store, path.c_str());
    // The limit is restored right after the save, before any check, so later saves and tests write
    // normally.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(path), old_text);
    // Only tabs.json is left, so the partial temporary file was removed.
    EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"tabs.json"});

    // The rename fails: a folder stands at the path.
    std::string folder = dir.path + "/folder.json";
    // A folder at the target makes the final rename fail, and no temporary stays beside it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(tab_store_save(&store, folder.c_str()), 0);
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"folder.json", "tabs.json"}));

    // The folder cannot be made: a file stands in its place.
    EXPECT_EQ(tab_store_save(&store, (path + "/tabs.json").c_str()), 0);
    // Null and empty paths are refused.
    EXPECT_EQ(tab_store_save(&store, nullptr), 0);
    EXPECT_EQ(tab_store_save(&store, ""), 0);
    // None of the failed saves touched the old file.
    EXPECT_EQ(read_file(path), old_text);
}

TEST(TabsFile, PlantedSymlinksAreNotFollowed)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    std::string victim = dir.path + "/victim";
    write_file(victim, "precious");
    tab_store store = full_store();

    // At the temporary file's name (a link, or a leftover of an earlier process)...
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    // The test expects the temporary name to be the path plus ".tmp." and the process id. A link
    // already there must not be written through; the save still succeeds, and the link is gone
    // afterwards.
    ASSERT_EQ(symlink(victim.c_str(), temporary.c_str()), 0);
    ASSERT_EQ(tab_store_save(&store, path.c_str()), 1);
    EXPECT_EQ(read_file(victim), "precious");
    struct stat info;
    EXPECT_NE(lstat(temporary.c_str(), &info), 0);

    // ...and at the path itself: the link is replaced, its target is not written.
    unlink(path.c_str());
    // A link at the final path is replaced by a regular file, and its target keeps its content.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_EQ(tab_store_save(&store, path.c_str()), 1);
    EXPECT_EQ(read_file(victim), "precious");
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Active 1 is kick:b, the tab after full_store's blank active tab.
    EXPECT_EQ(read_file(path).substr(0, 11), "{\"active\":1");
}

// What a load found, for the viewer to know whether a save may replace what is there: nothing
// to lose, a file that was read, one that cannot be read, or one that was read but is no tabs
// file. Only a JSON object changes the store.
TEST(TabsFile, ALoadTellsWhatItFound)
{
    temp_dir dir;
    // Held for the whole test so that mode 000 is obeyed where the process can arrange it.
    test_support::permissions_obeyed obeyed;  // mode 000 means unreadable, also for root
    std::string object = "{\"tabs\":[" + tab_json("twitch", "a") + "]}";
    struct {
        const char *what;
        // state, error and result are the expected status fields and return value;
        // needs_permissions marks rows that rely on mode 000 being obeyed.
        std::function<std::string(const std::string &)> make;  // makes the case in a folder, gives the path
        int state, error, result;
        bool needs_permissions;
    } cases[] = {
        {"no file", [](const std::string &d) { return d + "/tabs.json"; }, tab_file_absent, ENOENT, 0, false},
        {"no folder", [](const std::string &d) { return d + "/none/tabs.json"; }, tab_file_absent, ENOENT, 0, false},
        {"a file where the folder should be",
         [](const std::string &d) {
             write_file(d + "/vellicor", "");
             return d + "/vellicor/tabs.json";
         },
         tab_file_absent, ENOTDIR, 0, false},
        {"a JSON object", [&](const std::string &d) { write_file(d + "/t", object); return d + "/t"; }, tab_file_read, 0,
         1, false},
        {"an object with nothing known", [](const std::string &d) { write_file(d + "/t", "{}"); return d + "/t"; },
         tab_file_read, 0, 0, false},
        {"an empty file", [](const std::string &d) { write_file(d + "/t", ""); return d + "/t"; }, tab_file_unusable, 0,
         0, false},
        {"65537 bytes",
         [&](const std::string &d) {
             write_file(d + "/t", object + std::string(65537 - object.size(), ' '));
             return d + "/t";
         },
         tab_file_unusable, 0, 0, false},
        {"a JSON array", [](const std::string &d) { write_file(d + "/t", "[{}]"); return d + "/t"; }, tab_file_unusable,
         0, 0, false},
        {"truncated JSON",
         [&](const std::string &d) { write_file(d + "/t", object.substr(0, 20)); return d + "/t"; },
         tab_file_unusable, 0, 0, false},
        {"random bytes",
         [](const std::string &d) {
             write_file(d + "/t", std::string("\x8f\0\xd3{\x1b\xff\"tabs\x07\n", 12));
             return d + "/t";
         },
         tab_file_unusable, 0, 0, false},
        {"a named pipe",
         [](const std::string &d) {
             // The row expects a named pipe to come back unusable; a load that opened it and
             // waited for a writer would hang here.
             mkfifo((d + "/t").c_str(), 0600);
             return d + "/t";
         },
         tab_file_unusable, 0, 0, false},
        {"a folder",
         [](const std::string &d) {
             mkdir((d + "/t").c_str(), 0700);
             write_file(d + "/t/notes", "mine");
             return d + "/t";
         },
         tab_file_unreadable, EISDIR, 0, false},
        {"mode 000",
         [&](const std::string &d) {
             write_file(d + "/t", object);
             chmod((d + "/t").c_str(), 0);
             return d + "/t";
         },
         tab_file_unreadable, EACCES, 0, true},
        {"a folder that may not be searched",
         [&](const std::string &d) {
             mkdir((d + "/locked").c_str(), 0700);
             write_file(d + "/locked/tabs.json", object);
             chmod((d + "/locked").c_str(), 0);
             return d + "/locked/tabs.json";
         },
         tab_file_unreadable, EACCES, 0, true},
    };
    int row = 0;
    for (auto &c : cases) {
        // Each row gets its own numbered folder, so one row's files cannot affect the next.
        std::string folder = dir.path + "/" + std::to_string(row++);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string path = c.make(folder);
        // read_refused tests whether the process is really stopped by the permissions.
        if (c.needs_permissions && !test_support::read_refused(path)) {
            // Root whose capabilities to override file permissions could not be put aside.
            printf("skipped \"%s\": this process reads files whatever their permissions\n", c.what);
            continue;
        }
        tab_store store = make_store({"keep"}, 0);
        // Both fields start at -1, so a field the load never set shows up.
        tab_file_status status = {-1, -1};
        EXPECT_EQ(tab_store_load_status(&store, path.c_str(), &status), c.result) << c.what;
        EXPECT_EQ(status.state, c.state) << c.what;
        // error is checked only for absent and unreadable files; read and unusable states carry no
        // expected errno.
        if (c.state != tab_file_read && c.state != tab_file_unusable) {
            EXPECT_EQ(status.error, c.error) << c.what << ": " << strerror(status.error);
        }
        // Only the read state changes the store: with result 1 it holds a, while "{}" empties it;
        // every other state keeps keep.
        EXPECT_EQ(describe(store), c.state == tab_file_read ? (c.result ? "[a]" : "") : "[keep]") << c.what;
        // Gives the locked folder back its permissions so temp_dir can remove it; in rows without
        // that folder, chmod just fails.
        chmod((folder + "/locked").c_str(), 0700);
    }
}

// An unusable tabs file moves out of the way under a name no earlier copy has; what cannot be
// moved stays where it is.
TEST(TabsFile, KeepingAsideNeverReplacesAnEarlierCopy)
{
    temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    char name[64];
    for (const char *text : {"first", "second", "third"}) {
        // Three moves give .broken, .broken.1 and .broken.2. name receives the chosen file name
        // without its folder.
        write_file(path, text);
        ASSERT_EQ(tab_store_keep_aside(path.c_str(), name, sizeof name), 1) << text;
    }
    EXPECT_STREQ(name, "tabs.json.broken.2");
    // A folder at .broken.3 takes that name, so the next move skips to .broken.4.
    ASSERT_EQ(mkdir((path + ".broken.3").c_str(), 0700), 0);  // any kind of file takes a name
    write_file(path, "fourth");
    ASSERT_EQ(tab_store_keep_aside(path.c_str(), name, sizeof name), 1);
    EXPECT_STREQ(name, "tabs.json.broken.4");
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"tabs.json.broken", "tabs.json.broken.1",
                                                                  "tabs.json.broken.2", "tabs.json.broken.3",
                                                                  "tabs.json.broken.4"}));
    EXPECT_EQ(read_file(path + ".broken"), "first");
    EXPECT_EQ(read_file(path + ".broken.1"), "second");
    EXPECT_EQ(read_file(path + ".broken.4"), "fourth");

    // With no file at path the call returns 0 and sets errno to ENOENT.
    EXPECT_EQ(tab_store_keep_aside(path.c_str(), name, sizeof name), 0);  // nothing there
    EXPECT_EQ(errno, ENOENT);
    // Twelve bytes hold eleven characters and the terminator, so the reported name is cut while
    // the file is still moved.
    char short_name[12];
    write_file(path, "fifth");
    ASSERT_EQ(tab_store_keep_aside(path.c_str(), short_name, sizeof short_name), 1);
    EXPECT_STREQ(short_name, "tabs.json.b");  // cut to the room given

    test_support::permissions_obeyed obeyed;
    write_file(path, "sixth");
    // Mode 0500 forbids creating or renaming entries in the folder, so the move must fail with
    // EACCES and the file stay put.
    ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
    if (!test_support::write_refused(dir.path)) {
        printf("skipped the read-only folder: this process writes whatever the permissions\n");
    } else {
        EXPECT_EQ(tab_store_keep_aside(path.c_str(), name, sizeof name), 0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(read_file(path), "sixth");
    }
    // Write permission goes back so temp_dir can clean up.
    chmod(dir.path.c_str(), 0700);
}

} // namespace
