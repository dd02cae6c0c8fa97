// Keyboard, mouse and window events: the routing of every SDL event, the key table in its
// order of precedence, the mouse gestures (tab click and drag, right-click pin, divider drag,
// tile focus, chat selection, wheel volume and scrolling) and the pointer cursor.
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

// Digits 1 to 9 then 0, so a key's position is the tab index and 0 selects the tenth tab (index
// 9).
static const SDL_Keycode tab_keycodes[] = {SDLK_1, SDLK_2, SDLK_3, SDLK_4, SDLK_5,
                                           SDLK_6, SDLK_7, SDLK_8, SDLK_9, SDLK_0};
static const int tab_keycode_count = 10;

SDL_Point mouse_point(const application *app, int x, int y)
{
    // Window coordinates are scaled to drawing coordinates, and a non-positive scale counts as 1.
    // At scale 2.0, (100, 50) becomes (200, 100), with any fraction truncated.
    double sx = app->scale_x > 0 ? app->scale_x : 1.0, sy = app->scale_y > 0 ? app->scale_y : 1.0;
    return SDL_Point{(int)(x * sx), (int)(y * sy)};
}

int tab_key_index(SDL_Keycode key)
{
    for (int i = 0; i < tab_keycode_count; i++)
        if (tab_keycodes[i] == key)
            return i;
    return -1;
}

// command counts Alt and gates the plain-key tables; control leaves Alt out and selects the
// shortcut table.
static int command_modifier(Uint16 mod) { return (mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0; }
static int control_modifier(Uint16 mod) { return (mod & (KMOD_CTRL | KMOD_GUI)) != 0; }

static void scroll_chat(application *app, int rows)
{
    // scroll counts rows back from the live end, where 0 is live. It is clamped to [0, max], with
    // a negative max treated as 0. From 5, scrolling by -20 gives 0.
    int max = app->screen ? chat_screen_max_scroll(app->screen) : 0;
    app->scroll = SDL_clamp(app->scroll + rows, 0, SDL_max(0, max));
    app->dirty = 1;
}

static void back_to_live(application *app)
{
    clear_selection(app);
    app->scroll = 0;
}

// Next or previous tab, wrapping; 0 when there are fewer than two tabs.
static int step_tab(application *app, Uint16 mod)
{
    int count = app->tabs.tab_count;
    if (count < 2)
        return 0;
    // Adding count keeps the left operand non-negative before %. With 3 tabs, active 0 and Shift:
    // (0 - 1 + 3) % 3 = 2, the last tab.
    switch_tab(app, (app->tabs.active + ((mod & KMOD_SHIFT) ? -1 : 1) + count) % count);
    return 1;
}

static int is_minus(SDL_Keycode key) { return key == SDLK_MINUS || key == SDLK_KP_MINUS; }
static int is_plus(SDL_Keycode key) { return key == SDLK_EQUALS || key == SDLK_PLUS || key == SDLK_KP_PLUS; }

static int reorder_tab_key(application *app, SDL_Keycode key, Uint16 mod)
{
    // Only Alt+Shift without Ctrl, GUI or AltGr reorders, so these arrows stay free for other
    // handlers.
    if (!(mod & KMOD_ALT) || !(mod & KMOD_SHIFT) || (mod & (KMOD_CTRL | KMOD_GUI | KMOD_MODE)))
        return 0;
    if (app->tabs.tab_count < 2 || (key != SDLK_LEFT && key != SDLK_RIGHT))
        return 0;
    // At either end the clamp makes the target equal to the active index.
    int target = SDL_clamp(app->tabs.active + (key == SDLK_LEFT ? -1 : 1), 0, app->tabs.tab_count - 1);
    move_tab(app, app->tabs.active, target);
    return 1;
}

// Keys that do the same with Ctrl or GUI as on their own.
static int common_key(application *app, SDL_Keycode key, Uint16 mod)
{
    // Minus and plus are tested first because each spans several key codes.
    if (is_minus(key) || is_plus(key)) {
        adjust_font_size(app, is_minus(key) ? -1 : 1);
        return 1;
    }
    switch (key) {
    case SDLK_TAB:
        // Passing step_tab's result on leaves Tab unconsumed when there is only one tab.
        return step_tab(app, mod);
    case SDLK_q:
        app->running = 0;
        return 1;
    case SDLK_t:
        open_new_tab(app);
        return 1;
    case SDLK_w:
        close_current_tab(app);
        return 1;
    case SDLK_l:
        enter_channel(app, nullptr);
        return 1;
    default:
        return 0;
    }
}

// Shortcuts with Ctrl or GUI (and not Alt); they work while the channel entry is open too.
static int modifier_key(application *app, SDL_Keycode key, Uint16 mod)
{
    switch (key) {
    case SDLK_z:
        undo_action(app);
        return 1;
    case SDLK_c:
        // Returning 0 leaves Ctrl+C to the entry handling while the entry is open.
        if (app->entering)
            return 0;
        copy_selection(app);
        return 1;
    default:
        return common_key(app, key, mod);
    }
}

// Tried before the layout table, so Space, m, Up, Down and r always act on playback when the entry
// is closed.
static int playback_key(application *app, SDL_Keycode key)
{
    switch (key) {
    case SDLK_SPACE:
        video_control(app, control_pause);
        return 1;
    case SDLK_m:
        video_control(app, control_mute);
        return 1;
    case SDLK_UP:
        video_control(app, control_up);
        return 1;
    case SDLK_DOWN:
        video_control(app, control_down);
        return 1;
    case SDLK_r:
        video_control(app, control_retry);
        return 1;
    default:
        return 0;
    }
}

static int layout_or_chat_key(application *app, SDL_Keycode key, Uint16 mod)
{
    int shift = (mod & KMOD_SHIFT) != 0;
    int tab = tab_key_index(key);
    // Plain digits switch tabs here as well, without any modifier.
    if (tab >= 0) {
        switch_tab(app, tab);
        return 1;
    }
    if (common_key(app, key, mod)) {
        // The key's own character is not to land in the entry it opened.
        if (key == SDLK_t || key == SDLK_l)
            app->skip_text_input = 1;
        return 1;
    }
    switch (key) {
    case SDLK_y:
        copy_selection(app);
        return 1;
    case SDLK_u:
        undo_action(app);
        return 1;
    case SDLK_ESCAPE:
        // Escape only leaves fullscreen here, but it is consumed either way.
        if (app->fullscreen)
            video_control(app, control_full);
        return 1;
    case SDLK_END:
        back_to_live(app);
        return 1;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
        clear_selection(app);
        // PageUp moves back by one screen of rows, PageDown toward live.
        scroll_chat(app, key == SDLK_PAGEUP ? app->rows : -app->rows);
        return 1;
    case SDLK_c:
        // Hiding and showing again restores last_chat_mode.
        set_chat_mode(app, app->chat_mode == chat_hidden ? app->last_chat_mode : chat_hidden);
        return 1;
    case SDLK_o:
        set_chat_mode(app, app->chat_mode == chat_overlay ? chat_side : chat_overlay);
        return 1;
    case SDLK_s:
        toggle_chat_side(app);
        return 1;
    case SDLK_p:
        if (shift)
            unpin_all_tabs(app);
        else
            toggle_pin_tab(app, app->tabs.active);
        return 1;
    case SDLK_v:
        if (shift)
            cycle_video_quality(app);
        else
            open_quality_menu(app);
        return 1;
    case SDLK_f:
        video_control(app, control_full);
        return 1;
    default:
        return 0;
    }
}

static void toggle_help(application *app)
{
    // The quality menu is closed before help is toggled.
    app->show_quality = 0;
    video_control(app, control_help);
}

// Precedence: a command digit switches tabs even inside the entry, Alt+Shift arrows reorder, F1
// toggles help, and Escape closes help when it is shown. For a plain key with the entry closed, h
// or ? toggles help and an open quality menu takes every other plain key. Ctrl or GUI without Alt
// goes to the shortcut table. Escape drops a frozen selection, the entry takes the rest while
// open, leftover command combinations are dropped, and finally playback then layout keys are
// tried.
void handle_key(application *app, const SDL_KeyboardEvent *event)
{
    SDL_Keycode key = event->keysym.sym;
    Uint16 mod = event->keysym.mod;
    int command = command_modifier(mod);
    app->dirty = 1;

    int tab = tab_key_index(key);
    // AltGr is excluded so AltGr with a digit is not taken for a tab switch.
    if (tab >= 0 && command && !(mod & KMOD_MODE)) {
        // Inside the entry, the text event that may follow the digit is skipped.
        app->skip_text_input = app->entering;
        app->show_quality = 0;
        switch_tab(app, tab);
        return;
    }
    if (reorder_tab_key(app, key, mod))
        return;
    if (key == SDLK_F1 || (key == SDLK_ESCAPE && app->show_help)) {
        toggle_help(app);
        return;
    }
    if (!command && !app->entering) {
        // "?" is Shift with the slash key on most layouts, where no key has "?" as its code.
        if (key == SDLK_h || key == SDLK_QUESTION || (key == SDLK_SLASH && (mod & KMOD_SHIFT))) {
            toggle_help(app);
            return;
        }
        if (app->show_quality) {
            quality_menu_key(app, key, mod);
            return;
        }
    } else if (control_modifier(mod) && !(mod & KMOD_ALT) && modifier_key(app, key, mod)) {
        return;
    }
    // A non-null cells array marks a frozen selection, which lasts beyond the drag that made it.
    if (key == SDLK_ESCAPE && app->selection.cells && !app->entering) {
        back_to_live(app);
        return;
    }
    if (app->entering) {
        entry_key(app, key, control_modifier(mod));
        return;
    }
    // Alt combinations that no table handled are dropped rather than acting as plain keys.
    if (command)
        return;
    if (!playback_key(app, key))
        layout_or_chat_key(app, key, mod);
}

static void text_input(application *app, const SDL_TextInputEvent *event)
{
    // The key that opened the entry may bring its own character right behind it; any later
    // key press has already cleared the flag, so typing is never lost to the skip.
    if (app->skip_text_input) {
        app->skip_text_input = 0;
        return;
    }
    if (!app->entering)
        return;
    // The event buffer's size is the capacity, so text without a terminator inside it is refused.
    append_entry(app, event->text, (int)sizeof event->text);
    entry_filter_changed(app);
}

// The resize cursor shows over the divider or while it is dragged, but not during a selection. The
// text cursor shows over the chat text area, or throughout a selection, while the entry is closed.
// Missing custom cursors leave the default.
void pointer_cursor(application *app, SDL_Point point)
{
    SDL_Cursor *cursor = SDL_GetDefaultCursor();
    int cx = chat_x(app);
    if (app->dragging_divider || (!app->selecting && on_divider(app, point.x, point.y))) {
        if (app->resize_cursor)
            cursor = app->resize_cursor;
    } else if (!app->entering && app->chat_mode != chat_hidden &&
               (app->selecting || (point.x > cx + app->margin && point.x < cx + chat_w(app) - app->margin &&
                                   point.y >= app->header))) {
        if (app->text_cursor)
            cursor = app->text_cursor;
    }
    if (cursor && cursor != SDL_GetCursor())  // motion arrives often; the X server needs no repeats
        SDL_SetCursor(cursor);
}

static void start_drag_capture(application *app, const char *label)
{
    clear_selection(app);
    // The undo snapshot is taken at the press so the release can commit it if the drag changed
    // anything.
    capture_undo(app, &app->drag_undo, label);
    SDL_CaptureMouse(SDL_TRUE);
}

// Targets are tried in order: tab strip, open quality menu, entry suggestions, divider, then the
// open entry (which swallows clicks), the video area (close help or focus a tile), and the chat
// text area (start a selection).
void mouse_press(application *app, SDL_Point point)
{
    int tab = tab_at(app, point);
    if (tab >= 0) {
        start_drag_capture(app, "reorder tabs");
        app->dragging_tab = 1;
        app->drag_tab_index = tab;
        app->drag_tab_moved = 0;
    } else if (app->show_quality) {
        click_quality_row(app, point);
        return;
    } else if (click_entry_suggestion(app, point)) {
        return;
    } else if (on_divider(app, point.x, point.y)) {
        start_drag_capture(app, "resize panes");
        app->dragging_divider = 1;
        app->drag_divider_moved = 0;
        // Keeps the grab point on the divider: with the divider at 600 and a press at 603 the
        // offset is 3, so motion to 700 places the divider at 697.
        app->divider_offset = point.x - divider_x(app);
        app->divider_press_split = app->split;
    } else if (app->entering) {
        // the entry takes no clicks outside its suggestions
    } else if (point.y >= app->top_bar && !point_in_chat(app, point.x, point.y)) {
        if (app->show_help) {
            app->show_help = 0;
        } else if (app->live_count > 1) {
            int tile = tile_at(app, point);
            int slot = tile >= 0 ? app->live_tabs[tile] : -1;
            // A click on the tile that already has focus changes nothing.
            if (slot >= 0 && slot < slot_limit && slot != app->focused_slot)
                switch_tab(app, app->slots[slot].tab_index);
        }
    } else if (app->chat_mode != chat_hidden && point.x >= chat_x(app) + app->margin &&
               point.x < chat_x(app) + chat_w(app) - app->margin && point.y >= app->header &&
               point.y < app->height - app->margin) {
        begin_selection(app, point);
    }
    pointer_cursor(app, point);
    app->dirty = 1;
}

void mouse_motion(application *app, SDL_Point point)
{
    if (app->dragging_divider && app->width > 0) {
        int before = app->split;
        int position = point.x - app->divider_offset;
        // The ratio is measured from the right edge when chat is on the left. After layout, it is
        // read back from the split layout produced, so any limit layout applied stays in the
        // ratio.
        app->split_ratio = app->chat_left ? (double)(app->width - position) / app->width : (double)position / app->width;
        layout(app);
        app->split_ratio = (double)app->split / app->width;
        if (app->split != before)
            app->drag_divider_moved = 1;
    } else if (app->dragging_tab) {
        int over = tab_at(app, point);
        // Each time the pointer crosses another tab, the dragged tab moves there and its new index
        // is tracked; live video slots follow the new order.
        if (over >= 0 && over != app->drag_tab_index && tab_store_move(&app->tabs, app->drag_tab_index, over)) {
            app->drag_tab_index = over;
            app->drag_tab_moved = 1;
            if (app->live_count > 0)
                reorder_live_slots(app);
            app->dirty = 1;
        }
    } else if (app->selecting) {
        move_selection(app, point);
    }
    pointer_cursor(app, point);
}

// A divider drag that left the divider somewhere else than at the press.
static int divider_moved(const application *app)
{
    return app->dragging_divider && app->drag_divider_moved && app->split != app->divider_press_split;
}

void mouse_release(application *app, SDL_Point point)
{
    // A tab press without movement is a click and just switches to that tab. A moved tab commits
    // one undo step, is saved and is reported with a 1-based slot number.
    if (app->dragging_tab) {
        int moved = app->drag_tab_moved;
        app->dragging_tab = app->drag_tab_moved = 0;
        SDL_CaptureMouse(SDL_FALSE);
        if (moved) {
            commit_undo_if_changed(app, &app->drag_undo);
            save_tabs(app);
            update_window_title(app);
            char text[64];
            snprintf(text, sizeof text, "Moved tab to slot %d", app->drag_tab_index + 1);
            feedback(app, text);
        } else {
            switch_tab(app, app->drag_tab_index);
        }
        pointer_cursor(app, point);
        return;
    }
    // A divider drag commits its undo step only if the split ended somewhere other than where it
    // started.
    if (divider_moved(app))
        commit_undo(app, &app->drag_undo);
    if (app->selecting) {
        move_selection(app, point);
        // A click without movement drops the selection, and returns to live when the press was
        // made at live.
        if (!app->selection_moved) {
            if (app->selection_scroll == 0)
                app->scroll = 0;
            clear_selection(app);
        }
    }
    app->selecting = app->dragging_divider = app->drag_divider_moved = 0;
    SDL_CaptureMouse(SDL_FALSE);
    pointer_cursor(app, point);
}

void handle_mouse_button(application *app, const SDL_MouseButtonEvent *event)
{
    SDL_Point point = mouse_point(app, event->x, event->y);
    // Only a right press on a tab acts, toggling its pin; right releases and other buttons are
    // ignored.
    if (event->button == SDL_BUTTON_RIGHT) {
        if (event->type == SDL_MOUSEBUTTONDOWN) {
            int tab = tab_at(app, point);
            if (tab >= 0)
                toggle_pin_tab(app, tab);
        }
        return;
    }
    if (event->button != SDL_BUTTON_LEFT)
        return;
    if (event->type == SDL_MOUSEBUTTONDOWN)
        mouse_press(app, point);
    else
        mouse_release(app, point);
}

void mouse_wheel(application *app, const SDL_MouseWheelEvent *event)
{
    if (app->entering || app->dragging_divider)
        return;
    // Flipped devices are normalized, so a positive delta always scrolls back into history.
    int delta = event->direction == SDL_MOUSEWHEEL_FLIPPED ? -event->y : event->y;
    int mx = 0;
    SDL_GetMouseState(&mx, nullptr);
    int x = mouse_point(app, mx, 0).x;
    // Only the pointer's x decides the target here. Chat scrolls 3 rows per notch.
    if (app->selecting || point_in_chat(app, x, 0)) {
        clear_selection(app);
        scroll_chat(app, 3 * delta);
    } else if (video_slot *slot = focused_video(app); slot && slot->mpv) {
        char amount[16];
        // Otherwise the focused video's volume changes by 5 per notch, with delta clamped to ±20.
        // A delta of 2 sends "add volume 10".
        snprintf(amount, sizeof amount, "%d", SDL_clamp(delta, -20, 20) * 5);
        const char *args[] = {"add", "volume", amount, nullptr};
        mpv_command_async(slot->mpv, 0, args);
    }
    app->dirty = 1;
}

void handle_window_event(application *app, const SDL_WindowEvent *event)
{
    switch (event->event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:  // follows every resize, the user's included
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        layout(app);
        break;
    // With focus lost, a release may never arrive, so every gesture ends here. A selection that
    // was only clicked is dropped, but a dragged one is kept; moved tabs and a moved divider
    // commit their undo steps before capture and cursor are reset.
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (app->selecting && !app->selection_moved)
            clear_selection(app);
        if (app->dragging_tab && app->drag_tab_moved) {
            commit_undo_if_changed(app, &app->drag_undo);
            save_tabs(app);
        }
        if (divider_moved(app))
            commit_undo(app, &app->drag_undo);
        app->selecting = app->selection_moved = 0;
        cancel_drag(app);
        SDL_CaptureMouse(SDL_FALSE);
        SDL_SetCursor(SDL_GetDefaultCursor());
        break;
    case SDL_WINDOWEVENT_LEAVE:
        // While a gesture is in progress the captured pointer keeps its cursor outside the window.
        if (!app->selecting && !app->dragging_divider && !app->dragging_tab)
            SDL_SetCursor(SDL_GetDefaultCursor());
        break;
    default:
        break;
    }
    app->dirty = 1;
}

void input_event(application *app, const SDL_Event *event)
{
    // A zero wake_event means none is registered. A wake-up only asks for a redraw, and only while
    // the entry is open.
    if (app->wake_event && event->type == app->wake_event) {
        if (app->entering)
            app->dirty = 1;
        return;
    }
    switch (event->type) {
    case SDL_QUIT:
        app->running = 0;
        break;
    case SDL_WINDOWEVENT:
        handle_window_event(app, &event->window);
        break;
    case SDL_KEYDOWN:
        // A text event that follows a later key press is that key's own, never the opener's.
        app->skip_text_input = 0;
        handle_key(app, &event->key);
        break;
    case SDL_TEXTINPUT:
        text_input(app, &event->text);
        break;
    case SDL_MOUSEMOTION:
        // Motion coordinates are scaled like clicks, so hit tests share one coordinate space.
        mouse_motion(app, mouse_point(app, event->motion.x, event->motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        handle_mouse_button(app, &event->button);
        break;
    case SDL_MOUSEWHEEL:
        mouse_wheel(app, &event->wheel);
        break;
    default:
        break;
    }
}
