// Keys, mouse gestures, tab actions, view settings and undo without a window: hand-built SDL
// events go into the input handler of a viewer laid out at 1280 x 800, and the calls that
// would reach the video slots and the chat child are recorded instead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file-permissions.h"
#include "test-support.h"
#include "vellicor.h"
#include "viewer-state.h"

namespace {

std::vector<std::string> calls;

void record_sync(application *) { calls.push_back("sync"); }
void record_reorder(application *) { calls.push_back("reorder"); }
void record_restart_slots(application *) { calls.push_back("restart slots"); }
void record_restart_slot(application *, video_slot *, int tab) { calls.push_back("restart slot " + std::to_string(tab)); }
void record_stop_chat(application *app)
{
    calls.push_back("stop chat");
    app->chat_active = 0;
    app->chat_channel[0] = 0;
}
void record_restart_chat(application *app)
{
    calls.push_back(std::string("chat ") + app->channel);
    app->chat_active = 1;
    app->chat_demo = app->demo;
    snprintf(app->chat_platform, sizeof app->chat_platform, "%s", app->platform);
    snprintf(app->chat_channel, sizeof app->chat_channel, "%s", app->channel);
}

const viewer_hooks recording_hooks = {record_sync,         record_reorder,   record_restart_slots,
                                      record_restart_slot, record_restart_chat, record_stop_chat, nullptr};
// The video slots recorded, the chat child real.
const viewer_hooks real_chat_hooks = {record_sync,         record_reorder, record_restart_slots,
                                      record_restart_slot, nullptr,        nullptr,
                                      nullptr};

struct viewer : test_support::viewer_state {
    // Tabs named by channel; "" is a blank tab. The first one is current.
    explicit viewer(std::vector<std::string> channels = {"alpha"}, double scale = 1.0,
                    const viewer_hooks *hooks = &recording_hooks)
    {
        app->hooks = hooks;
        app->running = 1;
        app->screen = chat_screen_new(24, 40);
        for (const auto &c : channels) {
            stream_tab *tab = &app->tabs.tabs[app->tabs.tab_count++];
            snprintf(tab->platform, sizeof tab->platform, "twitch");
            snprintf(tab->channel, sizeof tab->channel, "%s", c.c_str());
        }
        layout_for_size(app, (int)(1280 / scale), (int)(800 / scale), 1280, 800);
        if (!channels.empty())
            activate_current_tab(app, 0);
        place_tabs();
        app->undo_count = 0;
        calls.clear();
    }
    ~viewer()
    {
        chat_selection_clear(&app->selection);
        close_chat(app);
        chat_images_remove(app->image_directory);
        chat_screen_free(app->screen);
        free(app->executable);
    }

    // The tab bar as the renderer would leave it: 100-pixel boxes from the left.
    void place_tabs()
    {
        for (int i = 0; i < tab_limit; i++) {
            app->tab_x0[i] = i * 100;
            app->tab_x1[i] = i * 100 + 100;
            app->tab_y0[i] = 0;
            app->tab_y1[i] = app->top_bar;
        }
    }
    std::vector<std::string> channels() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < app->tabs.tab_count; i++)
            out.push_back(app->tabs.tabs[i].channel);
        return out;
    }
    std::string banner() const { return app->feedback_until ? app->feedback : ""; }
    std::string newest_undo() const { return app->undo_count ? app->undo[app->undo_count - 1].label : ""; }

    // Types text the way a keyboard does: each character's key press, then its text.
    void type(const char *t, Uint32 timestamp = 2000)
    {
        for (; *t; t++) {
            char one[2] = {*t, 0};
            key((SDL_Keycode)*t, 0, timestamp);
            text(one, timestamp);
        }
    }
    void fill_chat(int lines)
    {
        for (int i = 0; i < lines; i++) {
            std::string line = "line " + std::to_string(i) + "\r\n";
            chat_screen_feed(app->screen, line.data(), (int)line.size());
        }
    }
};

TEST(ViewerKeys, TabKeysWithACommandModifierWorkEverywhereAndKeepTheirDigitOutOfTheEntry)
{
    viewer v({"alpha", "bravo", "charlie"});
    v.key(SDLK_l);  // opens the entry over the current tab
    ASSERT_TRUE(v->entering);
    v.text("l", 1001);  // the opener's own character, a millisecond later
    EXPECT_STREQ(v->entry, "");

    v.type("ab");
    EXPECT_STREQ(v->entry, "ab");
    v.key(SDLK_3, KMOD_LCTRL, 3000);
    v.text("3", 3000);
    EXPECT_EQ(v->tabs.active, 2);
    EXPECT_FALSE(v->entering);
    EXPECT_EQ(v.newest_undo(), "switch tab");

    // A plain digit with the entry open is text; and a character typed in the same
    // millisecond as the opener is the user's, not the opener's.
    v.key(SDLK_l, 0, 4000);
    v.key(SDLK_3, 0, 4000);
    v.text("3", 4000);
    EXPECT_STREQ(v->entry, "3");
    EXPECT_EQ(v->tabs.active, 2);

    // Quality menu open: a plain Q goes to the menu, F1 closes it and shows the help,
    // Ctrl+Q quits.
    v.key(SDLK_ESCAPE);
    EXPECT_FALSE(v->entering);
    v.key(SDLK_v);
    ASSERT_TRUE(v->show_quality);
    v.key(SDLK_q);
    EXPECT_TRUE(v->running);
    EXPECT_TRUE(v->show_quality);
    v.key(SDLK_F1);
    EXPECT_FALSE(v->show_quality);
    EXPECT_TRUE(v->show_help);
    v.key(SDLK_v);
    v.key(SDLK_q, KMOD_RCTRL);
    EXPECT_FALSE(v->running);
}

TEST(ViewerKeys, TheNewTabKeysCharacterStaysOutWhateverItsTimestamp)
{
    for (Uint32 later : {0u, 1u, 17u}) {
        viewer v;
        v.key(SDLK_t, 0, 500);
        ASSERT_TRUE(v->entering);
        v.text("t", 500 + later);
        v.type("xy", 600);
        EXPECT_STREQ(v->entry, "xy") << later;
    }
    // Without a text event of its own (text input was off), the skip ends at the next key.
    viewer v;
    v.key(SDLK_t, 0, 500);
    v.type("t", 500);
    EXPECT_STREQ(v->entry, "t");
}

TEST(ViewerKeys, EscapeInEachContext)
{
    viewer v({"alpha", "bravo"});
    v->show_help = 1;
    v.key(SDLK_ESCAPE);
    EXPECT_FALSE(v->show_help);

    v.fill_chat(100);
    v->scroll = 10;
    chat_selection_init(&v->selection, 2, 2);
    v.key(SDLK_ESCAPE);
    EXPECT_EQ(v->selection.cells, nullptr);
    EXPECT_EQ(v->scroll, 0);

    v->fullscreen = 1;
    v.key(SDLK_ESCAPE);
    EXPECT_FALSE(v->fullscreen);
    v.key(SDLK_ESCAPE);
    EXPECT_FALSE(v->fullscreen);

    // In a new blank tab Escape drops the tab and its undo step.
    v.key(SDLK_t);
    ASSERT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo", ""}));
    EXPECT_EQ(v.newest_undo(), "new tab");
    v.key(SDLK_ESCAPE);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(v->undo_count, 0);
    EXPECT_FALSE(v->entering);
}

TEST(ViewerKeys, ReorderingAndCyclingTabs)
{
    struct row {
        int tabs, active;
        SDL_Keycode key;
        Uint16 mod;
        int active_after;
        std::vector<std::string> order;
        int undo_steps;
    };
    const Uint16 alt_shift = KMOD_LALT | KMOD_LSHIFT;
    const row rows[] = {
        {3, 2, SDLK_RIGHT, alt_shift, 2, {"a0", "a1", "a2"}, 0},
        {3, 2, SDLK_LEFT, alt_shift, 1, {"a0", "a2", "a1"}, 1},
        {3, 0, SDLK_RIGHT, alt_shift, 1, {"a1", "a0", "a2"}, 1},
        {3, 0, SDLK_LEFT, alt_shift, 0, {"a0", "a1", "a2"}, 0},
        {1, 0, SDLK_LEFT, alt_shift, 0, {"a0"}, 0},
        {3, 1, SDLK_LEFT, alt_shift | KMOD_LCTRL, 1, {"a0", "a1", "a2"}, 0},
        {3, 2, SDLK_TAB, KMOD_LCTRL, 0, {"a0", "a1", "a2"}, 1},
        {3, 0, SDLK_TAB, KMOD_LCTRL | KMOD_LSHIFT, 2, {"a0", "a1", "a2"}, 1},
        {3, 0, SDLK_TAB, KMOD_LSHIFT, 2, {"a0", "a1", "a2"}, 1},
        {3, 1, SDLK_TAB, 0, 2, {"a0", "a1", "a2"}, 1},
        {1, 0, SDLK_TAB, KMOD_LCTRL, 0, {"a0"}, 0},
        {3, 1, SDLK_2, 0, 1, {"a0", "a1", "a2"}, 0},
        {3, 1, SDLK_9, 0, 1, {"a0", "a1", "a2"}, 0},
        {3, 1, SDLK_1, KMOD_LALT, 0, {"a0", "a1", "a2"}, 1},
        {3, 1, SDLK_1, KMOD_LALT | KMOD_MODE, 1, {"a0", "a1", "a2"}, 0},
    };
    for (const auto &r : rows) {
        std::vector<std::string> names;
        for (int i = 0; i < r.tabs; i++)
            names.push_back("a" + std::to_string(i));
        viewer v(names);
        v->tabs.active = r.active;
        v.key(r.key, r.mod);
        SCOPED_TRACE(testing::Message() << SDL_GetKeyName(r.key) << " mod " << r.mod << " from " << r.active);
        EXPECT_EQ(v->tabs.active, r.active_after);
        EXPECT_EQ(v.channels(), r.order);
        EXPECT_EQ(v->undo_count, r.undo_steps);
        if (r.undo_steps && r.order != names) {
            EXPECT_EQ(v.banner(), "Moved tab to slot " + std::to_string(r.active_after + 1));
            v.key(SDLK_u);
            EXPECT_EQ(v.channels(), names);
            EXPECT_EQ(v->tabs.active, r.active);
            EXPECT_EQ(v.banner(), "Undid reorder tabs");
        }
    }
}

TEST(ViewerKeys, FontSizeStopsAtItsLimitsWithoutUndoSteps)
{
    struct row {
        int size;
        SDL_Keycode key;
        Uint16 mod;
        int after;
        int steps;
    };
    const row rows[] = {
        {30, SDLK_EQUALS, 0, 30, 0}, {30, SDLK_KP_PLUS, 0, 30, 0},   {10, SDLK_MINUS, 0, 10, 0},
        {10, SDLK_KP_MINUS, 0, 10, 0}, {18, SDLK_PLUS, 0, 19, 1},    {18, SDLK_MINUS, KMOD_LCTRL, 17, 1},
        {18, SDLK_EQUALS, KMOD_LGUI, 19, 1}, {18, SDLK_MINUS, KMOD_LALT, 18, 0},
    };
    for (const auto &r : rows) {
        viewer v;
        v->font_size = r.size;
        v.key(r.key, r.mod);
        SCOPED_TRACE(testing::Message() << r.size << " " << SDL_GetKeyName(r.key));
        EXPECT_EQ(v->font_size, r.after);
        EXPECT_EQ(v->undo_count, r.steps);
        if (r.steps) {
            EXPECT_EQ(v->pixel_font, r.after);
            calls.clear();
            v.key(SDLK_u);
            EXPECT_EQ(v->font_size, r.size);
            EXPECT_EQ(v->pixel_font, r.size);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart slots"), 0);
        }
    }
}

TEST(ViewerMouse, DragsThatEndWhereTheyStartedRecordNothing)
{
    viewer v({"alpha", "bravo", "charlie"});
    int y = v->top_bar / 2;
    v.press(50, y);
    v.motion(150, y);
    v.motion(50, y);
    v.release(50, y);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(v->tabs.active, 0);
    EXPECT_EQ(v->undo_count, 0);

    int split = v->split;
    v.press(split, 400);
    v.motion(split - 100, 400);
    v.motion(split, 400);
    v.release(split, 400);
    EXPECT_EQ(v->split, split);
    EXPECT_EQ(v->undo_count, 0);
}

TEST(ViewerKeys, ChatModesSideAndScrolling)
{
    viewer v;
    v.key(SDLK_o);
    EXPECT_EQ(v->chat_mode, chat_overlay);
    EXPECT_EQ(v.banner(), "Chat overlay");
    v.key(SDLK_c);
    EXPECT_EQ(v->chat_mode, chat_hidden);
    EXPECT_EQ(v.banner(), "Chat hidden");
    v.key(SDLK_c);
    EXPECT_EQ(v->chat_mode, chat_overlay);  // back to the mode before hiding
    v.key(SDLK_o);
    EXPECT_EQ(v->chat_mode, chat_side);
    EXPECT_EQ(v.banner(), "Chat side-by-side");
    EXPECT_EQ(v->undo_count, 4);
    set_chat_mode(v.app, chat_side);  // unchanged: the banner, but no step
    EXPECT_EQ(v->undo_count, 4);
    EXPECT_EQ(v.banner(), "Chat side-by-side");
    v.key(SDLK_s);
    EXPECT_TRUE(v->chat_left);
    EXPECT_EQ(v.banner(), "Chat on left");
    EXPECT_EQ(v.newest_undo(), "chat side");
    for (const char *label : {"chat side", "chat mode", "chat mode", "chat mode", "chat mode"}) {
        v.key(SDLK_u);
        EXPECT_EQ(v.banner(), std::string("Undid ") + label);
    }
    EXPECT_EQ(v->chat_mode, chat_side);
    EXPECT_FALSE(v->chat_left);

    v.fill_chat(200);
    int max = chat_screen_max_scroll(v->screen);
    ASSERT_GT(max, 2 * v->rows);
    v.key(SDLK_PAGEDOWN);
    EXPECT_EQ(v->scroll, 0);
    v.key(SDLK_PAGEUP);
    EXPECT_EQ(v->scroll, v->rows);
    for (int i = 0; i < 50; i++)
        v.key(SDLK_PAGEUP);
    EXPECT_EQ(v->scroll, max);
    v.key(SDLK_END);
    EXPECT_EQ(v->scroll, 0);
}

TEST(ViewerKeys, PlaybackControlsReachThePlayer)
{
    viewer v;
    mpv_handle *mpv = mpv_create();
    ASSERT_NE(mpv, nullptr);
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "ao", "null");
    mpv_set_option_string(mpv, "idle", "yes");
    ASSERT_EQ(mpv_initialize(mpv), 0);
    v->slots[0].mpv = mpv;
    v->focused_slot = 0;
    auto volume = [&] {
        mpv_wait_async_requests(mpv);
        double value = -1;
        mpv_get_property(mpv, "volume", MPV_FORMAT_DOUBLE, &value);
        return value;
    };
    auto paused = [&] {
        mpv_wait_async_requests(mpv);
        int value = -1;
        mpv_get_property(mpv, "pause", MPV_FORMAT_FLAG, &value);
        return value;
    };
    double start = volume();
    v.key(SDLK_DOWN);
    EXPECT_EQ(volume(), start - 5);
    v.key(SDLK_UP);
    v.key(SDLK_UP);
    EXPECT_EQ(volume(), start + 5);
    v.key(SDLK_SPACE);
    EXPECT_EQ(paused(), 1);
    v.key(SDLK_SPACE);
    EXPECT_EQ(paused(), 0);

    // The wheel over the video: steps of 5, at most 100 per event.
    double zero = 0;
    mpv_set_property(mpv, "volume", MPV_FORMAT_DOUBLE, &zero);
    v.wheel(30);
    EXPECT_EQ(volume(), 100);
    v.wheel(-1);
    EXPECT_EQ(volume(), 95);
    v.wheel(1, 1);
    EXPECT_EQ(volume(), 90);

    v.key(SDLK_m);
    EXPECT_TRUE(v->muted);
    EXPECT_EQ(v.banner(), "Muted");
    v.key(SDLK_m);
    EXPECT_EQ(v.banner(), "Unmuted");
    v.key(SDLK_h);
    EXPECT_TRUE(v->show_help);
    v.key(SDLK_QUESTION);
    EXPECT_FALSE(v->show_help);
    v.key(SDLK_SLASH, KMOD_LSHIFT);
    EXPECT_TRUE(v->show_help);
    v.key(SDLK_SLASH);
    EXPECT_TRUE(v->show_help);
    v.key(SDLK_F1);
    EXPECT_FALSE(v->show_help);
    v.key(SDLK_r);
    EXPECT_EQ(calls, (std::vector<std::string>{"restart slot 0", "chat alpha"}));
    EXPECT_EQ(v->undo_count, 0);  // none of these is undoable
    v->slots[0].mpv = nullptr;
    mpv_terminate_destroy(mpv);
}

TEST(ViewerMouse, TabClickSwitchesAndDragMovesInOneStep)
{
    viewer v({"alpha", "bravo", "charlie"});
    ASSERT_GT(v->top_bar, 0);
    int y = v->top_bar / 2;
    v.press(150, y);
    v.release(150, y);
    EXPECT_EQ(v->tabs.active, 1);
    EXPECT_EQ(v.banner(), "Tab 2/3: twitch / bravo");
    EXPECT_EQ(v->undo_count, 1);

    v->live_count = 1;
    calls.clear();
    v.press(50, y);  // hold alpha and carry it to the end
    v.motion(80, y);
    v.motion(150, y);
    v.motion(250, y);
    v.release(250, y);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"bravo", "charlie", "alpha"}));
    EXPECT_EQ(v->tabs.active, 0);  // bravo stays current
    EXPECT_EQ(v.banner(), "Moved tab to slot 3");
    EXPECT_EQ(v->undo_count, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"reorder", "reorder"}));
    v.key(SDLK_u);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(v->tabs.active, 1);

    // Losing the focus mid-drag keeps the order and the step, without switching tabs.
    v.press(50, y);
    v.motion(150, y);
    v.window(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(v->dragging_tab);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"bravo", "alpha", "charlie"}));
    EXPECT_EQ(v->tabs.active, 0);
    EXPECT_EQ(v.newest_undo(), "reorder tabs");
    EXPECT_EQ(v->undo_count, 2);
    v.release(150, y);
    EXPECT_EQ(v->tabs.active, 0);

    // Right-click pins and unpins; with one tab the bar takes no clicks.
    v.press(250, y, SDL_BUTTON_RIGHT);
    EXPECT_TRUE(v->tabs.tabs[2].pinned);
    EXPECT_EQ(v.banner(), "Pinned charlie (1/4)");
    viewer one;
    one->top_bar = 30;
    one.place_tabs();
    one.press(50, 10);
    EXPECT_FALSE(one->dragging_tab);
    one.press(50, 10, SDL_BUTTON_RIGHT);
    EXPECT_FALSE(one->tabs.tabs[0].pinned);
}

TEST(ViewerMouse, DividerGrabDistanceFollowsThePixelDensity)
{
    struct row {
        double scale;
        int offset;
        int grabs;
    };
    const row rows[] = {{1.0, -6, 1}, {1.0, -7, 0}, {1.0, 6, 1}, {2.5, -15, 1}, {2.5, -16, 0}};
    for (const auto &r : rows) {
        viewer v({"alpha"}, r.scale);
        int x = divider_x(v.app) + r.offset;
        v.press((int)(x / r.scale), (int)(400 / r.scale));
        EXPECT_EQ(v->dragging_divider, r.grabs) << r.scale << " " << r.offset;
    }
}

TEST(ViewerMouse, DividerDragIsOneUndoStep)
{
    viewer v;
    int split = v->split;
    v.press(split, 400);
    ASSERT_TRUE(v->dragging_divider);
    for (int x = split; x >= split - 200; x -= 20)
        v.motion(x, 400);
    v.release(split - 200, 400);
    EXPECT_EQ(v->split, split - 200);
    EXPECT_DOUBLE_EQ(v->split_ratio, (double)v->split / v->width);
    EXPECT_EQ(v->undo_count, 1);
    EXPECT_EQ(v.newest_undo(), "resize panes");

    v.press(v->split, 400);  // a press without motion records nothing
    v.release(v->split, 400);
    EXPECT_EQ(v->undo_count, 1);

    v.press(v->split, 400);  // the split is clamped, and the ratio follows the clamp
    v.motion(5, 400);
    v.release(5, 400);
    EXPECT_EQ(v->split, 240);
    EXPECT_DOUBLE_EQ(v->split_ratio, 240.0 / 1280);
    // Losing the focus ends the drag where it is, as one step.
    v.press(v->split, 400);
    v.motion(600, 400);
    v.window(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(v->dragging_divider);
    v.motion(800, 400);
    EXPECT_EQ(v->split, 600);
    EXPECT_EQ(v->undo_count, 3);
    for (int i = 0; i < 3; i++)
        v.key(SDLK_u);
    EXPECT_EQ(v->split, split);
    EXPECT_DOUBLE_EQ(v->split_ratio, 0.72);
}

TEST(ViewerMouse, TilesTakeTheFocusOnlyWhenSeveralAreShown)
{
    viewer v({"alpha", "bravo"});
    v->tabs.tabs[1].pinned = 1;
    v->live_count = 1;  // the only tile: nothing
    v->live_tabs[0] = 0;
    v->slots[0].tab_index = 0;
    v->focused_slot = 0;
    v.press(100, 400);
    EXPECT_EQ(v->tabs.active, 0);

    v->live_count = 2;  // alpha left, bravo right
    v->live_tabs[1] = 1;
    v->slots[1].tab_index = 1;
    v.press(100, 400);
    EXPECT_EQ(v->tabs.active, 0);
    v.press(700, 400);
    EXPECT_EQ(v->tabs.active, 1);

    v->show_help = 1;  // with the help shown a press only hides it
    v.press(100, 400);
    EXPECT_FALSE(v->show_help);
    EXPECT_EQ(v->tabs.active, 1);
}

TEST(ViewerMouse, ChatWheelAndSelection)
{
    viewer v;
    v.fill_chat(100);
    int max = chat_screen_max_scroll(v->screen);
    ASSERT_GT(max, 6);
    // The wheel reads the pointer's x from the mouse state, which is 0 here: over the video
    // unless the chat is on the left.
    v->chat_left = 1;
    layout(v.app);
    v.wheel(2);
    EXPECT_EQ(v->scroll, 6);
    v.wheel(-5);
    EXPECT_EQ(v->scroll, 0);
    for (int i = 0; i < 100; i++)
        v.wheel(20);
    EXPECT_EQ(v->scroll, max);
    v->chat_left = 0;
    layout(v.app);

    // A click on the chat text leaves no selection; a drag keeps one for copying.
    v->scroll = 0;
    int x = chat_x(v.app) + v->margin + 5, y = v->header + 5;
    v.press(x, y);
    EXPECT_TRUE(v->selecting);
    v.release(x, y);
    EXPECT_FALSE(v->selecting);
    EXPECT_EQ(v->selection.cells, nullptr);
    v.press(x, y);
    v.motion(x + 60, y + 40);
    v.release(x + 60, y + 40);
    EXPECT_NE(v->selection.cells, nullptr);
    char *text = chat_selection_text(&v->selection);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("line"), std::string::npos);
    free(text);
    v->feedback_until = 0;
    v.key(SDLK_y);  // no clipboard without a video system, but the copy was tried
    EXPECT_EQ(v.banner(), "Could not copy to clipboard");
    v.key(SDLK_END);
    EXPECT_EQ(v->selection.cells, nullptr);
    v->feedback_until = 0;
    v.key(SDLK_c, KMOD_LCTRL);  // nothing selected: no banner
    EXPECT_EQ(v.banner(), "");
}

TEST(ViewerTabs, SwitchingOpeningClosingAndTheEmptyState)
{
    viewer v({"alpha", "bravo"});
    switch_tab(v.app, 0);  // the current one: nothing at all
    EXPECT_EQ(v->undo_count, 0);
    EXPECT_EQ(v.banner(), "");
    EXPECT_TRUE(calls.empty());

    // A new tab from a tab with a channel; leaving it blank drops it without a step.
    v.key(SDLK_t, KMOD_LCTRL);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo", ""}));
    EXPECT_STREQ(v->status, "New tab: enter channel, kick/youtube CHANNEL, @handle, or URL (Esc cancels).");
    EXPECT_EQ(v->undo_count, 1);
    EXPECT_STREQ(v->channel, "");
    v.key(SDLK_2, KMOD_LCTRL);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(v->tabs.active, 1);
    EXPECT_EQ(v->undo_count, 1);

    // A blank tab that exists already is reused.
    v.key(SDLK_t);
    v.key(SDLK_1, KMOD_LCTRL);
    EXPECT_EQ(v.channels(), (std::vector<std::string>{"alpha", "bravo"}));
    v->tabs.tabs[v->tabs.tab_count++] = stream_tab{"twitch", "", 0, 0};
    v.key(SDLK_t);
    EXPECT_EQ(v->tabs.tab_count, 3);
    EXPECT_EQ(v->tabs.active, 2);

    viewer full({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"});
    full.key(SDLK_t);
    EXPECT_EQ(full.banner(), "Maximum 12 tabs");
    EXPECT_EQ(full->tabs.tab_count, 12);
    EXPECT_FALSE(full->entering);

    // Closing the only tab gives the empty state; undo brings it back with its chat.
    viewer single;
    single.key(SDLK_w);
    EXPECT_EQ(single->tabs.tab_count, 0);
    EXPECT_TRUE(single->entering);
    EXPECT_STREQ(single->status, "Twitch (falls back to Kick), kick/youtube CHANNEL, @handle, or URL.");
    EXPECT_STREQ(single->channel, "");
    EXPECT_EQ(single.newest_undo(), "close tab");
    single.key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(single.channels(), (std::vector<std::string>{"alpha"}));
    EXPECT_STREQ(single->channel, "alpha");
    EXPECT_FALSE(single->entering);
    EXPECT_STREQ(single->chat_channel, "alpha");
    single.key(SDLK_w);
    single.key(SDLK_w);  // no tabs: nothing
    EXPECT_EQ(single->undo_count, 1);
}

// The program's own chat child: each switch ends the child of the channel left and starts one
// for the channel shown; showing the channel the running child serves keeps that child.
TEST(ViewerTabs, ChatKeepsRunningForTheSameChannel)
{
    test_support::temp_dir tmp;
    std::string old_tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);  // the image folders each new child gets
    setenv("VELLICOR_CONNECT_TO", "::127.0.0.1:9", 0);  // a child that tries the network meets a closed port
    {
        viewer v({"alpha", "bravo"}, 1.0, &real_chat_hooks);
        v->executable = strdup(test_support::binary_path().c_str());
        v.key(SDLK_2);
        pid_t bravo = v->chat.process;
        ASSERT_GT(bravo, 0);
        EXPECT_TRUE(v->chat_active);
        EXPECT_STREQ(v->chat_channel, "bravo");
        v.key(SDLK_1);
        pid_t alpha = v->chat.process;
        ASSERT_GT(alpha, 0);
        EXPECT_NE(alpha, bravo);
        EXPECT_EQ(kill(bravo, 0), -1) << "the child of the channel left still runs";
        EXPECT_STREQ(v->chat_channel, "alpha");
        EXPECT_EQ(calls, (std::vector<std::string>{"sync", "sync"}));
        calls.clear();
        activate_current_tab(v.app, 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"sync"}));
        EXPECT_EQ(v->chat.process, alpha);
        EXPECT_TRUE(v->chat_active);
    }
    if (old_tmpdir.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
}

TEST(ViewerTabs, PinsAndTheirLimits)
{
    viewer v({"a0", "a1", "a2", "a3", "a4", "a5"});
    for (int i = 0; i < 4; i++)
        toggle_pin_tab(v.app, i);
    EXPECT_EQ(v.banner(), "Pinned a3 (4/4)");
    EXPECT_EQ(v->undo_count, 4);
    toggle_pin_tab(v.app, 4);
    EXPECT_EQ(v.banner(), "Maximum 4 pinned streams");
    EXPECT_EQ(v->undo_count, 4);
    EXPECT_FALSE(v->tabs.tabs[4].pinned);

    // Unpinning the current pinned tab makes the first other pinned tab current, with only
    // the unpin banner.
    v.key(SDLK_p);
    EXPECT_EQ(v->tabs.active, 1);
    EXPECT_EQ(v.banner(), "Unpinned a0");
    EXPECT_EQ(v.newest_undo(), "unpin tab");
    v.key(SDLK_p, KMOD_LSHIFT);
    EXPECT_EQ(tab_store_pin_count(&v->tabs), 0);
    EXPECT_EQ(v.banner(), "Unpinned all streams");
    int steps = v->undo_count;
    v.key(SDLK_p, KMOD_LSHIFT);  // nothing pinned: nothing
    EXPECT_EQ(v->undo_count, steps);
    v.key(SDLK_u);
    EXPECT_EQ(tab_store_pin_count(&v->tabs), 3);

    viewer blank({"a0", ""});
    toggle_pin_tab(blank.app, 1);
    EXPECT_EQ(blank->undo_count, 0);
}

// A tabs file that cannot be written is told on the banner, over the banner of the change
// itself, and the next change writes the file once its folder can be made. The file is written
// beside the main thread; what is changed just before the end is still written.
TEST(ViewerTabs, AFailedSaveIsShownAndTheNextChangeTriesAgain)
{
    test_support::temp_dir dir;
    std::string blocker = dir.path + "/vellicor";  // a file where the folder should be
    test_support::write_file(blocker, "");
    std::string path = blocker + "/tabs.json";
    viewer v;
    v->tabs_path = path.data();
    v.key(SDLK_s);
    wait_tab_saves(v.app);
    EXPECT_EQ(v.banner(), "Could not save tabs: Not a directory");
    EXPECT_EQ(v->chat_left, 1);  // the change itself stands

    ASSERT_EQ(unlink(blocker.c_str()), 0);
    v.key(SDLK_s);
    wait_tab_saves(v.app);
    EXPECT_NE(test_support::read_file(path).find("\"chat_side\":\"right\""), std::string::npos);
    v->feedback_until = 0;  // the error's banner has run out
    v.key(SDLK_s);
    wait_tab_saves(v.app);
    EXPECT_EQ(v.banner(), "Chat on left");

    v.key(SDLK_s);
    stop_tab_saver(v.app);
    EXPECT_NE(test_support::read_file(path).find("\"chat_side\":\"right\""), std::string::npos);
    v->tabs_path = nullptr;
}

// A tabs file that is there but cannot be used is never replaced unseen. One that can be read
// but holds no tabs is moved aside at start, never over an earlier copy, and the banner names the
// copy; the first change then writes a new file, its banner beside the notice. One that cannot be
// read (no permission, a folder in its place) stays as it is: the banner says why at start and
// at every change, whose save is refused; so does a folder where nothing can be written.
TEST(ViewerTabs, ATabsFileThatCannotBeUsedIsKeptAndTheBannerSaysSo)
{
    const std::string valid = "{\"active\":0,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"mine\"}],\"recent\":[]}\n";
    const std::string truncated = valid.substr(0, 40), random(std::string("\x8f\0\xd3{\x1b\xff\"tabs\x07\n", 12));
    const std::string new_file = "<the new file>", folder = "<a folder>";
    struct {
        const char *what;
        std::function<void(const std::string &folder, const std::string &path)> make;
        bool needs_permissions;  // for root, only with its override of file permissions put aside
        std::string start_banner, change_banner, beside;
        std::map<std::string, std::string> kept;  // the folder afterwards
    } rows[] = {
        {"no file yet", [](const std::string &, const std::string &) {}, false, "", "Chat on left", "",
         {{"tabs.json", new_file}}},
        {"truncated JSON", [&](const std::string &, const std::string &p) { test_support::write_file(p, truncated); },
         false, "Could not read tabs file; kept it as tabs.json.broken", "Chat on left",
         "Could not read tabs file; kept it as tabs.json.broken", {{"tabs.json", new_file}, {"tabs.json.broken", truncated}}},
        {"random bytes, a copy kept before",
         [&](const std::string &, const std::string &p) {
             test_support::write_file(p + ".broken", "earlier");
             test_support::write_file(p, random);
         },
         false, "Could not read tabs file; kept it as tabs.json.broken.1", "Chat on left",
         "Could not read tabs file; kept it as tabs.json.broken.1",
         {{"tabs.json", new_file}, {"tabs.json.broken", "earlier"}, {"tabs.json.broken.1", random}}},
        {"an empty file", [](const std::string &, const std::string &p) { test_support::write_file(p, ""); }, false,
         "Could not read tabs file; kept it as tabs.json.broken", "Chat on left",
         "Could not read tabs file; kept it as tabs.json.broken", {{"tabs.json", new_file}, {"tabs.json.broken", ""}}},
        {"a JSON array", [](const std::string &, const std::string &p) { test_support::write_file(p, "[1]"); }, false,
         "Could not read tabs file; kept it as tabs.json.broken", "Chat on left",
         "Could not read tabs file; kept it as tabs.json.broken", {{"tabs.json", new_file}, {"tabs.json.broken", "[1]"}}},
        {"mode 000",
         [&](const std::string &, const std::string &p) {
             test_support::write_file(p, valid);
             chmod(p.c_str(), 0);
         },
         true, "Could not read tabs file: Permission denied", "Could not save tabs: Permission denied", "",
         {{"tabs.json", valid}}},
        {"a folder in its place",
         [](const std::string &, const std::string &p) {
             mkdir(p.c_str(), 0700);
         },
         false, "Could not read tabs file: Is a directory", "Could not save tabs: Is a directory", "",
         {{"tabs.json", folder}}},
        {"a read-only folder",
         [&](const std::string &f, const std::string &p) {
             test_support::write_file(p, valid);
             chmod(f.c_str(), 0500);
         },
         true, "", "Could not save tabs: Permission denied", "", {{"tabs.json", valid}}},
        {"truncated JSON in a read-only folder",
         [&](const std::string &f, const std::string &p) {
             test_support::write_file(p, truncated);
             chmod(f.c_str(), 0500);
         },
         true, "Could not read tabs file, nor move it aside: Permission denied", "Could not save tabs: Permission denied",
         "", {{"tabs.json", truncated}}},
    };
    test_support::temp_dir dir;
    // Mode 000 and read-only folders hold for this thread and the writer it starts, also as root.
    test_support::permissions_obeyed obeyed;
    int number = 0;
    for (auto &row : rows) {
        std::string folder_path = dir.path + "/" + std::to_string(number++), path = folder_path + "/tabs.json";
        ASSERT_EQ(mkdir(folder_path.c_str(), 0700), 0);
        row.make(folder_path, path);
        if (row.needs_permissions && !test_support::read_refused(path) && !test_support::write_refused(folder_path)) {
            printf("skipped \"%s\": this process reads and writes whatever the permissions\n", row.what);
            chmod(folder_path.c_str(), 0700);
            continue;
        }
        {
            viewer v(std::vector<std::string>{});
            v->tabs_path = path.data();
            load_tabs_file(v.app);  // as at start
            report_tab_saves(v.app);  // the first pass of the main loop
            EXPECT_EQ(v.banner(), row.start_banner) << row.what;
            v.key(SDLK_s);  // a change, which saves
            wait_tab_saves(v.app);
            EXPECT_EQ(v.banner(), row.change_banner) << row.what;
            EXPECT_EQ(v->held_feedback_until ? v->held_feedback : "", row.beside) << row.what;
            stop_tab_saver(v.app);
            v->tabs_path = nullptr;
        }
        chmod(folder_path.c_str(), 0700);
        chmod(path.c_str(), 0600);
        std::map<std::string, std::string> kept;
        for (const auto &entry : std::filesystem::directory_iterator(folder_path)) {
            std::string name = entry.path().filename();
            if (entry.is_directory())
                kept[name] = folder;
            else if (name == "tabs.json" && row.kept.at("tabs.json") == new_file)
                kept[name] = test_support::read_file(entry.path()).find("\"chat_side\":\"left\"") != std::string::npos
                                 ? new_file
                                 : test_support::read_file(entry.path());
            else
                kept[name] = test_support::read_file(entry.path());
        }
        EXPECT_EQ(kept, row.kept) << row.what;
    }
}

// Switching tabs clears the banner, but not the news that the tabs file was kept aside: the
// user would learn it from nowhere else.
TEST(ViewerTabs, ATabSwitchKeepsTheNoticeThatTheTabsFileWasKeptAside)
{
    test_support::temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    test_support::write_file(path, "{\"active\":0,\"tabs\":[{\"platf");
    viewer v({"alpha", "beta"});
    v->tabs_path = path.data();
    load_tabs_file(v.app);
    report_tab_saves(v.app);
    const std::string notice = "Could not read tabs file; kept it as tabs.json.broken";
    ASSERT_EQ(v.banner(), notice);
    v.key(SDLK_2);
    EXPECT_EQ(v->tabs.active, 1);
    EXPECT_EQ(v.banner(), "Tab 2/2: twitch / beta");
    EXPECT_EQ(v->held_feedback_until ? v->held_feedback : "", notice);
    stop_tab_saver(v.app);
    v->tabs_path = nullptr;
}

// A banner asked for while a failed save is told still shows, and the failure stays on screen
// beside it until its own time is up. A newer failure replaces the older one.
TEST(ViewerTabs, BannersAfterAFailedSaveShowAndTheFailureStaysBeside)
{
    test_support::temp_dir dir;
    std::string blocker = dir.path + "/vellicor";  // a file where the folder should be
    test_support::write_file(blocker, "");
    std::string path = blocker + "/tabs.json";
    const std::string failure = "Could not save tabs: Not a directory";
    viewer v;
    v->tabs_path = path.data();
    v.key(SDLK_s);
    wait_tab_saves(v.app);
    ASSERT_EQ(v.banner(), failure);

    v.key(SDLK_m);
    EXPECT_EQ(v.banner(), "Muted");
    EXPECT_EQ(v->held_feedback_until ? v->held_feedback : "", failure);
    v.key(SDLK_m);
    EXPECT_EQ(v.banner(), "Unmuted");
    EXPECT_EQ(v->held_feedback_until ? v->held_feedback : "", failure);

    v.key(SDLK_s);  // fails again: one failure on screen, not two
    wait_tab_saves(v.app);
    EXPECT_EQ(v.banner(), failure);
    EXPECT_EQ(v->held_feedback_until, 0u);

    v.key(SDLK_m);
    EXPECT_EQ(v->held_feedback_until ? v->held_feedback : "", failure);
    while (SDL_GetTicks64() < 1)  // the tick counter starts at 0 with the test program
        SDL_Delay(1);
    v->held_feedback_until = 1;  // its time is up
    v->dirty = 0;
    report_tab_saves(v.app);  // as every pass of the main loop
    EXPECT_EQ(v->held_feedback_until, 0u);
    EXPECT_TRUE(v->dirty);  // drawn again without it
    EXPECT_EQ(v.banner(), "Muted");
    stop_tab_saver(v.app);
    v->tabs_path = nullptr;
}

TEST(ViewerTabs, SubmittingTheShownChannelRecordsNothing)
{
    viewer v;
    v.key(SDLK_l);
    v.type("alpha");
    v.key(SDLK_RETURN);
    EXPECT_FALSE(v->entering);
    EXPECT_EQ(v->undo_count, 0);

    v.key(SDLK_l);
    v.type("  kick Bravo ");
    v.key(SDLK_RETURN);
    EXPECT_STREQ(v->channel, "bravo");
    EXPECT_STREQ(v->platform, "kick");
    EXPECT_EQ(v.newest_undo(), "change channel");

    v.key(SDLK_l);
    v.type("no/such/thing");
    v.key(SDLK_RETURN);
    EXPECT_TRUE(v->entering);
    EXPECT_STREQ(v->status, "Enter a channel name, @handle, or Twitch/Kick/YouTube URL.");
    v.key(SDLK_BACKSPACE);
    EXPECT_STREQ(v->entry, "no/such/thin");
    EXPECT_EQ(v->undo_count, 1);
}

TEST(ViewerUndo, ThirtyTwoStepsAndNoMore)
{
    viewer v;
    for (int i = 0; i < 33; i++)
        v.key(SDLK_s);
    EXPECT_EQ(v->undo_count, 32);
    for (int i = 0; i < 32; i++) {
        v.key(SDLK_u);
        EXPECT_EQ(v.banner(), "Undid chat side");
    }
    EXPECT_TRUE(v->chat_left);  // the oldest step is gone: one flip stays
    v.key(SDLK_u);
    EXPECT_EQ(v.banner(), "Nothing to undo");
}

TEST(ViewerUndo, VideoQuality)
{
    struct row {
        const char *given;
        const char *stored;
    };
    const row rows[] = {{"1080P60", "1080p60"}, {"", "best"}, {nullptr, "best"}, {"720p!", "best"}, {"audio_only", "audio_only"}};
    for (const auto &r : rows) {
        viewer v;
        snprintf(v->quality, sizeof v->quality, "480p");
        set_video_quality(v.app, r.given);
        EXPECT_STREQ(v->quality, r.stored) << (r.given ? r.given : "null");
        EXPECT_EQ(v.banner(), std::string("Quality: ") + r.stored);
        EXPECT_EQ(calls, (std::vector<std::string>{"restart slots"}));
        calls.clear();
        set_video_quality(v.app, r.stored);  // the same again: no step, no restart
        EXPECT_EQ(v->undo_count, 1);
        EXPECT_TRUE(calls.empty());
        v.key(SDLK_u);
        EXPECT_STREQ(v->quality, "480p");
        EXPECT_EQ(calls, (std::vector<std::string>{"sync", "restart slots"}));
    }

    viewer v;
    const char *presets[] = {"1080p60", "720p60", "480p", "360p", "160p", "1080p60"};
    for (const char *want : presets) {
        v.key(SDLK_v, KMOD_LSHIFT);
        EXPECT_STREQ(v->quality, want);
    }

    // With a variant list the audio-only variant is no candidate.
    video_slot *slot = &v->slots[0];
    slot->active = 1;
    snprintf(slot->platform, sizeof slot->platform, "twitch");
    snprintf(slot->channel, sizeof slot->channel, "alpha");
    snprintf(slot->active_quality, sizeof slot->active_quality, "480p");
    v->focused_slot = 0;
    hls_variant_list list = {};
    for (const char *label : {"1080p60", "720p", "480p", "audio_only"}) {
        hls_variant &item = list.items[list.count++];
        snprintf(item.label, sizeof item.label, "%s", label);
        snprintf(item.url, sizeof item.url, "https://cdn.example/%s.m3u8", label);
        item.audio_only = !strcmp(label, "audio_only");
    }
    cache_store_variants(v.app, "twitch", "alpha", &list);
    v.key(SDLK_v, KMOD_LSHIFT);
    EXPECT_STREQ(v->quality, "1080p60");
    cache_free_all(v.app);
}

}  // namespace
