// The channel entry's typing, paste, the scheduling of its live search, its keys, submission
// and cancel (its suggestions are in vellicor-suggestions.cpp), and the chat text selection.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vellicor.h"

// Opens the entry with empty text and filter, no pending search and no suggestion rows left from
// an earlier session, so a click cannot hit a row that is no longer drawn. Popular channels are
// requested only outside demo mode and when a network handle exists.
void enter_channel(application *app, const char *prompt)
{
    clear_selection(app);
    app->show_help = 0;
    app->show_quality = 0;
    app->entering = 1;
    app->entry[0] = app->entry_filter[0] = 0;
    app->search_due = 0;
    app->entry_row_count = 0;
    app->recent_pick = -1;
    // Callers that open the entry from a key set this flag after the call returns, so clearing it
    // here only drops a stale value.
    app->skip_text_input = 0;
    if (!app->demo && app->hls_net)
        hls_net_load_popular(app->hls_net);
    if (prompt)
        copy_text(app->status, sizeof app->status, prompt);
    SDL_StartTextInput();
    app->dirty = 1;
}

// capacity bounds how far text is read. A text with no terminator within capacity bytes is
// refused, and so is one that would not fit whole; a paste lands complete or not at all. For
// example, 5 bytes used plus a 3-byte text needs 8 to be at most the entry size less one. The
// search is not rescheduled here, so callers follow with entry_filter_changed.
int append_entry(application *app, const char *text, int capacity)
{
    size_t length = strnlen(text, (size_t)capacity);
    if (length == (size_t)capacity)
        return 0;
    size_t used = strlen(app->entry);
    if (used + length > sizeof app->entry - 1)
        return 0;
    // length + 1 also copies the terminator, which strnlen has shown lies within capacity.
    memcpy(app->entry + used, text, length + 1);
    app->dirty = 1;
    return 1;
}

// Removes the last UTF-8 character, not the last byte, by stepping back over continuation bytes
// (10xxxxxx). For "café", where é is C3 A9, n starts on A9, steps to the lead byte C3 and cuts
// there, leaving "caf".
void erase_entry(application *app)
{
    size_t n = strlen(app->entry);
    if (n > 0) {
        n--;
        while (n > 0 && ((unsigned char)app->entry[n] & 0xC0) == 0x80)
            n--;
        app->entry[n] = 0;
    }
    // Runs even when the entry was already empty, so the filter and pending search always match
    // the text.
    entry_filter_changed(app);
}

void entry_filter_changed(application *app) { entry_filter_changed_at(app, SDL_GetTicks64()); }

// Every change restarts the wait, so only the text the user pauses at is searched.
void entry_filter_changed_at(application *app, Uint64 now)
{
    copy_text(app->entry_filter, sizeof app->entry_filter, app->entry);
    app->recent_pick = -1;
    app->search_due = 0;
    char platform[16], query[101];
    if (!app->demo && app->hls_net && parse_entry_query(app->entry_filter, platform, query) &&
        strlen(query) >= search_min_length)
        app->search_due = now + search_debounce_ms;
    app->dirty = 1;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Trims spaces and tabs from both ends, then takes an optional platform word, falling back to the
// default platform. The platform is passed by address, so the parse may replace it. Returns 1 once
// the channel is opened and activated, and 0 after reporting bad input.
int submit_channel(application *app)
{
    char text[sizeof app->entry];
    const char *start = app->entry;
    while (is_blank(*start))
        start++;
    copy_text(text, sizeof text, start);
    size_t n = strlen(text);
    while (n > 0 && is_blank(text[n - 1]))
        text[--n] = 0;
    const char *rest = text;
    const platform_spec *word = platform_parse_prefix(&rest);
    const char *platform = word ? word->name : platform_default()->name;
    char channel[101];
    if (!platform_parse_input(&platform, rest, channel)) {
        copy_text(app->status, sizeof app->status, "Enter a channel name, @handle, or Twitch/Kick/YouTube URL.");
        app->dirty = 1;
        return 0;
    }
    // Submitting the channel the tab already shows changes nothing and records nothing.
    undo_state before;
    // The snapshot is taken before the tab store changes, so it holds the tabs as they were.
    capture_undo(app, &before, "change channel");
    if (tab_store_open(&app->tabs, platform, channel, 0) < 0) {
        copy_text(app->status, sizeof app->status, "Enter a channel name, @handle, or Twitch/Kick/YouTube URL.");
        app->dirty = 1;
        return 0;
    }
    const tab_store *old = &before.tabs;
    // An undo step is kept only when the active tab already showed a channel, so filling an empty
    // tab records nothing here.
    if (old->tab_count > 0 && old->tabs[old->active].channel[0])
        commit_undo_if_changed(app, &before);
    save_tabs(app);
    activate_current_tab(app, 0);
    return 1;
}

// Pending searches are always dropped. With more than one tab, an empty active tab is closed
// outright, and its "new tab" undo step is removed with it. Otherwise the entry closes only when a
// channel is showing; with none, it stays open.
void cancel_entry(application *app)
{
    app->search_due = 0;
    tab_store *tabs = &app->tabs;
    if (tabs->tab_count > 1 && !tabs->tabs[tabs->active].channel[0]) {
        if (app->undo_count > 0 && !strcmp(app->undo[app->undo_count - 1].label, "new tab"))
            app->undo_count--;
        tab_store_close(tabs, tabs->active);
        activate_current_tab(app, 0);
        return;
    }
    if (app->channel[0]) {
        app->entering = 0;
        SDL_StopTextInput();
        app->dirty = 1;
    }
}

// control is Ctrl or GUI as judged by the caller. Keys not listed reach the entry through text
// input events instead.
void entry_key(application *app, SDL_Keycode key, int control)
{
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        submit_channel(app);
        break;
    case SDLK_TAB:
    case SDLK_RIGHT:
        complete_entry(app);
        break;
    case SDLK_BACKSPACE:
        erase_entry(app);
        break;
    case SDLK_DOWN:
        pick_recent(app, 1);
        break;
    case SDLK_UP:
        pick_recent(app, -1);
        break;
    case SDLK_ESCAPE:
        cancel_entry(app);
        break;
    case SDLK_v:
        if (control) {
            char *text = SDL_GetClipboardText();
            if (text && !strchr(text, '\n') && !strchr(text, '\r'))
                append_entry(app, text, sizeof app->entry);
            SDL_free(text);
            entry_filter_changed(app);
        }
        break;
    default:
        break;
    }
}

// A click on a suggestion row opens that channel, as the row was drawn in the last frame.
int click_entry_suggestion(application *app, SDL_Point point)
{
    if (!app->entering)
        return 0;
    int hit = -1;
    for (int i = 0; i < app->entry_row_count && hit < 0; i++)
        if (SDL_PointInRect(&point, &app->entry_row_rect[i]))
            hit = i;
    if (hit < 0)
        return 0;
    entry_candidate list[entry_list_limit];
    int count = build_entry_suggestions(app, app->entry_filter, list);
    int index = app->entry_row_index[hit];
    if (index >= 0 && index < count) {
        apply_candidate_to_entry(app, &list[index], 1);
        submit_channel(app);
    }
    app->dirty = 1;
    return 1;
}

// Chat text selection over a frozen copy of the visible chat rows.

static void select_at(application *app, SDL_Point point, int anchor)
{
    int left = app->chat_left ? 0 : app->split;
    int cell = app->cell_width > 0 ? app->cell_width : 1;
    int line = app->line_height > 0 ? app->line_height : 1;
    chat_selection_set(&app->selection, (point.y - app->header) / line, (point.x - left - app->margin) / cell, anchor);
}

void clear_selection(application *app)
{
    chat_selection_clear(&app->selection);
    // Capture is released only if a selection drag took it in begin_selection.
    if (app->selecting)
        SDL_CaptureMouse(SDL_FALSE);
    app->selecting = app->selection_moved = 0;
    app->dirty = 1;
}

// Freezes every visible cell and row wrap flag at the current scroll, so chat that arrives later
// cannot change what is selected. If there is no screen or allocation fails, the user is told and
// selecting stays 0.
void begin_selection(application *app, SDL_Point point)
{
    clear_selection(app);
    if (!app->screen || !chat_selection_init(&app->selection, app->rows, app->cols)) {
        feedback(app, "Could not allocate text selection");
        return;
    }
    chat_selection *s = &app->selection;
    for (int r = 0; r < s->rows; r++) {
        s->wrapped[r] = (unsigned char)(chat_screen_row_wrapped(app->screen, app->scroll, r) != 0);
        for (int c = 0; c < s->cols; c++) {
            chat_cell *cell = &s->cells[r * s->cols + c];
            if (!chat_screen_get_cell(app->screen, app->scroll, r, c, cell)) {
                *cell = chat_cell{};
                cell->width = 1;
                cell->fg = chat_color{220, 224, 230};
            }
        }
    }
    app->selecting = 1;
    app->selection_press = point;
    // Remembered for mouse_release, which uses it when the press turns out to be a plain click.
    app->selection_scroll = app->scroll;
    select_at(app, point, 1);
    SDL_CaptureMouse(SDL_TRUE);
    app->dirty = 1;
}

void move_selection(application *app, SDL_Point point)
{
    // Once set, this stays set for the rest of the gesture; mouse_release uses it to tell a drag
    // from a click.
    if (point.x != app->selection_press.x || point.y != app->selection_press.y)
        app->selection_moved = 1;
    select_at(app, point, 0);
    app->dirty = 1;
}

void copy_selection(application *app)
{
    char *text = chat_selection_text(&app->selection);
    // With no text, nothing is copied and no feedback is shown.
    if (!text)
        return;
    feedback(app, SDL_SetClipboardText(text) == 0 ? "Copied chat text" : "Could not copy to clipboard");
    free(text);
}
