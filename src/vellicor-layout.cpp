// Layout: every pixel measure of the window, derived from its size, the pixel density, the
// chat font size, the divider position and the number of tabs.
#include <math.h>

#include "vellicor.h"

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void layout(application *app)
{
    if (!app->window) {
        // Without a window (tests of the actions) the size set last stays.
        if (app->scale_x > 0 && app->scale_y > 0)
            layout_for_size(app, (int)(app->width / app->scale_x), (int)(app->height / app->scale_y), app->width,
                            app->height);
        return;
    }
    int lw = 0, lh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(app->window, &lw, &lh);
    SDL_GL_GetDrawableSize(app->window, &dw, &dh);
    layout_for_size(app, lw, lh, dw, dh);
}

void layout_for_size(application *app, int logical_w, int logical_h, int drawable_w, int drawable_h)
{
    app->width = drawable_w;
    app->height = drawable_h;
    if (logical_w < 1 || logical_h < 1 || drawable_w < 1 || drawable_h < 1)
        return;  // minimised
    app->scale_x = (double)app->width / logical_w;
    app->scale_y = (double)app->height / logical_h;
    app->scale = app->scale_y < 0.5 ? 0.5 : app->scale_y > 4.0 ? 4.0 : app->scale_y;
    // A selection's cells and the pointer's cell grid are about to change; this also ends a
    // selection drag's mouse capture and flags the frame dirty.
    clear_selection(app);

    int minimum_video = SDL_min(app->width / 2, (int)(240.0 * app->scale));
    int b = (int)(app->width * app->split_ratio);
    if (b < minimum_video) {
        app->split = minimum_video;
    } else {
        int minimum_chat = SDL_min(app->width / 2, (int)(200.0 * app->scale));
        app->split = SDL_min(b, app->width - minimum_chat);
    }

    int pixels = clamp_int((int)(app->font_size * app->scale + 0.5), 8, 128);
    app->margin = SDL_max(4, (int)(8.0 * app->scale + 0.5));
    if (pixels != app->pixel_font)
        size_chat_font(app, pixels);
    app->header = SDL_max((int)((double)header_height * app->scale), app->margin + app->line_height);
    app->header = SDL_min(app->header, app->height / 4);
    app->top_bar = app->tabs.tab_count >= 2 ? app->header : 0;
    size_chat_terminal(app);
    for (auto &slot : app->slots)
        slot.video_dirty = 1;
    app->dirty = 1;
}

// Picks the emoji face's fixed strike whose height is nearest to pixels (bitmap colour fonts
// have no scalable outlines).
static int size_emoji_font(FT_Face face, int pixels)
{
    if (face->num_fixed_sizes <= 0)
        return 0;
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; i++)
        if (abs(face->available_sizes[i].height - pixels) < abs(face->available_sizes[best].height - pixels))
            best = i;
    return FT_Select_Size(face, best) == 0;
}

void size_chat_font(application *app, int pixels)
{
    clear_glyphs(app);
    if (FT_Set_Pixel_Sizes(app->face, 0, (FT_UInt)pixels) != 0)
        fatal("Could not set font size");
    app->emoji_ready = 0;
    if (app->emoji_face)
        app->emoji_ready = FT_Set_Pixel_Sizes(app->emoji_face, 0, (FT_UInt)pixels) == 0 ||
                           size_emoji_font(app->emoji_face, pixels);
    app->pixel_font = pixels;
    FT_UInt m = FT_Get_Char_Index(app->face, 'M');
    if (FT_Load_Glyph(app->face, m, FT_LOAD_DEFAULT) != 0)
        fatal("Font has no usable monospace metrics");
    app->cell_width = (int)((app->face->glyph->advance.x + 63) >> 6);
    app->line_height = (int)((app->face->size->metrics.height + 63) >> 6);
    app->ascent = (int)((app->face->size->metrics.ascender + 63) >> 6);
    if (app->line_height < 1 || app->cell_width < 1)
        fatal("Invalid font metrics");
}

void size_chat_terminal(application *app)
{
    int cols = clamp_int((app->width - app->split - 2 * app->margin) / app->cell_width, 4, 512);
    int rows = clamp_int((app->height - app->header - app->margin) / app->line_height, 2, 256);
    if (rows == app->rows && cols == app->cols)
        return;
    app->rows = rows;
    app->cols = cols;
    chat_screen_resize(app->screen, rows, cols);
    app->scroll = SDL_min(app->scroll, chat_screen_max_scroll(app->screen));
}

int chat_x(const application *app) { return app->chat_left ? 0 : app->split; }
int chat_w(const application *app) { return app->width - app->split; }
int divider_x(const application *app) { return app->chat_left ? chat_w(app) : app->split; }

int on_divider(const application *app, int x, int y)
{
    if (app->chat_mode == chat_hidden || y < app->top_bar)
        return 0;
    return abs(x - divider_x(app)) <= (int)(6.0 * app->scale);
}

int point_in_chat(const application *app, int x, int)
{
    return app->chat_mode != chat_hidden && x >= chat_x(app) && x < chat_x(app) + chat_w(app);
}

int video_x(const application *app) { return app->chat_mode == chat_side && app->chat_left ? chat_w(app) : 0; }
int video_y(const application *app) { return app->top_bar; }
int video_w(const application *app) { return app->chat_mode == chat_side ? app->split : app->width; }
int video_h(const application *app) { return SDL_max(1, app->height - app->top_bar); }

SDL_Rect make_rect(int x, int y, int w, int h) { return SDL_Rect{x, y, w, h}; }

SDL_Rect tile_rect(const application *app, int index, int count)
{
    int vx = video_x(app), vy = video_y(app), vw = video_w(app), vh = video_h(app);
    int lw = vw / 2, th = vh / 2;
    if (count <= 1)
        return make_rect(vx, vy, vw, vh);
    if (count == 2) {
        if (vh > vw)
            return index == 0 ? make_rect(vx, vy, vw, th) : make_rect(vx, vy + th, vw, vh - th);
        return index == 0 ? make_rect(vx, vy, lw, vh) : make_rect(vx + lw, vy, vw - lw, vh);
    }
    switch (index) {
    case 0:
        return make_rect(vx, vy, lw, th);
    case 1:
        return make_rect(vx + lw, vy, vw - lw, th);
    case 2:
        return count == 3 ? make_rect(vx, vy + th, vw, vh - th) : make_rect(vx, vy + th, lw, vh - th);
    default:
        return make_rect(vx + lw, vy + th, vw - lw, vh - th);
    }
}

// libmpv's own fit of a picture into a target of w x h: the display size scaled to the target's
// width, or to its height when that is too tall or the picture would shrink below its source
// height and the other fit is narrow enough; computed in single precision as libmpv does.
static void libmpv_fit(int w, int h, int source_h, int display_w, int display_h, int *out_w, int *out_h)
{
    int fit_w = w;
    int fit_h = (int)((float)w / display_w * display_h);
    if (fit_h > h || fit_h < source_h) {
        int other_w = (int)((float)h / display_h * display_w);
        if (other_w <= w) {
            fit_h = h;
            fit_w = other_w;
        }
    }
    *out_w = fit_w;
    *out_h = fit_h;
}

SDL_Rect tile_picture_rect(SDL_Rect tile, int source_h, int display_w, int display_h)
{
    if (display_w <= 0 || display_h <= 0 || source_h <= 0 || tile.w <= 0 || tile.h <= 0)
        return tile;
    // libmpv fills the whole target only when its fit of the target is the target itself; a
    // target of the picture's fitted size can still fit a pixel smaller, so fit again until the
    // size holds.
    int w = tile.w, h = tile.h;
    for (int round = 0; round < 8; round++) {
        int fit_w, fit_h;
        libmpv_fit(w, h, source_h, display_w, display_h, &fit_w, &fit_h);
        if (fit_w == w && fit_h == h)
            return make_rect(tile.x + (tile.w - w) / 2, tile.y + (tile.h - h) / 2, w, h);
        if (fit_w <= 0 || fit_h <= 0 || fit_w > w || fit_h > h)
            break;
        w = fit_w, h = fit_h;
    }
    return tile;
}

int tile_at(const application *app, SDL_Point point)
{
    for (int i = 0; i < app->live_count; i++) {
        SDL_Rect r = tile_rect(app, i, app->live_count);
        if (point.x >= r.x && point.x < r.x + r.w && point.y >= r.y && point.y < r.y + r.h)
            return i;
    }
    return -1;
}

void overlay_box_pos(const application *app, int w, int h, int *x, int *top)
{
    int left = 0, region_w = app->width;
    if (app->chat_mode != chat_hidden) {
        left = app->chat_left ? chat_w(app) : 0;
        region_w = app->split;
    }
    int pad = app->margin;
    int cx = region_w >= w + 2 * pad ? left + (region_w - w) / 2 : (app->width - w) / 2;
    *x = cx < pad ? pad : SDL_min(cx, SDL_max(pad, app->width - pad - w));
    int cy = (video_h(app) - h) / 2;
    *top = cy < pad ? app->top_bar + pad : SDL_min(app->top_bar + cy, SDL_max(app->top_bar + pad, app->height - pad - h));
}
