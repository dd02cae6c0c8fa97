// The chat in the viewer: the chat worker as a child process on a pipe, its output moved into
// the chat screen on every pass of the main loop, the grey notices, and the drawing of the chat
// pane (side pane cached in a texture, overlay drawn over the video, nothing when hidden).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "vellicor.h"

namespace {

enum {
    chat_read_limit = 16,     // reads per main-loop pass
    chat_read_size = 8192,    // bytes per read
    exit_notice_size = 100,
    heading_size = 180,
    chat_frame_ms = 100,       // shortest time between two showings of the child's output
    chat_frame_wait_ms = 250,  // longest wait for a stream's frame to show it
};

// Where chat work goes when VELLICOR_CHAT_TIMING is set (to the seconds of start-up to leave
// out): a measuring aid for benchmarks and troubleshooting, read once, so the normal path costs
// one test of a flag. The figures go to standard error when the chat child is closed at exit.
struct chat_timing {
    int enabled = -1;  // -1 until the environment has been read
    long long measure_from_us = 0;
    long long pass_us = 0;      // chat work of the current main-loop pass so far
    long long worst_pass_us = 0;
    long long worst_drain_us = 0;
    long long worst_draw_us = 0;
    long long drawn_us = 0;   // time of the frames that drew the cells
    long long reused_us = 0;  // time of the frames that reused the side pane
    long long passes = 0;
    long long drawn = 0;   // frames that drew the cells
    long long reused = 0;  // side-pane frames that reused the cached copy
    long long bytes = 0;
    long long slow_passes = 0;  // passes whose chat work took more than 8 ms
};

chat_timing timing;

long long now_us()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return (long long)std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

int timing_on()
{
    if (timing.enabled < 0) {
        long seconds = 0;
        timing.enabled = parse_int_setting(getenv("VELLICOR_CHAT_TIMING"), 0, 86400, &seconds);
        if (timing.enabled)
            timing.measure_from_us = now_us() + seconds * 1000000LL;
    }
    return timing.enabled;
}

// One frame's pane: drawn anew (1) or reused (0), since `started`.
void count_frame(long long started, int drawn)
{
    (drawn ? timing.drawn : timing.reused)++;
    if (timing.enabled <= 0)
        return;
    long long spent = now_us() - started;
    timing.pass_us += spent;
    timing.worst_draw_us = SDL_max(timing.worst_draw_us, spent);
    (drawn ? timing.drawn_us : timing.reused_us) += spent;
}

void count_pass()
{
    long long spent = timing.pass_us;
    timing.pass_us = 0;
    if (now_us() < timing.measure_from_us) {
        timing.worst_drain_us = timing.worst_draw_us = 0;
        timing.drawn = timing.reused = timing.bytes = timing.drawn_us = timing.reused_us = 0;
        return;
    }
    timing.worst_pass_us = SDL_max(timing.worst_pass_us, spent);
    timing.slow_passes += spent > 8000;
    timing.passes++;
}

// Left edge of the framebuffer being drawn, in window pixels: the side pane is drawn into a
// texture of its own whose left column is the pane's.
int target_left = 0;

// Scissor rectangles are in OpenGL's bottom-up window coordinates.
void scissor_to(const application *app, int x, int y, int w, int h)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x - target_left, app->height - y - h, SDL_max(0, w), SDL_max(0, h));
}

int is_placeholder(uint32_t code) { return code - chat_image_base < (uint32_t)chat_image_count; }

int is_black(chat_color c) { return !c.red && !c.green && !c.blue; }

}  // namespace

static void feed_screen(application *app, const char *data, int size)
{
    int grew = chat_screen_feed(app->screen, data, size);
    // Scrolled back, or holding a selection: the rows on screen stay where they are. At the
    // live bottom the pane follows the new output.
    if (grew > 0 && (app->scroll > 0 || app->selection.cells))
        app->scroll = SDL_min(app->scroll + grew, chat_screen_max_scroll(app->screen));
}

void terminal_feed(application *app, const char *data, int size)
{
    feed_screen(app, data, size);
    app->dirty = 1;
}

// Whether a stream's pictures are coming: each brings a frame.
static int video_playing(const application *app)
{
    for (int i = 0; i < app->live_count; i++) {
        int s = app->live_tabs[i];
        if (s >= 0 && s < slot_limit && app->slots[s].render && app->slots[s].video_ready && !app->slots[s].paused)
            return 1;
    }
    return 0;
}

// Chat output not shown yet that is due to be: the pane shows the child's output at most every
// chat_frame_ms. A busy chat would otherwise have the whole pane drawn anew for every display
// refresh, where a few times a second shows the same text.
static int chat_output_due(const application *app)
{
    return app->chat_unseen && SDL_GetTicks64() - app->chat_drawn_at >= chat_frame_ms;
}

// While a stream plays, due chat output goes out with its next picture's frame; a frame of its
// own is asked for only when no picture comes. A hidden pane asks for none.
static void show_chat_output(application *app)
{
    if (!app->chat_unseen)
        return;
    if (app->chat_mode == chat_hidden)
        app->chat_unseen = 0;
    else if (chat_output_due(app) &&
             (!video_playing(app) || SDL_GetTicks64() - app->chat_drawn_at >= chat_frame_wait_ms))
        app->dirty = 1;
}

void notice(application *app, const char *message)
{
    // Notices carry outside text (engine errors, player errors): no control byte of it may
    // reach the terminal parser, exactly as the chat worker treats chat text.
    char text[512];
    copy_display_text(text, sizeof text, message);
    static const char start[] = "\r\n\033[38;5;248m";
    static const char end[] = "\033[0m\r\n";
    terminal_feed(app, start, (int)sizeof start - 1);
    terminal_feed(app, text, (int)strlen(text));
    terminal_feed(app, end, (int)sizeof end - 1);
}

void start_chat(application *app)
{
    if (!app->emoji_face)
        notice(app, "No emoji font found. Install one or use --emoji-font FILE.");
    if (!app->image_directory)
        notice(app, "Cannot create image cache; emotes will remain text.");
    notice(app, app->demo ? "Starting demo chat..." : "Connecting to chat...");
    const char *argv[] = {app->executable,
                          app->demo ? "--demo-chat-worker" : "--chat-worker",
                          "--assets",
                          app->image_directory ? app->image_directory : "",
                          "--text",
                          app->platform ? app->platform : "",
                          app->channel,
                          nullptr};
    if (app->demo && app->image_directory)
        prepare_demo_image(app->image_directory);
    if (terminal_start(&app->chat, argv, 0, 0) != 0) {
        notice(app, "Could not create chat PTY / ConPTY.");
        return;
    }
    app->chat_active = 1;
    app->chat_notice = 0;
    copy_text(app->chat_platform, sizeof app->chat_platform, app->platform ? app->platform : "");
    copy_text(app->chat_channel, sizeof app->chat_channel, app->channel);
    app->chat_demo = app->demo;
}

void stop_chat(application *app)
{
    if (app->hooks && app->hooks->stop_chat) {
        app->hooks->stop_chat(app);
        return;
    }
    terminal_close(&app->chat);
    app->chat_platform[0] = app->chat_channel[0] = 0;
    app->chat_active = app->chat_notice = app->chat_demo = 0;
    clear_selection(app);
    chat_screen_reset(app->screen);
    app->scroll = 0;
    app->dirty = 1;
    // Emote slots are numbered afresh by the next child, into a new folder: no image of this
    // chat may be drawn for the next one.
    clear_glyphs(app);
    chat_images_remove(app->image_directory);
    app->image_directory = chat_images_create();
}

void restart_chat(application *app)
{
    if (app->hooks && app->hooks->restart_chat) {
        app->hooks->restart_chat(app);
        return;
    }
    stop_chat(app);
    start_chat(app);
}

// One pass of reading; the measuring wrapper is drain_chat.
static void read_chat(application *app)
{
    if (!app->chat_active)
        return;
    int status = 0;
    // A child reaped before the reads has written all it ever will into the pipe.
    int ended_before = terminal_exited(&app->chat, &status);
    char buffer[chat_read_size];
    int last = 0;
    for (int i = 0; i < chat_read_limit; i++) {
        last = terminal_read(&app->chat, buffer, (int)sizeof buffer);
        if (last <= 0)
            break;
        feed_screen(app, buffer, last);
        app->chat_unseen = 1;
        if (timing.enabled > 0)
            timing.bytes += last;
    }
    // The exit notice comes after the child's last line: only once the pipe is at its end, or
    // once the reads emptied a pipe whose writer had already ended. With the read limit
    // reached, what waits is read in the next pass first.
    if (last > 0 || !(ended_before || (last < 0 && terminal_exited(&app->chat, &status))))
        return;
    if (!app->chat_notice) {
        char text[exit_notice_size];
        snprintf(text, sizeof text, "Chat exited (%d). Press R to reconnect.", status);
        notice(app, text);
        app->chat_notice = 1;
    }
    if (last < 0) {
        terminal_close(&app->chat);
        app->chat_active = 0;
    }
}

void drain_chat(application *app)
{
    if (!timing_on()) {
        read_chat(app);
        show_chat_output(app);
        return;
    }
    count_pass();
    long long started = now_us();
    read_chat(app);
    show_chat_output(app);
    long long spent = now_us() - started;
    timing.pass_us += spent;
    if (spent > timing.worst_drain_us)
        timing.worst_drain_us = spent;
}

void close_chat(application *app)
{
    terminal_close(&app->chat);
    app->chat_active = 0;
    if (timing.enabled > 0) {
        count_pass();
        fprintf(stderr,
                "vellicor: chat timing: passes %lld, worst pass %.3f ms, passes over 8 ms %lld, worst drain %.3f ms, "
                "worst draw %.3f ms, drawn %lld (mean %.3f ms), reused %lld (mean %.3f ms), bytes %lld\n",
                timing.passes, timing.worst_pass_us / 1000.0, timing.slow_passes, timing.worst_drain_us / 1000.0,
                timing.worst_draw_us / 1000.0, timing.drawn, timing.drawn_us / 1000.0 / (double)SDL_max(1LL, timing.drawn),
                timing.reused, timing.reused_us / 1000.0 / (double)SDL_max(1LL, timing.reused), timing.bytes);
    }
}

// Pane drawing.

int chat_cell_at(application *app, int row, int col, chat_cell *out)
{
    const chat_selection *s = &app->selection;
    if (s->cells) {
        if (row < 0 || row >= s->rows || col < 0 || col >= s->cols)
            return 0;
        *out = s->cells[row * s->cols + col];
    } else if (!chat_screen_get_cell(app->screen, app->scroll, row, col, out)) {
        return 0;
    }
    if (out->chars[0] == 0xFFFFFFFFu)  // drawn with the wide character to its left
        return 0;
    if (out->reverse) {
        chat_color fg = out->fg;
        out->fg = out->bg;
        out->bg = fg;
    }
    // A press alone shows no highlight; a drag, or a finished selection, does.
    if ((app->selection_moved || !app->selecting) && chat_selection_contains(s, row, col)) {
        out->fg = chat_color{245, 245, 245};
        out->bg = chat_color{68, 68, 68};
    }
    return 1;
}

int chat_glyph_cells(const application *app, uint32_t code, const chat_cell *cell, int col)
{
    int cols = app->selection.cells ? app->selection.cols : app->cols;
    if (is_placeholder(code))  // the image covers its placeholder and the space after it
        return SDL_max(1, SDL_min(2, cols - col));
    return SDL_max(1, (int)cell->width);
}

void chat_heading(const application *app, char *out, size_t cap)
{
    const char *tag = app->selection.cells ? " [selected]" : app->scroll != 0 ? " [scrollback]" : " / read-only";
    snprintf(out, cap, "%s%s", app->channel[0] ? app->channel : "Chat", tag);
}

// Glyphs of the pane go out in batches: one texture bind and one run of quads per glyph
// instead of per character, which is what a full pane costs on software OpenGL. Marks drawn
// over a character (its combining code points) follow all base characters.
struct glyph_quad {
    int layer;  // 0 base character, 1 combining code point
    GLuint texture;
    SDL_Rect box;
    chat_color colour;
};

struct glyph_batch {
    std::vector<glyph_quad> quads;
    std::vector<std::pair<SDL_Rect, chat_color>> lines;  // underlines
};

static void solid_quads(const std::vector<std::pair<SDL_Rect, chat_color>> &boxes)
{
    if (boxes.empty())
        return;
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    for (const auto &[r, c] : boxes) {
        glColor4ub(c.red, c.green, c.blue, 255);
        glVertex2i(r.x, r.y);
        glVertex2i(r.x + r.w, r.y);
        glVertex2i(r.x + r.w, r.y + r.h);
        glVertex2i(r.x, r.y + r.h);
    }
    glEnd();
}

static void flush_glyphs(glyph_batch &batch)
{
    std::vector<glyph_quad> &q = batch.quads;
    std::stable_sort(q.begin(), q.end(), [](const glyph_quad &a, const glyph_quad &b) {
        return a.layer != b.layer ? a.layer < b.layer : a.texture < b.texture;
    });
    glEnable(GL_TEXTURE_2D);
    for (size_t i = 0; i < q.size();) {
        glBindTexture(GL_TEXTURE_2D, q[i].texture);
        glBegin(GL_QUADS);
        size_t j = i;
        for (; j < q.size() && q[j].texture == q[i].texture && q[j].layer == q[i].layer; j++) {
            const SDL_Rect &r = q[j].box;
            glColor4ub(q[j].colour.red, q[j].colour.green, q[j].colour.blue, 255);
            glTexCoord2f(0, 0);
            glVertex2i(r.x, r.y);
            glTexCoord2f(1, 0);
            glVertex2i(r.x + r.w, r.y);
            glTexCoord2f(1, 1);
            glVertex2i(r.x + r.w, r.y + r.h);
            glTexCoord2f(0, 1);
            glVertex2i(r.x, r.y + r.h);
        }
        glEnd();
        i = j;
    }
    q.clear();
    solid_quads(batch.lines);
    batch.lines.clear();
}

// Whether looking `code` up could push another glyph out of the full cache, whose texture a
// queued quad may still name.
static int may_evict(const application *app, uint32_t code, int *valid)
{
    for (int i = 0; i < glyph_limit; i++) {
        const glyph &g = app->glyphs[(code + (uint32_t)i) % glyph_limit];
        if (!g.valid)
            break;
        if (g.code == code)
            return 0;
    }
    return ++*valid > glyph_limit;
}

static void queue_cell_text(application *app, glyph_batch &batch, int *valid, const chat_cell *cell, int col, int x,
                            int y)
{
    for (int i = 0; i < chat_max_chars && cell->chars[i]; i++) {
        uint32_t code = cell->chars[i];
        if (i == 0 && code == ' ')
            continue;
        if (may_evict(app, code, valid)) {
            flush_glyphs(batch);
            *valid = glyph_limit;
        }
        const glyph *entry = glyph_lookup(app, code);
        if (!entry->texture)
            continue;
        glyph_quad q = {i > 0, entry->texture, {}, entry->color ? chat_color{255, 255, 255} : cell->fg};
        glyph_quad_rect(app, entry, x, y, chat_glyph_cells(app, code, cell, col), &q.box);
        batch.quads.push_back(q);
    }
    if (cell->underline)
        batch.lines.push_back({make_rect(x, y + app->ascent + 1, app->cell_width, 1), cell->fg});
}

// Backgrounds of every cell first, then every glyph: no glyph is covered by a later cell's
// background. Black backgrounds are not painted: the pane's own background shows there.
static void draw_chat_cells(application *app)
{
    int rows = app->rows, cols = app->cols;
    if (app->selection.cells) {
        rows = app->selection.rows;
        cols = app->selection.cols;
    }
    if (rows <= 0 || cols <= 0)
        return;
    static std::vector<chat_cell> cells;
    static std::vector<unsigned char> shown;
    static std::vector<std::pair<SDL_Rect, chat_color>> backgrounds;
    static glyph_batch batch;
    cells.resize((size_t)rows * (size_t)cols);
    shown.assign((size_t)rows * (size_t)cols, 0);
    backgrounds.clear();
    int x0 = chat_x(app) + app->margin;
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < cols; col++) {
            size_t at = (size_t)row * (size_t)cols + (size_t)col;
            if (!chat_cell_at(app, row, col, &cells[at]))
                continue;
            shown[at] = 1;
            const chat_cell &c = cells[at];
            if (!is_black(c.bg))
                backgrounds.push_back({make_rect(x0 + col * app->cell_width, app->header + row * app->line_height,
                                                 app->cell_width * SDL_max(1, (int)c.width), app->line_height),
                                       c.bg});
        }
    solid_quads(backgrounds);
    int valid = 0;
    for (const glyph &g : app->glyphs)
        valid += g.valid;
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < cols; col++) {
            size_t at = (size_t)row * (size_t)cols + (size_t)col;
            const chat_cell &c = cells[at];
            if (shown[at] && (c.chars[0] || c.underline))
                queue_cell_text(app, batch, &valid, &c, col, x0 + col * app->cell_width,
                                app->header + row * app->line_height);
        }
    flush_glyphs(batch);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
}

static void draw_chat_header(application *app)
{
    glDisable(GL_SCISSOR_TEST);
    int cx = chat_x(app), cw = chat_w(app);
    if (app->top_bar > 0 || cw < 2 || app->header <= 0)
        return;
    if (app->chat_mode == chat_overlay)
        rectangle_alpha(cx, 0, cw, app->header, 10, 10, 10, 170);
    else
        rectangle(cx, 0, cw, app->header, 0, 0, 0);
    scissor_to(app, cx, 0, cw, app->header);
    char heading[heading_size];
    chat_heading(app, heading, sizeof heading);
    label(app, heading, cx + app->margin, (app->header - app->line_height) / 2, 172, 172, 172);
    glDisable(GL_SCISSOR_TEST);
}

void draw_chat_contents(application *app, int cx, int width)
{
    app->chat_unseen = 0;
    app->chat_drawn_at = SDL_GetTicks64();
    scissor_to(app, cx + app->margin, app->header, width - 2 * app->margin, app->height - app->header - app->margin);
    draw_chat_cells(app);
    draw_chat_header(app);
}

// The side pane is drawn into a texture of its own (through its framebuffer), which then goes
// into the window: no read-back from the window, and frames that bring only a new video picture
// reuse it. The texture's bottom row is the window's bottom row; it is held in the window's
// byte order.
static void draw_chat_texture(application *app, int cx, int cw, int ch)
{
    int fresh = !app->chat_texture;
    if (fresh)
        glGenTextures(1, &app->chat_texture);
    if (!app->chat_fbo)
        app->gen_framebuffers(1, &app->chat_fbo);
    glBindTexture(GL_TEXTURE_2D, app->chat_texture);
    if (fresh || cw != app->chat_width || ch != app->chat_height) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, cw, ch, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        app->bind_framebuffer(GL_FRAMEBUFFER, app->chat_fbo);
        app->framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, app->chat_texture, 0);
        app->chat_width = cw;
        app->chat_height = ch;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    app->bind_framebuffer(GL_FRAMEBUFFER, app->chat_fbo);
    // The same drawing as into the window: window coordinates map onto the texture.
    glViewport(0, 0, cw, ch);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(cx, cx + cw, app->height, app->top_bar, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    target_left = cx;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);  // the side pane's own background: opaque black
    glClear(GL_COLOR_BUFFER_BIT);
    draw_chat_contents(app, cx, cw);
    glDisable(GL_SCISSOR_TEST);
    target_left = 0;
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, app->width, app->height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, app->width, app->height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
}

// The pane's texture into the window as a framebuffer copy, where there is one: software
// OpenGL copies memory there, where drawing the same pixels costs a pass over them. 1 when done.
static int blit_chat_texture(application *app, int cx, int cw, int ch)
{
    if (!app->blit_framebuffer)
        return 0;
    app->bind_framebuffer(GL_READ_FRAMEBUFFER, app->chat_fbo);
    app->bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    app->blit_framebuffer(0, 0, cw, ch, cx, 0, cx + cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// The pane's texture into the window as one opaque quad, drawn with the rest of the frame.
static void copy_chat_texture(application *app, int cx, int cw, int ch)
{
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, app->chat_texture);
    glColor4ub(255, 255, 255, 255);
    textured_quad(make_rect(cx, app->top_bar, cw, ch), 1);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_BLEND);
}

// 1 once the side pane's texture is up to date for the frame being drawn; 2 once it is in the
// window too.
static int side_pane_ready;

void draw_chat_pane(application *app)
{
    long long started = timing_on() ? now_us() : 0;
    int cx = chat_x(app), cw = chat_w(app), ch = app->height - app->top_bar;
    if (app->chat_mode != chat_side || cw <= 0 || ch <= 0)
        return;
    // Frames brought by a new video picture only reuse the pane.
    int redraw = app->dirty || chat_output_due(app) || !app->chat_texture || cw != app->chat_width ||
                 ch != app->chat_height;
    if (redraw)
        draw_chat_texture(app, cx, cw, ch);
    // Copied before anything is drawn into the window, as copies into a window with drawing
    // pending would split its drawing in two.
    side_pane_ready = blit_chat_texture(app, cx, cw, ch) ? 2 : 1;
    count_frame(started, redraw);
}

void draw_chat(application *app)
{
    int ready = side_pane_ready;
    side_pane_ready = 0;
    int cx = chat_x(app), cw = chat_w(app), ch = app->height - app->top_bar;
    if (app->chat_mode == chat_hidden || cw <= 0 || ch <= 0)
        return;
    if (app->chat_mode == chat_side) {
        if (!ready) {
            draw_chat_pane(app);
            ready = side_pane_ready;
            side_pane_ready = 0;
        }
        if (ready != 2)
            copy_chat_texture(app, cx, cw, ch);
        return;
    }
    long long started = timing_on() ? now_us() : 0;
    rectangle_alpha(cx, app->top_bar, cw, ch, 10, 10, 10, 145);
    draw_chat_contents(app, cx, cw);
    count_frame(started, 1);
}
