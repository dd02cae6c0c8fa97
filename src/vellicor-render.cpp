// Frame rendering: video tiles (libmpv straight into the window, or one framebuffer texture
// per stream), tile frames and labels, the chat pane, the tab bar, banners and the help box.
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#endif
#ifndef GL_COLOR_ATTACHMENT0
#define GL_COLOR_ATTACHMENT0 0x8CE0
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_READ_FRAMEBUFFER
#define GL_READ_FRAMEBUFFER 0x8CA8
#endif
#ifndef GL_DRAW_FRAMEBUFFER
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#endif

struct help_row {
    const char *key, *desc;
};

static const help_row help_rows[20] = {
    {"VIDEO", nullptr},
    {"Space", "Pause or resume"},
    {"Click tile", "Focus stream in grid"},
    {"Wheel / Up, Down", "Adjust volume"},
    {"M / F / R", "Mute / fullscreen / reconnect"},
    {"V / Shift+V", "Video quality menu / cycle"},
    {"Drag divider", "Resize video and chat panes"},
    {nullptr, nullptr},
    {"TABS & MULTI-STREAM", nullptr},
    {"T / W", "New tab / close tab"},
    {"1..9, 0 / Tab", "Switch tab (Shift+Tab: previous)"},
    {"Drag tab", "Reorder (or Alt+Shift+Left/Right)"},
    {"P / Right-click tab", "Pin up to 4 streams (Shift+P: unpin)"},
    {nullptr, nullptr},
    {"CHAT & GENERAL", nullptr},
    {"C / O / S", "Hide / overlay / left-right side"},
    {"Drag text + Y", "Select and copy chat text"},
    {"Wheel / PgUp, PgDn", "Scroll chat (End: live, Esc: clear)"},
    {"L / + -", "Change channel / chat font size"},
    {"U / Q / H, F1, Esc", "Undo / quit / toggle help"},
};

// Scissor rectangles are in OpenGL's bottom-up window coordinates.
static void scissor_to(const application *app, int x, int y, int w, int h)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, app->height - y - h, SDL_max(0, w), SDL_max(0, h));
}

// Pictures rendered into memory always reach the window through a texture.
int use_offscreen_video(const application *app)
{
    return app->software_video || app->live_count >= 2 || app->top_bar > 0 ||
           (app->chat_mode == chat_side && app->chat_left && app->split < app->width);
}

static void ensure_slot_fbo(application *app, video_slot *slot, SDL_Rect r)
{
    app->active_texture(GL_TEXTURE0);
    app->bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (!slot->fbo_tex)
        glGenTextures(1, &slot->fbo_tex);
    if (!slot->fbo)
        app->gen_framebuffers(1, &slot->fbo);
    glBindTexture(GL_TEXTURE_2D, slot->fbo_tex);
    // The texture is exactly the picture's size and drawn pixel for pixel, where nearest
    // sampling gives the same picture as linear at a fraction of the cost in software OpenGL.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Asked for in the window's own byte order, so that drivers can copy a tile into the window
    // as plain memory.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, r.w, r.h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    app->bind_framebuffer(GL_FRAMEBUFFER, slot->fbo);
    app->framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot->fbo_tex, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    slot->fbo_w = r.w;
    slot->fbo_h = r.h;
    slot->video_dirty = 1;
}

static video_slot *tile_slot(application *app, int i)
{
    int s = app->live_tabs[i];
    return s >= 0 && s < slot_limit ? &app->slots[s] : nullptr;
}

// A tile's texture holds only its picture, at the size libmpv fills whole: libmpv draws no bars
// of its own, and each frame has less to render, upload and copy.
static SDL_Rect picture_rect(const application *app, const video_slot *slot, int tile)
{
    return tile_picture_rect(tile_rect(app, tile, app->live_count), slot->picture_h, slot->picture_dw,
                             slot->picture_dh);
}

// A new picture into the slot's texture: rendered by libmpv into memory and uploaded, or
// rendered by libmpv's OpenGL renderer into the framebuffer (top row first when it will be
// copied, bottom row first when drawn as a texture).
static void update_picture(application *app, video_slot *slot, SDL_Rect r)
{
    if (!app->software_video) {
        if (app->blit_framebuffer)
            render_slot_upright(slot->render, (int)slot->fbo, r.w, r.h, GL_RGBA8);
        else
            render_slot_to_fbo(slot->render, (int)slot->fbo, r.w, r.h, GL_RGBA8);
        return;
    }
    int row_length = render_slot_pixels(slot, r.w, r.h);
    if (!row_length)
        return;
    app->active_texture(GL_TEXTURE0);
    app->bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, slot->fbo_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.w, r.h, GL_BGRA, GL_UNSIGNED_BYTE, slot->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The whole window black, in one pass.
static void clear_window(application *app)
{
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, app->width, app->height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

static void render_video(application *app)
{
    if (app->live_count == 0) {
        clear_window(app);
        return;
    }
    if (!use_offscreen_video(app)) {
        video_slot *slot = tile_slot(app, 0);
        if (slot && slot->render) {
            int w = app->chat_mode == chat_side ? app->split : app->width;
            render_slot_to_fbo(slot->render, 0, w, app->height, 0);
            slot->video_dirty = 0;
        }
        return;
    }
    for (int i = 0; i < app->live_count; i++) {
        video_slot *slot = tile_slot(app, i);
        if (!slot || !slot->render)
            continue;
        SDL_Rect r = picture_rect(app, slot, i);
        if (r.w > 0 && r.h > 0) {
            if (!slot->fbo || slot->fbo_w != r.w || slot->fbo_h != r.h)
                ensure_slot_fbo(app, slot, r);
            if (slot->video_dirty)
                update_picture(app, slot, r);
        }
        slot->video_dirty = 0;
    }
}

static void prepare_ui(application *app)
{
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    app->use_program(0);
    app->active_texture(GL_TEXTURE0);
    app->bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glViewport(0, 0, app->width, app->height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, app->width, app->height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

// Copies a tile's picture, held top row first, into the window, whose y runs upwards: the
// target's rows run from the picture's top edge down. A window the copy cannot reach (a
// multisampled one, say) turns copying off for good; pictures are then drawn as textures.
static void copy_picture(application *app, const video_slot *slot, SDL_Rect p)
{
    if (!app->blit_checked)
        while (glGetError() != GL_NO_ERROR) {
        }
    app->bind_framebuffer(GL_READ_FRAMEBUFFER, slot->fbo);
    app->bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    app->blit_framebuffer(0, 0, slot->fbo_w, slot->fbo_h, p.x, app->height - p.y, p.x + p.w, app->height - p.y - p.h,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (app->blit_checked)
        return;
    app->blit_checked = 1;
    if (glGetError() == GL_NO_ERROR)
        return;
    app->blit_framebuffer = nullptr;
    app->blit_failed_frame = 1;
    for (auto &s : app->slots)
        s.video_dirty = 1;
    app->dirty = 1;
}

// The picture's place in the tile: its framebuffer's size, centred.
static SDL_Rect placed_picture(const video_slot *slot, SDL_Rect r)
{
    return SDL_Rect{r.x + (r.w - slot->fbo_w) / 2, r.y + (r.h - slot->fbo_h) / 2, slot->fbo_w, slot->fbo_h};
}

// Whether the tile shows a picture: a texture that fits it (a tile too small for any picture
// keeps its last texture, which no longer does).
static int has_picture(const video_slot *slot, SDL_Rect r)
{
    return slot && slot->fbo_tex && slot->fbo_w <= r.w && slot->fbo_h <= r.h;
}

static void black(int x, int y, int w, int h)
{
    if (w > 0 && h > 0)
        rectangle(x, y, w, h, 0, 0, 0);
}

static void black_around(SDL_Rect r, SDL_Rect p)
{
    black(r.x, r.y, r.w, p.y - r.y);
    black(r.x, p.y + p.h, r.w, r.y + r.h - p.y - p.h);
    black(r.x, p.y, p.x - r.x, p.h);
    black(p.x + p.w, p.y, r.x + r.w - p.x - p.w, p.h);
}

// Pictures are opaque, so only what they leave of the video area is filled black: filling it
// all first would touch every pixel twice per frame. Copies go first: in software OpenGL a copy
// into a window that already has drawing pending forces that drawing out as a pass of its own.
static void blit_video_tiles(application *app, int fill_bars)
{
    glDisable(GL_BLEND);
    if (app->blit_framebuffer)
        for (int i = 0; i < app->live_count; i++) {
            video_slot *slot = tile_slot(app, i);
            SDL_Rect r = tile_rect(app, i, app->live_count);
            if (has_picture(slot, r))
                copy_picture(app, slot, placed_picture(slot, r));
        }
    for (int i = 0; i < app->live_count; i++) {
        video_slot *slot = tile_slot(app, i);
        SDL_Rect r = tile_rect(app, i, app->live_count);
        if (!has_picture(slot, r)) {
            if (fill_bars)
                black(r.x, r.y, r.w, r.h);
            continue;
        }
        SDL_Rect p = placed_picture(slot, r);
        if (fill_bars)
            black_around(r, p);
        if (app->blit_framebuffer)
            continue;
        if (app->blit_failed_frame && !app->software_video) {  // rendered for copying, the wrong way up for drawing
            black(p.x, p.y, p.w, p.h);
            continue;
        }
        glEnable(GL_TEXTURE_2D);
        glColor4ub(255, 255, 255, 255);
        glBindTexture(GL_TEXTURE_2D, slot->fbo_tex);
        textured_quad(p, !app->software_video);
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    app->blit_failed_frame = 0;
    glEnable(GL_BLEND);
}

static void draw_tile_overlays(application *app)
{
    for (int i = 0; i < app->live_count; i++) {
        video_slot *slot = tile_slot(app, i);
        if (!slot)
            continue;
        SDL_Rect r = tile_rect(app, i, app->live_count);
        int focused = slot == focused_video(app);
        if (focused) {
            outline_alpha(r.x, r.y, r.w, r.h, 235, 235, 235, 180);
            outline_alpha(r.x + 1, r.y + 1, r.w - 2, r.h - 2, 235, 235, 235, 85);
        } else {
            outline_alpha(r.x, r.y, r.w, r.h, 255, 255, 255, 22);
        }
        if (slot->tab_index < 0 || slot->tab_index >= tab_limit)
            continue;
        char text[48];
        snprintf(text, sizeof text, "%s%s", slot->channel, slot->paused ? " [paused]" : "");
        int pad = app->margin;
        int label_w = SDL_min(r.w - 2 * pad, pad + app->cell_width * (int)strlen(text));
        int label_h = pad / 2 + app->line_height;
        if (label_w <= app->cell_width || r.h <= pad + label_h)
            continue;
        int ly = r.y + r.h - label_h - pad;
        rectangle_alpha(r.x + pad, ly, label_w, label_h, 16, 16, 16, focused ? 190 : 135);
        scissor_to(app, r.x + pad, ly, label_w, label_h);
        int grey = focused ? 235 : 155;
        label(app, text, r.x + pad + pad / 2, ly + pad / 4, grey, grey, grey);
        glDisable(GL_SCISSOR_TEST);
    }
}

static void draw_top_tab(application *app, int i, int slot_w, int box_w, int box_h, int pad, int slot_cols, int ty)
{
    const stream_tab *tab = &app->tabs.tabs[i];
    int x = app->margin + i * slot_w;
    char text[32];
    snprintf(text, sizeof text, "%.*s", slot_cols, tab->channel[0] ? tab->channel : "+");
    app->tab_x0[i] = x;
    app->tab_x1[i] = x + box_w;
    app->tab_y0[i] = 0;
    app->tab_y1[i] = app->top_bar;
    int r, a, grey;
    if (app->dragging_tab && app->drag_tab_moved && app->drag_tab_index == i) {
        r = 96, a = 230, grey = 252;
    } else if (i == app->tabs.active) {
        r = 68, a = 210, grey = 244;
    } else {
        r = 26, a = 220, grey = 150;
    }
    rectangle_alpha(x, 3, box_w, box_h, r, r, r, a);
    if (tab->pinned)
        rectangle_alpha(x, 3, SDL_min(box_w, 2), box_h, 220, 220, 220, 220);
    label(app, text, x + pad / 2, ty, grey, grey, grey);
}

static void clear_tab_boxes(application *app)
{
    for (int i = 0; i < tab_limit; i++)
        app->tab_x0[i] = app->tab_x1[i] = app->tab_y0[i] = app->tab_y1[i] = 0;
}

static void draw_top_tabs(application *app)
{
    // Boxes of tabs not drawn in this frame must not be hit by clicks.
    clear_tab_boxes(app);
    int count = app->tabs.tab_count;
    if (app->top_bar <= 0 || count < 2)
        return;
    int gap = app->margin > 5 ? app->margin / 2 : 3;
    int avail = app->width - 2 * app->margin;
    glDisable(GL_SCISSOR_TEST);
    rectangle(0, 0, app->width, app->top_bar, 12, 12, 12);
    rectangle_alpha(0, app->top_bar - 1, app->width, 1, 255, 255, 255, 26);
    if (avail < count * app->cell_width)
        return;
    int slot_w = SDL_min(avail / count, (int)(175.0 * app->scale));
    int box_w = SDL_max(1, slot_w - gap);
    int box_h = SDL_max(7, app->top_bar) - 6;
    int pad = SDL_max(4, app->margin);
    int slot_cols = SDL_max(1, SDL_min(24, (box_w - pad) / app->cell_width));
    int ty = (app->top_bar - app->line_height) / 2;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, SDL_max(0, app->height - app->top_bar), app->width, SDL_min(app->top_bar, app->height));
    for (int i = 0; i < count; i++)
        draw_top_tab(app, i, slot_w, box_w, box_h, pad, slot_cols, ty);
    glDisable(GL_SCISSOR_TEST);
}

void draw_banner(application *app, const char *text, int row)
{
    int vx = video_x(app), vw = video_w(app);
    int length = (int)strnlen(text, 256);
    int w = SDL_min(length * app->cell_width + 2 * app->margin, vw - 2 * app->margin);
    int h = SDL_min(app->line_height + app->margin, video_h(app) - 2 * app->margin);
    int x = vx + app->margin, y = app->top_bar + app->margin + row * (h + app->margin / 2);
    if (w <= 0 || h <= 0 || y + h > app->top_bar + video_h(app))
        return;
    rectangle_alpha(x, y, w, h, 18, 18, 18, 212);
    outline_alpha(x, y, w, h, 255, 255, 255, 42);
    scissor_to(app, x, y, w, h);
    label(app, text, x + app->margin, y + app->margin / 2, 230, 230, 230);
    glDisable(GL_SCISSOR_TEST);
}

static void draw_help_rows(application *app, int x, int top, int width, int height)
{
    int pad = app->margin;
    int key_x = x + 2 * pad, desc_x = key_x + 22 * app->cell_width;
    int y = top + 2 * pad;
    for (const auto &row : help_rows) {
        if (!row.key) {
            y += app->line_height / 2;
            continue;
        }
        if (y + app->line_height > top + height - pad)
            break;
        if (!row.desc) {
            label(app, row.key, key_x, y, 175, 175, 175);
            rectangle_alpha(key_x, y + app->line_height - 2, SDL_max(0, width - 4 * pad), 1, 255, 255, 255, 32);
        } else {
            label(app, row.key, key_x, y, 242, 242, 242);
            label(app, row.desc, desc_x, y, 186, 186, 186);
        }
        y += app->line_height;
    }
}

static void draw_help(application *app)
{
    int pad = app->margin;
    int content_h = 0;
    for (const auto &row : help_rows)
        content_h += row.key ? app->line_height : app->line_height / 2;
    int width = SDL_min(app->width - 2 * pad, 2 * (2 * pad + 29 * app->cell_width));
    int height = SDL_min(video_h(app) - 2 * pad, content_h + 4 * pad);
    if (width <= 0 || height <= 0)
        return;
    int x, top;
    overlay_box_pos(app, width, height, &x, &top);
    rectangle_alpha(x, top, width, height, 16, 16, 16, 208);
    outline_alpha(x, top, width, height, 255, 255, 255, 48);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x + 2, SDL_max(-2, app->height - top - height) + 2, SDL_max(4, width) - 4, SDL_max(4, height) - 4);
    draw_help_rows(app, x, top, width, height);
    glDisable(GL_SCISSOR_TEST);
}

// Everything over the pictures: tile labels, chat, tabs, banners, the entry, menus and help.
static void draw_interface(application *app)
{
    if (app->live_count >= 2)
        draw_tile_overlays(app);
    draw_chat(app);
    draw_top_tabs(app);
    const video_slot *focused = focused_video(app);
    int banners = 0;
    if (app->feedback_until)
        draw_banner(app, app->feedback, banners++);
    else if (!focused || !focused->video_ready || app->entering)
        draw_banner(app, app->status, banners++);
    if (app->held_feedback_until)
        draw_banner(app, app->held_feedback, banners);
    draw_channel_entry(app);
    draw_quality_menu(app);
    if (app->show_help)
        draw_help(app);
}

// While the first picture is awaited (a moment at start) a frame shows the pictures alone on a
// window cleared black in one pass: in software OpenGL every other kind of drawing first
// compiles its shaders on this thread, tens of milliseconds that would hold the picture back.
// The frame after the picture draws everything.
void render(application *app)
{
    if (app->width < 1 || app->height < 1)
        return;
    int pictures_only = app->interface_held_until != 0;
    if (pictures_only)
        clear_window(app);
    render_video(app);
    prepare_ui(app);
    if (!pictures_only)
        draw_chat_pane(app);
    if (use_offscreen_video(app) && app->live_count > 0)
        blit_video_tiles(app, !pictures_only);
    if (!pictures_only)
        draw_interface(app);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    SDL_GL_SwapWindow(app->window);
    for (int i = 0; i < app->live_count; i++) {
        video_slot *slot = tile_slot(app, i);
        if (slot && slot->render)
            mpv_render_context_report_swap(slot->render);
    }
    app->dirty = 0;
}
