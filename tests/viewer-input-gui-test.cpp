// The real viewer in a real X server, driven with xdotool. In the demo: the help box and a
// blank tab come and go. Against the fake platform server: channels are opened and pinned
// into three tiles, tabs are switched, reordered by key and by mouse, and undone; the chat
// modes, the font size and the divider change; the tabs file follows every change that it
// stores, and Q quits cleanly.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake-platform.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using namespace test_support;
using xvfb::pause_ms;
using xvfb::xdotool;
using x_server = xvfb::server;
using screenshot = xvfb::image;

// The side pane's own background is opaque black; the overlay's tint over a black bar is not.
bool pane_black(const unsigned char *p) { return !p[0] && !p[1] && !p[2]; }

struct stored_tabs {
    int active = -1;
    std::vector<std::string> channels;
    std::string chat_mode;
    bool operator==(const stored_tabs &) const = default;
};

std::ostream &operator<<(std::ostream &out, const stored_tabs &t)
{
    out << "active " << t.active << " [";
    for (const auto &c : t.channels)
        out << c << " ";
    return out << "] chat " << t.chat_mode;
}

// The string value that follows `key` in text, from position `from` on.
std::string string_after(const std::string &text, const std::string &key, size_t from = 0, size_t *end = nullptr)
{
    size_t at = text.find(key, from);
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size(), stop = text.find('"', start);
    if (end)
        *end = stop;
    return stop == std::string::npos ? "" : text.substr(start, stop - start);
}

// The tabs file as the tab store writes it: {"active":N,"tabs":[{"platform":..,"channel":..},..],..}
stored_tabs read_tabs(const std::string &path)
{
    stored_tabs t;
    std::string text = read_file(path);
    size_t tabs = text.find(",\"tabs\":["), close = text.find(']', tabs);
    if (text.rfind("{\"active\":", 0) != 0 || tabs == std::string::npos || close == std::string::npos)
        return t;
    t.active = atoi(text.c_str() + 10);
    std::string list = text.substr(tabs, close - tabs);
    for (size_t at = 0; list.find("\"channel\":\"", at) != std::string::npos;)
        t.channels.push_back(string_after(list, "\"channel\":\"", at, &at));
    t.chat_mode = string_after(text, "\"chat_mode\":\"");
    return t;
}

// Waits (with a hang guard) until the tabs file holds what is expected.
stored_tabs wait_for_tabs(const std::string &path, const stored_tabs &want)
{
    stored_tabs got;
    for (long long deadline = xvfb::now_ms() + 20000; xvfb::now_ms() < deadline; pause_ms(50)) {
        got = read_tabs(path);
        if (got == want)
            break;
    }
    return got;
}

// Waits (with a hang guard) until a screenshot satisfies the test.
template <typename Test> bool wait_for_screen(x_server &x, Test test)
{
    for (long long deadline = xvfb::now_ms() + 20000; xvfb::now_ms() < deadline; pause_ms(100)) {
        screenshot shot = xvfb::capture(x);
        if (shot.width == 1280 && shot.height == 800 && test(shot))
            return true;
    }
    return false;
}

// Whether the box at (x0, y0) of size w x h holds bright text pixels.
bool has_text(const screenshot &shot, int x0, int y0, int w, int h)
{
    int bright = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            bright += shot.at(x, y)[0] > 120;
    return bright > 20;
}

int coloured(const screenshot &shot);

// The channel labels at the bottom-left corners of the tiles. The bar of tabs is 30 pixels
// high and the video area 921 pixels wide: one tile fills it; with three, two share the top
// half and the third takes the bottom half.
// Two tiles above and the focused third across the whole bottom row: three labels, and the
// focus outline's right edge at the video area's right edge (a fourth tile would stand there
// instead). The outline lies over the picture's black bars, so the check holds whether or not
// the bottom tile's picture has come yet.
bool three_tiles(const screenshot &shot)
{
    if (!has_text(shot, 8, 380, 100, 30) || !has_text(shot, 468, 380, 100, 30) || !has_text(shot, 8, 765, 100, 30))
        return false;
    for (int y = 430; y < 780; y += 10) {
        const unsigned char *p = shot.at(919, y);
        if (p[0] != p[1] || p[1] != p[2] || p[0] < 40 || p[0] > 200)
            return false;
    }
    return true;
}

// Where the test picture's rainbow band lies in a tile, as a fraction of the tile's height from
// its top, or -1 when no band is seen. A row across the band holds saturated pixels of most
// hues; a row elsewhere a handful of bars, whose scaled edges add only a few pixels of other
// hues. Upright the band is below the middle; turned over, above it.
double band_position(const screenshot &shot, int x0, int y0, int w, int h)
{
    long sum = 0, rows = 0;
    for (int y = y0; y < y0 + h; y++) {
        int buckets[24] = {};
        for (int x = x0; x < x0 + w; x++) {
            const unsigned char *p = shot.at(x, y);
            int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi - lo < 80)
                continue;
            double d = hi - lo, hue;
            if (hi == p[0])
                hue = 60 * ((p[1] - p[2]) / d);
            else if (hi == p[1])
                hue = 60 * ((p[2] - p[0]) / d + 2);
            else
                hue = 60 * ((p[0] - p[1]) / d + 4);
            buckets[((int)(hue + 360) / 15) % 24]++;
        }
        int hues = 0;
        for (int n : buckets)
            hues += n >= std::max(3, w / 150);
        if (hues >= 14)
            sum += y - y0, rows++;
    }
    return rows >= 3 ? (double)sum / rows / h : -1;
}

// The row of the thin light line under the tab bar, seen at x = 1000 (right of every tab).
int tab_bar_line(const screenshot &shot)
{
    for (int y = 0; y < 100; y++) {
        const unsigned char *p = shot.at(1000, y);
        if (p[0] == p[1] && p[1] == p[2] && p[0] >= 28 && p[0] <= 50)
            return y;
    }
    return -1;
}

// Saturated colour (the demo's colour bars) inside the video area's middle, where the help
// box sits; the box dims whatever is behind it.
int coloured(const screenshot &shot)
{
    int n = 0;
    for (int y = 250; y < 550; y += 4)
        for (int x = 150; x < 770; x += 4) {
            const unsigned char *p = shot.at(x, y);
            int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            n += hi > 150 && hi - lo > 100;
        }
    return n;
}

TEST(ViewerInputGui, DemoHelpAndABlankTab)
{
    x_server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    temp_dir tmp;
    pid_t viewer =
        xvfb::spawn(x, {binary_path(), "--demo"}, {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path});
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(xdotool(x, {"mousemove", "600", "400"}));
    ASSERT_TRUE(wait_for_screen(x, [](const screenshot &s) { return coloured(s) > 1000; })) << "no demo picture";

    ASSERT_TRUE(xdotool(x, {"key", "F1"}));
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return coloured(s) == 0; })) << "no help box";
    ASSERT_TRUE(xdotool(x, {"key", "Escape"}));
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return coloured(s) > 1000; })) << "help still shown";

    // A new tab brings the bar of tabs and stops the picture; Escape drops the blank tab.
    ASSERT_TRUE(xdotool(x, {"key", "t"}));
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return tab_bar_line(s) == 29 && coloured(s) == 0; }));
    ASSERT_TRUE(xdotool(x, {"key", "Escape"}));
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return tab_bar_line(s) < 0 && coloured(s) > 1000; }));

    ASSERT_TRUE(xdotool(x, {"key", "ctrl+q"}));
    EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0);
}

// The viewer on a fake platform in its own X server, driven by keys.
struct keyed_viewer {
    fake_platform fp;
    x_server x;
    temp_dir tmp;
    std::string tabs = tmp.path + "/tabs.json";
    pid_t pid = -1;
    bool start(const std::string &channel, const std::vector<std::string> &extra_env = {})
    {
        if (!start_fake_platform(fp) || x.pid <= 0)
            return false;
        std::vector<std::string> env = fake_platform_env(fp);
        env.insert(env.end(), {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                               "VELLICOR_TABS_FILE=" + tabs});
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        pid = xvfb::spawn(x, {binary_path(), channel}, env);
        return pid > 0;
    }
    void key(std::vector<std::string> keys)
    {
        std::vector<std::string> args = {"key", "--delay", "60"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_TRUE(xdotool(x, args));
    }
    void open_channel(const char *name)
    {
        key({"t"});
        // SDL makes text of a key press only once the entry is open: keys read in the same
        // pass as the one that opens it bring none, so the viewer is given time to handle it.
        pause_ms(300);
        ASSERT_TRUE(xdotool(x, {"type", "--delay", "60", name}));
        key({"Return"});
    }
    ~keyed_viewer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            xvfb::wait_for(pid, 10000);
        }
    }
};

// Pictures drawn straight into the window and pictures in tiles, by libmpv's OpenGL renderer
// (the window tests' software OpenGL would otherwise get the renderer to memory): the right
// way up.
TEST(ViewerInputGui, LibmpvsOpenGLRendererDrawsTheRightWayUpAloneAndInTiles)
{
    keyed_viewer v;
    ASSERT_TRUE(v.start("alpha", {"VELLICOR_VIDEO_RENDERER=opengl"})) << v.fp.server.first_line;
    double alone = -1, left = -1, right = -1;
    EXPECT_TRUE(wait_for_screen(v.x, [&](const screenshot &s) {
        alone = band_position(s, 0, 0, 921, 800);
        return alone > 0.5;
    })) << "rainbow band at " << alone << " of the window's height";
    ASSERT_TRUE(xdotool(v.x, {"mousemove", "600", "400"}));
    v.key({"p"});
    v.open_channel("bravo");
    // The tab bar takes 30 pixels; two tiles share the video area side by side.
    EXPECT_TRUE(wait_for_screen(v.x, [&](const screenshot &s) {
        left = band_position(s, 0, 30, 460, 770);
        right = band_position(s, 460, 30, 461, 770);
        return left > 0.5 && right > 0.5;
    })) << "rainbow band at " << left << " and " << right << " of the tiles' heights";
    v.key({"q"});
    EXPECT_EQ(xvfb::wait_for(v.pid, 30000), 0);
    v.pid = -1;
}

TEST(ViewerInputGui, TabsPinsUndoChatModesAndTheDividerWithTheTabsFileFollowing)
{
    keyed_viewer v;
    ASSERT_TRUE(v.start("alpha")) << v.fp.server.first_line;
    x_server &x = v.x;
    const std::string &tabs = v.tabs;
    pid_t viewer = v.pid;
    auto key = [&](std::vector<std::string> keys) { v.key(keys); };
    auto open_channel = [&](const char *name) { v.open_channel(name); };

    stored_tabs one = {0, {"alpha"}, "side"};
    ASSERT_EQ(wait_for_tabs(tabs, one), one);
    ASSERT_TRUE(xdotool(x, {"mousemove", "600", "400"}));  // keys go to the window under the pointer
    // The status line shows while the stream opens; once it plays, the picture does.
    ASSERT_TRUE(wait_for_screen(x, [](const screenshot &s) { return has_text(s, 8, 5, 300, 30) || coloured(s) > 1000; }))
        << "the window never showed its status line or its picture";

    // Pin alpha, open bravo and pin it, open charlie: three tiles.
    key({"p"});
    open_channel("bravo");
    stored_tabs two = {1, {"alpha", "bravo"}, "side"};
    EXPECT_EQ(wait_for_tabs(tabs, two), two);
    key({"p"});
    open_channel("charlie");
    stored_tabs three = {2, {"alpha", "bravo", "charlie"}, "side"};
    EXPECT_EQ(wait_for_tabs(tabs, three), three);
    EXPECT_TRUE(wait_for_screen(x, three_tiles)) << "alpha and bravo are pinned: three tiles";
    // Tiles go through their own buffers before they reach the window: the right way up.
    double top_left = -1, bottom = -1;
    EXPECT_TRUE(wait_for_screen(x, [&](const screenshot &s) {
        top_left = band_position(s, 0, 30, 460, 385);
        bottom = band_position(s, 0, 415, 921, 385);
        return top_left > 0.5 && bottom > 0.5;
    })) << "rainbow band at " << top_left << " and " << bottom << " of the tiles' heights";

    // Switch, reorder by key and by mouse, undo both moves.
    key({"1"});
    three.active = 0;
    EXPECT_EQ(wait_for_tabs(tabs, three), three);
    key({"alt+shift+Right"});
    stored_tabs moved = {1, {"bravo", "alpha", "charlie"}, "side"};
    EXPECT_EQ(wait_for_tabs(tabs, moved), moved);
    // Tabs are 171-pixel boxes every 175 pixels from x = 8 in the 30-pixel bar: carry bravo
    // from the first box to the third.
    ASSERT_TRUE(xdotool(x, {"mousemove", "90", "15", "mousedown", "1"}));
    for (int px = 120; px <= 450; px += 30)
        ASSERT_TRUE(xdotool(x, {"mousemove", std::to_string(px), "15"}));
    ASSERT_TRUE(xdotool(x, {"mouseup", "1", "mousemove", "600", "400"}));
    stored_tabs dragged = {0, {"alpha", "charlie", "bravo"}, "side"};
    EXPECT_EQ(wait_for_tabs(tabs, dragged), dragged);
    key({"u"});
    EXPECT_EQ(wait_for_tabs(tabs, moved), moved);
    key({"ctrl+z"});
    EXPECT_EQ(wait_for_tabs(tabs, three), three);

    // Chat modes are stored with the tabs; showing the chat again returns to the overlay.
    const std::pair<const char *, const char *> modes[] = {{"o", "overlay"}, {"c", "hidden"}, {"c", "overlay"}, {"o", "side"}};
    for (auto [k, mode] : modes) {
        key({k});
        three.chat_mode = mode;
        EXPECT_EQ(wait_for_tabs(tabs, three), three);
    }
    auto pane_at = [](int px, int py, bool want) {
        return [=](const screenshot &s) { return pane_black(s.at(px, py)) == want; };
    };
    ASSERT_TRUE(wait_for_screen(x, pane_at(1100, 400, true))) << "the side pane should be back on the right";

    // The divider: drag it 220 pixels left, the pane follows; undo puts it back. The tabs
    // file does not store the divider.
    ASSERT_TRUE(wait_for_screen(x, pane_at(800, 500, false)));
    ASSERT_TRUE(xdotool(x, {"mousemove", "921", "500", "mousedown", "1"}));
    for (int px = 900; px >= 700; px -= 25)
        ASSERT_TRUE(xdotool(x, {"mousemove", std::to_string(px), "500"}));
    ASSERT_TRUE(xdotool(x, {"mousemove", "700", "500", "mouseup", "1"}));
    EXPECT_TRUE(wait_for_screen(x, pane_at(800, 500, true))) << "the chat pane should start left of x = 800";
    key({"u"});
    EXPECT_TRUE(wait_for_screen(x, pane_at(800, 500, false))) << "undo should put the divider back";
    EXPECT_EQ(read_tabs(tabs), three);

    // A larger chat font makes the bar of tabs taller.
    ASSERT_TRUE(wait_for_screen(x, [](const screenshot &s) { return tab_bar_line(s) == 29; }));
    key({"equal", "equal", "equal", "equal", "equal", "equal", "equal", "equal"});
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return tab_bar_line(s) > 29; }));
    key({"minus", "minus", "minus", "minus", "minus", "minus", "minus", "minus"});
    EXPECT_TRUE(wait_for_screen(x, [](const screenshot &s) { return tab_bar_line(s) == 29; }));

    key({"q"});
    EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0);
    v.pid = -1;
    EXPECT_EQ(read_tabs(tabs), three);
}

}  // namespace
