// The view settings (chat mode and side, font size, video quality), the playback and window
// controls of the focused stream, and the 32-step undo list over the settings and the tabs.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

// Takes a by-value snapshot of the tabs and view settings for the undo list. A null label becomes
// an empty one.
void capture_undo(const application *app, undo_state *out, const char *label)
{
    out->tabs = app->tabs;
    out->chat_mode = app->chat_mode;
    out->last_chat_mode = app->last_chat_mode;
    out->chat_left = app->chat_left;
    out->font_size = app->font_size;
    out->split_ratio = app->split_ratio;
    // An empty quality is stored as "best", the same rule changed_since uses, so an unset quality
    // never counts as a change.
    copy_text(out->quality, sizeof out->quality, app->quality[0] ? app->quality : "best");
    copy_text(out->label, sizeof out->label, label ? label : "");
}

void commit_undo(application *app, const undo_state *state)
{
    // When the list is full, the oldest entry is dropped. The entries at 1..undo_limit-1 shift
    // down one place, and the new state takes the last place.
    if (app->undo_count == undo_limit) {
        memmove(&app->undo[0], &app->undo[1], sizeof app->undo[0] * (undo_limit - 1));
        app->undo_count--;
    }
    app->undo[app->undo_count++] = *state;
}

static int same_tab(const stream_tab *a, const stream_tab *b)
{
    return a->demo == b->demo && a->pinned == b->pinned && !strcmp(a->platform, b->platform) &&
           !strcmp(a->channel, b->channel);
}

// Whether the tabs or the settings differ from a captured state. The recent list and the
// settings copied in for saving do not count: they follow the others.
static int changed_since(const application *app, const undo_state *state)
{
    const tab_store *a = &app->tabs, *b = &state->tabs;
    // The active index is compared only when there are tabs, so with zero tabs a stale active
    // value is no change.
    if (a->tab_count != b->tab_count || (a->tab_count > 0 && a->active != b->active))
        return 1;
    for (int i = 0; i < a->tab_count && i < tab_limit; i++)
        if (!same_tab(&a->tabs[i], &b->tabs[i]))
            return 1;
    return app->chat_mode != state->chat_mode || app->last_chat_mode != state->last_chat_mode ||
           app->chat_left != state->chat_left || app->font_size != state->font_size ||
           app->split_ratio != state->split_ratio ||
           strcmp(app->quality[0] ? app->quality : "best", state->quality) != 0;
}

// Returns 1 only when it recorded the state. A caller can capture before an operation and keep an
// entry only if the tabs or settings actually moved.
int commit_undo_if_changed(application *app, const undo_state *state)
{
    if (!changed_since(app, state))
        return 0;
    commit_undo(app, state);
    return 1;
}

void push_undo(application *app, const char *label)
{
    undo_state state;
    capture_undo(app, &state, label);
    commit_undo(app, &state);
}

static void mark_video_dirty(application *app)
{
    for (auto &slot : app->slots)
        slot.video_dirty = 1;
    app->dirty = 1;
}

// Pops the newest entry and puts its tabs and settings back. No redo entry is kept, so the popped
// state is gone for good.
void undo_action(application *app)
{
    if (app->undo_count == 0) {
        feedback(app, "Nothing to undo");
        return;
    }
    undo_state step = app->undo[--app->undo_count];
    cancel_drag(app);
    clear_selection(app);
    app->show_quality = 0;
    int quality_changed = 0;
    // An empty stored quality leaves the current quality as it is.
    if (step.quality[0]) {
        quality_changed = strcmp(step.quality, app->quality) != 0;
        copy_text(app->quality, sizeof app->quality, step.quality);
    }
    app->tabs = step.tabs;
    app->chat_mode = step.chat_mode;
    app->last_chat_mode = step.last_chat_mode;
    app->chat_left = step.chat_left;
    app->font_size = step.font_size;
    app->split_ratio = step.split_ratio;
    save_tabs(app);
    layout(app);
    mark_video_dirty(app);
    // With tabs left, the current tab is reactivated. With none, chat is stopped and the empty
    // state is shown instead.
    if (app->tabs.tab_count > 0) {
        activate_current_tab(app, 0);
        // Live streams restart only when the restored quality differs, so an undo that keeps the
        // quality does not interrupt playback.
        if (quality_changed)
            restart_live_slots(app);
    } else {
        stop_chat(app);
        enter_empty_state(app);
    }
    char text[96];
    snprintf(text, sizeof text, "Undid %s", step.label);
    feedback(app, text);
}

void set_chat_mode(application *app, int mode)
{
    // Only a real change of mode is recorded. Picking the current mode still saves and shows the
    // banner.
    if (mode != app->chat_mode)
        push_undo(app, "chat mode");
    if (mode == chat_hidden) {
        clear_selection(app);
        app->dragging_divider = app->drag_divider_moved = 0;
    } else {
        // last_chat_mode keeps the most recent visible mode and never takes chat_hidden.
        app->last_chat_mode = mode;
    }
    app->chat_mode = mode;
    save_tabs(app);
    mark_video_dirty(app);
    feedback(app, mode == chat_hidden ? "Chat hidden" : mode == chat_overlay ? "Chat overlay" : "Chat side-by-side");
}

void toggle_chat_side(application *app)
{
    push_undo(app, "chat side");
    clear_selection(app);
    app->chat_left = !app->chat_left;
    save_tabs(app);
    mark_video_dirty(app);
    feedback(app, app->chat_left ? "Chat on left" : "Chat on right");
}

void adjust_font_size(application *app, int step)
{
    // Clamped to 10..30. For example, 29 plus 2 gives 30, and a further plus 2 at 30 stays 30, so
    // the function returns without an undo entry.
    int size = SDL_clamp(app->font_size + step, 10, 30);
    if (size == app->font_size)
        return;
    push_undo(app, "font size");
    app->font_size = size;
    layout(app);
}

void set_video_quality(application *app, const char *quality)
{
    // Copies at most 31 characters, lowercased, so "720P60" becomes "720p60". An empty, null or
    // invalid name falls back to "best".
    char chosen[32];
    int n = 0;
    for (; quality && quality[n] && n < 31; n++)
        chosen[n] = (char)tolower((unsigned char)quality[n]);
    chosen[n] = 0;
    if (!chosen[0] || !hls_valid_quality(chosen))
        copy_text(chosen, sizeof chosen, "best");
    app->show_quality = 0;
    // Choosing the current quality adds no undo entry and restarts nothing, but the banner still
    // shows.
    if (strcmp(chosen, app->quality) != 0) {
        push_undo(app, "video quality");
        copy_text(app->quality, sizeof app->quality, chosen);
        save_tabs(app);
        restart_live_slots(app);
    }
    char text[64];
    snprintf(text, sizeof text, "Quality: %s", chosen);
    feedback(app, text);
}

void cycle_video_quality(application *app)
{
    static const char *const presets[] = {"1080p60", "720p60", "480p", "360p", "160p"};
    video_slot *slot = focused_video(app);
    const char *current = slot && slot->active_quality[0] ? slot->active_quality : app->quality;
    const hls_variant_list *list = nullptr;
    // The cached variant list is used only for a live, non-demo focused slot. Otherwise the fixed
    // presets are cycled.
    if (slot && slot->active && !slot->demo)
        list = cache_find_variants(app, slot->platform, slot->channel);
    char next[32];
    if (list && list->count > 0) {
        int video = 0;
        for (int i = 0; i < list->count; i++)
            video += !list->items[i].audio_only;
        // Only the first count entries are cycled, where count is the number of variants that are
        // not audio-only, or all of them if every variant is audio-only. For example, with 4
        // variants, 1 audio-only, count is 3. A current label at index 2 wraps to index 0, and an
        // unknown label gives index 0.
        int count = video > 0 ? video : list->count;
        int at = -1;
        for (int i = 0; i < count && at < 0; i++)
            if (!strcmp(list->items[i].label, current))
                at = i;
        copy_text(next, sizeof next, list->items[at < 0 ? 0 : (at + 1) % count].label);
    } else {
        int at = -1;
        for (int i = 0; i < 5 && at < 0; i++)
            if (!strcmp(presets[i], current))
                at = i;
        // "480p" at index 2 gives "360p", and "160p" wraps to "1080p60". A current value not among
        // the presets, such as "best", gives "1080p60".
        copy_text(next, sizeof next, presets[at < 0 ? 0 : (at + 1) % 5]);
    }
    set_video_quality(app, next);
}

static void player_command(video_slot *slot, const char *name, const char *a, const char *b)
{
    // Without a focused slot or its player, the command is dropped with no message.
    if (!slot || !slot->mpv)
        return;
    const char *args[] = {name, a, b, nullptr};
    // The command is sent asynchronously with reply id 0, and its result is not awaited.
    mpv_command_async(slot->mpv, 0, args);
}

void video_control(application *app, int control)
{
    video_slot *slot = focused_video(app);
    switch (control) {
    case control_pause:
        player_command(slot, "cycle", "pause", nullptr);
        break;
    // Mute is a setting of the whole viewer, applied through apply_slot_audio. Pause and volume go
    // only to the focused player.
    case control_mute:
        app->muted = !app->muted;
        apply_slot_audio(app);
        feedback(app, app->muted ? "Muted" : "Unmuted");
        break;
    case control_down:
        player_command(slot, "add", "volume", "-5");
        break;
    case control_up:
        player_command(slot, "add", "volume", "5");
        break;
    case control_full:
        app->fullscreen = !app->fullscreen;
        if (app->window)
            SDL_SetWindowFullscreen(app->window, app->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        break;
    case control_retry:
        if (app->channel[0]) {
            // The cached stream URL is dropped first, so the restart resolves the channel again
            // instead of reusing it.
            cache_drop_url(app, app->platform, app->channel);
            if (slot && app->tabs.tab_count > 0) {
                if (app->hooks && app->hooks->restart_slot)
                    app->hooks->restart_slot(app, slot, app->tabs.active);
                else
                    begin_slot_stream(app, slot, app->tabs.active, 1, 0);
                // The slot's status is copied only after the restart, so the viewer shows the
                // status the restart produced.
                copy_text(app->status, sizeof app->status, slot->status);
            }
            restart_chat(app);
        }
        break;
    case control_help:
        app->show_help = !app->show_help;
        break;
    }
    // Every control, including an unknown one, marks the window for redraw.
    app->dirty = 1;
}
