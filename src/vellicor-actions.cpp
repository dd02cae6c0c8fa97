// The user's actions on tabs: hit-testing the tab bar, switching, opening, closing, moving and
// pinning tabs, and showing the current tab (its stream, its chat, the window title).
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

static const char new_tab_prompt[] = "New tab: enter channel, kick/youtube CHANNEL, @handle, or URL (Esc cancels).";
static const char empty_prompt[] = "Twitch (falls back to Kick), kick/youtube CHANNEL, @handle, or URL.";

// Returns null when the store is empty or `active` is out of range, so every caller checks the
// result before using it.
static const stream_tab *current_tab(const tab_store *tabs)
{
    if (tabs->tab_count <= 0 || tabs->active < 0 || tabs->active >= tabs->tab_count)
        return nullptr;
    return &tabs->tabs[tabs->active];
}

// A blank tab has an empty channel string; with no current tab this gives 0.
static int current_has_channel(const tab_store *tabs)
{
    const stream_tab *tab = current_tab(tabs);
    return tab && tab->channel[0];
}

static void moved_banner(application *app, int index)
{
    char text[64];
    snprintf(text, sizeof text, "Moved tab to slot %d", index + 1);
    feedback(app, text);
}

// Returns -1 when there is no top bar, when only one tab exists, or when the point lies outside
// the bar's height. Otherwise it returns the first tab whose half-open box [x0, x1) x [y0, y1)
// holds the point.
int tab_at(const application *app, SDL_Point point)
{
    if (app->top_bar <= 0 || app->tabs.tab_count <= 1 || point.y < 0 || point.y >= app->top_bar)
        return -1;
    for (int i = 0; i < app->tabs.tab_count; i++)
        if (point.x >= app->tab_x0[i] && point.x < app->tab_x1[i] && point.y >= app->tab_y0[i] &&
            point.y < app->tab_y1[i])
            return i;
    return -1;
}

void switch_tab(application *app, int index)
{
    // The snapshot is taken before the switch and committed only when the switch succeeds, so a
    // refused index leaves the undo history untouched.
    undo_state before;
    capture_undo(app, &before, "switch tab");
    if (!tab_store_switch(&app->tabs, index))
        return;
    // Leaving a blank tab records nothing: the store has dropped it.
    if (current_has_channel(&before.tabs))
        commit_undo(app, &before);
    // The new tab's stream starts first: writing the file waits for the disk (fsync).
    activate_current_tab(app, 1);
    save_tabs(app);
}

void open_new_tab(application *app)
{
    if (app->tabs.tab_count >= tab_limit) {
        feedback(app, "Maximum 12 tabs");
        return;
    }
    cancel_drag(app);
    if (current_has_channel(&app->tabs))  // the blank tab is then always another one
        push_undo(app, "new tab");
    // The chat is stopped and the channel and demo flag cleared before the slots are synced, so
    // the new blank tab shows no stream and no chat.
    stop_chat(app);
    tab_store_add_blank(&app->tabs);
    layout(app);
    app->channel[0] = 0;
    app->demo = 0;
    sync_video_slots(app);
    enter_channel(app, new_tab_prompt);
}

void close_current_tab(application *app)
{
    if (app->tabs.tab_count <= 0)
        return;
    cancel_drag(app);
    // Closing a blank tab records no undo entry. Afterwards the store's new active tab is
    // activated, or the empty state is entered when no tab remains.
    if (current_has_channel(&app->tabs))
        push_undo(app, "close tab");
    stop_chat(app);
    tab_store_close(&app->tabs, app->tabs.active);
    save_tabs(app);
    if (app->tabs.tab_count > 0)
        activate_current_tab(app, 1);
    else
        enter_empty_state(app);
}

void enter_empty_state(application *app)
{
    app->channel[0] = 0;
    app->demo = 0;
    sync_video_slots(app);
    layout(app);
    update_window_title(app);
    enter_channel(app, empty_prompt);
}

void move_tab(application *app, int from, int to)
{
    // Undo is committed only when the store accepts the move. The banner counts from 1, so `to` =
    // 2 reads "Moved tab to slot 3".
    undo_state before;
    capture_undo(app, &before, "reorder tabs");
    if (!tab_store_move(&app->tabs, from, to))
        return;
    commit_undo(app, &before);
    save_tabs(app);
    // Live slots are reordered only when some are live.
    if (app->live_count > 0)
        reorder_live_slots(app);
    update_window_title(app);
    moved_banner(app, to);
}

void toggle_pin_tab(application *app, int index)
{
    tab_store *tabs = &app->tabs;
    // Blank tabs and out-of-range indexes are ignored, so only tabs with a channel can be pinned.
    if (index < 0 || index >= tabs->tab_count || !tabs->tabs[index].channel[0])
        return;
    int pinned = tabs->tabs[index].pinned;
    undo_state before;
    capture_undo(app, &before, pinned ? "unpin tab" : "pin tab");
    if (!tab_store_set_pinned(tabs, index, !pinned)) {
        feedback(app, "Maximum 4 pinned streams");
        return;
    }
    commit_undo(app, &before);
    const char *channel = tabs->tabs[index].channel;
    if (!pinned) {
        char text[128];
        // Reports the pin count after the change, out of pin_limit.
        snprintf(text, sizeof text, "Pinned %s (%d/%d)", channel, tab_store_pin_count(tabs), (int)pin_limit);
        feedback(app, text);
        sync_video_slots(app);
        return;
    }
    char text[96];
    // The text is formatted before any switch, while `channel` still points at the tab that was
    // just unpinned.
    snprintf(text, sizeof text, "Unpinned %s", channel);
    int first_pinned = -1;
    // Finds the first tab, in store order, that is still pinned and has a channel. The tab just
    // unpinned is no longer counted.
    for (int i = 0; i < tabs->tab_count && first_pinned < 0; i++)
        if (tabs->tabs[i].pinned && tabs->tabs[i].channel[0])
            first_pinned = i;
    // Unpinning the active tab moves to the first pinned tab when one exists. That tab is then
    // activated without the "Tab n/m" banner.
    if (index == tabs->active && first_pinned >= 0 && tab_store_switch(tabs, first_pinned)) {
        save_tabs(app);
        activate_current_tab(app, 0);
    } else {
        sync_video_slots(app);
    }
    feedback(app, text);
}

void unpin_all_tabs(application *app)
{
    // When nothing is pinned, no undo entry is pushed and no feedback is shown.
    if (tab_store_pin_count(&app->tabs) == 0)
        return;
    push_undo(app, "unpin all");
    tab_store_unpin_all(&app->tabs);
    sync_video_slots(app);
    feedback(app, "Unpinned all streams");
}

void activate_current_tab(application *app, int announce)
{
    tab_store *tabs = &app->tabs;
    const stream_tab *tab = current_tab(tabs);
    if (!tab)
        return;
    layout(app);
    // A blank tab takes the same path as a new tab: the chat is stopped, the channel cleared and
    // the prompt shown.
    if (!tab->channel[0]) {
        stop_chat(app);
        app->channel[0] = 0;
        app->demo = 0;
        sync_video_slots(app);
        enter_channel(app, new_tab_prompt);
        return;
    }
    const char *platform = platform_canonical(tab->platform);
    // An unknown platform name falls back to the default platform.
    app->platform = platform ? platform : platform_default()->name;
    copy_text(app->channel, sizeof app->channel, tab->channel);
    app->demo = tab->demo;
    app->entering = 0;
    app->show_help = 0;
    clear_feedback(app);
    SDL_StopTextInput();
    sync_video_slots(app);
    update_window_title(app);
    // The chat is kept when the running one already has the same demo flag, platform and channel;
    // any difference restarts it.
    if (!(app->chat_active && app->chat_demo == app->demo && !strcmp(app->chat_platform, app->platform) &&
          !strcmp(app->chat_channel, app->channel)))
        restart_chat(app);
    // The banner appears only with two or more tabs, for example "Tab 2/3: <platform> /
    // <channel>".
    if (announce && tabs->tab_count >= 2) {
        char text[192];
        snprintf(text, sizeof text, "Tab %d/%d: %s / %s", tabs->active + 1, tabs->tab_count, app->platform,
                 app->channel);
        feedback(app, text);
    }
}

void cancel_drag(application *app)
{
    // Clears the tab-drag and divider-drag flags together.
    app->dragging_tab = app->drag_tab_moved = app->dragging_divider = app->drag_divider_moved = 0;
}
