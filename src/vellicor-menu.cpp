// The quality menu: "Best (auto)" and the focused stream's variants from the resolve cache (or
// seven presets when none are known), drawn as a box over the video; keys, digits and clicks
// apply a row through set_video_quality. Rows that did not fit the last drawing cannot be chosen.
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

// The rows offered when the focused stream has no known variant list. Each entry is both the label
// and the value later handed to set_video_quality.
static const char *const presets[quality_preset_count] = {"1080p60", "720p60", "720p", "480p", "360p", "160p", "audio"};

// An empty quality string counts as "best", so the "Best (auto)" row shows as active while no
// quality has been chosen.
static const char *preference(const application *app) { return app->quality[0] ? app->quality : "best"; }

// The variant list of the focused stream's channel, when it plays one and the cache knows it.
static const hls_variant_list *focused_variants(application *app)
{
    const video_slot *slot = focused_video(app);
    // Yields no list for a missing, inactive or demo slot, or one without a channel, so such
    // streams fall back to the presets.
    if (!slot || !slot->active || slot->demo || !slot->channel[0])
        return nullptr;
    return cache_find_variants(app, slot->platform, slot->channel);
}

void add_quality_row(application *app, quality_row *rows, int idx, const char *val, const char *text,
                     const char *right, const char *pref)
{
    // apply_row later reads this stored value, so the value stays tied to its row even after the
    // row labels are rebuilt.
    snprintf(app->quality_row_value[idx], sizeof app->quality_row_value[idx], "%s", val);
    quality_row *row = &rows[idx];
    // Only the first nine rows get a number, matching the footer's "1..9". Later rows get three
    // spaces, the width of "1. ", so their text lines up with the numbered rows.
    if (idx < 9)
        snprintf(row->label, sizeof row->label, "%d. %s", idx + 1, text);
    else
        snprintf(row->label, sizeof row->label, "   %s", text);
    snprintf(row->right, sizeof row->right, "%s", right ? right : "");
    // The comparison is exact and case-sensitive: a row is active only when its value is spelled
    // just as the preference is.
    row->active = !strcmp(pref, val);
}

void format_bandwidth(int bandwidth, char *out, size_t cap)
{
    // Examples: 2500000 gives "2.5 Mbps", 800000 gives "800 kbps", and 999 gives an empty string.
    if (bandwidth >= 1000000)
        snprintf(out, cap, "%.1f Mbps", bandwidth / 1000000.0);
    else if (bandwidth >= 1000)
        snprintf(out, cap, "%d kbps", bandwidth / 1000);
    else if (cap > 0)
        out[0] = 0;
}

int populate_quality_rows(application *app, quality_row *rows)
{
    const video_slot *focused = focused_video(app);
    const char *pref = preference(app);
    // The Best row shows the quality actually playing, but only while "best" is the preference.
    const char *auto_right =
        focused && !strcmp(pref, "best") && focused->active_quality[0] ? focused->active_quality : nullptr;
    const hls_variant_list *list = focused_variants(app);
    add_quality_row(app, rows, 0, "best", "Best (auto)", auto_right, pref);
    int count = 1;
    if (list && list->count > 0) {
        // count starts at 1 for the Best row, so at most quality_row_limit - 1 variants are
        // listed.
        for (int i = 0; i < list->count && count < quality_row_limit; i++, count++) {
            char bandwidth[32];
            format_bandwidth(list->items[i].bandwidth, bandwidth, sizeof bandwidth);
            add_quality_row(app, rows, count, list->items[i].label, list->items[i].label, bandwidth, pref);
        }
    } else {
        for (const char *preset : presets)
            add_quality_row(app, rows, count++, preset, preset, nullptr, pref);
    }
    // A pick left over from a longer list goes back to Best. For example, pick 5 with only 3 rows
    // becomes 0.
    if (app->quality_pick >= count || app->quality_pick < 0)
        app->quality_pick = 0;
    return count;
}

void place_quality_menu(application *app, quality_box *box)
{
    // A zero width marks the menu as closed, and draw_quality_menu then gives back its texture.
    box->x = box->top = box->width = box->height = box->count = 0;
    if (!app->show_quality)
        return;
    app->quality_row_count = 0;
    int count = populate_quality_rows(app, box->rows);
    int pad = app->margin, lh = app->line_height;
    // Example: with pad 8 and a cell width of 10, the width is 2*(16+190) = 412 pixels, capped by
    // the window width less both margins.
    int width = SDL_min(app->width - 2 * app->margin, 2 * (2 * pad + 19 * app->cell_width));
    // The height allows one line for the title and two for the gap and footer. For example, 8 rows
    // with lh 20 and pad 8 give 11*20+16 = 236.
    int height = SDL_min(video_h(app) - 2 * app->margin, (count + 3) * lh + 2 * pad);
    if (width <= 0 || height <= 0)
        return;
    overlay_box_pos(app, width, height, &box->x, &box->top);
    box->width = width, box->height = height, box->count = count;
    for (int i = 0; i < count; i++) {
        int ly = box->top + pad + (i + 1) * lh + lh / 2;
        // Rows whose rectangle would pass the bottom padding get no rectangle. quality_row_count
        // can then be smaller than count, and the unplaced rows are neither drawn nor chosen.
        // Example: with height 200, lh 20, pad 8 and top 0, rows 0 to 6 fit.
        if (ly + lh > box->top + height - pad)
            break;
        app->quality_row_rect[app->quality_row_count++] = make_rect(box->x, ly, width, lh);
    }
}

static void grey_label(application *app, const char *text, int x, int y, int grey)
{
    label(app, text, x, y, grey, grey, grey);
}

static void draw_quality_rows(application *app, const quality_box *box)
{
    int pad = app->margin;
    for (int i = 0; i < app->quality_row_count; i++) {
        const quality_row *row = &box->rows[i];
        int ly = app->quality_row_rect[i].y, picked = i == app->quality_pick;
        if (picked)
            rectangle_alpha(box->x + pad, ly - 1, box->width - 2 * pad, app->line_height, 68, 68, 68, 180);
        grey_label(app, row->label, box->x + 2 * pad, ly, picked || row->active ? 248 : 184);
        // An active row with no right-hand text shows "active" instead.
        const char *right = row->active && !row->right[0] ? "active" : row->right;
        if (right[0]) {
            int end = box->x + box->width - 2 * pad;
            // The right text ends at the inner padding, and its width is counted in fixed cells of
            // cell_width per byte.
            grey_label(app, right, end - (int)strlen(right) * app->cell_width, ly, row->active ? 225 : 132);
        }
    }
}

static void paint_quality_menu(application *app, const void *data)
{
    // data is the quality_box that draw_quality_menu passes through draw_overlay.
    const quality_box &box = *(const quality_box *)data;
    int pad = app->margin, lh = app->line_height, x = box.x, top = box.top, width = box.width, height = box.height;
    rectangle_alpha(x, top, width, height, 16, 16, 16, 220);
    outline_alpha(x, top, width, height, 255, 255, 255, 48);
    // The clip sits two pixels inside the outline. SDL_max keeps the clipped size from going
    // negative.
    overlay_scissor(app, x + 2, top + 2, SDL_max(4, width) - 4, SDL_max(4, height) - 4);
    grey_label(app, "VIDEO QUALITY", x + 2 * pad, top + pad, 175);
    rectangle_alpha(x + 2 * pad, top + pad + lh - 2, SDL_max(0, width - 4 * pad), 1, 255, 255, 255, 32);
    draw_quality_rows(app, &box);
    grey_label(app, "Enter/1..9: select  Shift+V: cycle", x + 2 * pad, top + height - lh - (2 * pad) / 4, 132);
}

// Everything the painted menu depends on.
static Uint64 menu_key(const application *app, const quality_box &box)
{
    const int numbers[] = {box.x, box.top, box.width, box.height, box.count, app->quality_row_count,
                           app->quality_pick, app->margin, app->line_height, app->cell_width, app->ascent,
                           app->pixel_font};
    // Any change in these numbers, or in a placed row's text or active flag, gives a new key, so
    // draw_overlay repaints the texture. An unchanged key reuses the painted texture.
    Uint64 key = overlay_key(14695981039346656037ull, numbers, sizeof numbers);
    for (int i = 0; i < app->quality_row_count; i++) {
        const quality_row &row = box.rows[i];
        key = overlay_key(overlay_key_text(overlay_key_text(key, row.label), row.right), &row.active, sizeof row.active);
    }
    return key;
}

// Called on every frame: a closed menu gives its texture back.
void draw_quality_menu(application *app)
{
    quality_box box;
    // Placing the menu on every frame keeps the row rectangles in step with resizes and with
    // changes to the list.
    place_quality_menu(app, &box);
    if (box.width <= 0) {
        release_overlay(app, &app->quality_overlay);
        return;
    }
    draw_overlay(app, &app->quality_overlay, make_rect(box.x, box.top, box.width, box.height), menu_key(app, box),
                 paint_quality_menu, &box);
}

// The rows are placed at once, so that keys pressed before the next frame choose among the
// rows this opening shows rather than those of an earlier one.
void open_quality_menu(application *app)
{
    app->show_help = 0;
    app->show_quality = !app->show_quality;
    app->dirty = 1;
    if (!app->show_quality)
        return;
    app->quality_pick = 0;
    const char *pref = preference(app);
    // The pick opens on the preferred variant. For example, a preference equal to the third
    // variant's label (i = 2) gives pick 3, since row 0 is Best. Presets are not searched, so with
    // presets the pick stays 0.
    const hls_variant_list *list = strcmp(pref, "best") != 0 ? focused_variants(app) : nullptr;
    for (int i = 0; list && i < list->count; i++)
        if (!strcmp(list->items[i].label, pref)) {
            app->quality_pick = 1 + i;
            break;
        }
    quality_box box;
    place_quality_menu(app, &box);
}

static void apply_row(application *app, int row)
{
    // Any index outside the placed rows is ignored, including negative ones.
    if (row >= 0 && row < app->quality_row_count)
        set_video_quality(app, app->quality_row_value[row]);
}

void quality_menu_key(application *app, SDL_Keycode key, Uint16 mod)
{
    int count = app->quality_row_count;
    switch (key) {
    case SDLK_ESCAPE:
        app->show_quality = 0;
        break;
    case SDLK_v:
        // Shift+V cycles the quality and leaves the menu open, while a plain V closes it.
        if (mod & KMOD_SHIFT)
            cycle_video_quality(app);
        else
            app->show_quality = 0;
        break;
    case SDLK_DOWN:
        if (count > 0)
            app->quality_pick = (app->quality_pick + 1) % count;
        break;
    case SDLK_UP:
        if (count > 0)
            app->quality_pick = (app->quality_pick - 1 + count) % count;
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        if (app->quality_pick >= 0 && app->quality_pick < count)
            apply_row(app, app->quality_pick);
        else
            app->show_quality = 0;
        break;
    default:
        // Every other key goes through tab_key_index and then apply_row, which drops indexes
        // outside the placed rows.
        apply_row(app, tab_key_index(key));
        break;
    }
    app->dirty = 1;
}

int click_quality_row(application *app, SDL_Point point)
{
    // While the menu is open every click is taken, and a click on no placed row, such as one on
    // the title, closes the menu.
    if (!app->show_quality)
        return 0;
    for (int i = 0; i < app->quality_row_count; i++)
        if (SDL_PointInRect(&point, &app->quality_row_rect[i])) {
            apply_row(app, i);
            return 1;
        }
    app->show_quality = 0;
    app->dirty = 1;
    return 1;
}
