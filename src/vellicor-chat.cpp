// The chat in the viewer: the chat worker as a child process on a pipe, its output moved into
// the chat screen on every pass of the main loop, the grey notices, and the drawing of the chat
// pane (side pane cached in a texture, overlay drawn over the video, nothing when hidden).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "vellicor.h"

namespace {

enum {
    chat_read_limit = 16,     // reads per main-loop pass
    chat_read_size = 8192,    // bytes per read
    exit_notice_size = 100,
    heading_size = 180,
};

// The side pane's own background. Not pure black, so that the pane stays apart from the
// black bars beside a letterboxed picture; cells with a black background show it too.
const int pane_grey = 14;

const chat_color default_fg = {220, 224, 230};

// Where chat work goes when VELLICOR_CHAT_TIMING is set: a measuring aid for benchmarks and
// troubleshooting, read once, so the normal path costs one test of a flag.
struct chat_timing {
    int enabled = -1;  // -1 until the environment has been read
    long long pass_us = 0;      // chat work of the current main-loop pass so far
    long long worst_pass_us = 0;
    long long worst_drain_us = 0;
    long long worst_draw_us = 0;
    long long passes = 0;
    long long drawn = 0;   // frames that drew the cells
    long long reused = 0;  // side-pane frames that reused the cached copy
    long long bytes = 0;
};

chat_timing timing;

int timing_on()
{
    if (timing.enabled < 0) {
        const char *value = getenv("VELLICOR_CHAT_TIMING");
        timing.enabled = value && *value;
    }
    return timing.enabled;
}

long long now_us()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return (long long)std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

void count_pass()
{
    if (timing.pass_us > timing.worst_pass_us)
        timing.worst_pass_us = timing.pass_us;
    timing.pass_us = 0;
    timing.passes++;
}

// Scissor rectangles are in OpenGL's bottom-up window coordinates.
void scissor_to(const application *app, int x, int y, int w, int h)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, app->height - y - h, SDL_max(0, w), SDL_max(0, h));
}

int is_placeholder(uint32_t code) { return code - chat_image_base < (uint32_t)chat_image_count; }

int is_black(chat_color c) { return !c.red && !c.green && !c.blue; }

}  // namespace

void terminal_feed(application *app, const char *data, int size)
{
    int grew = chat_screen_feed(app->screen, data, size);
    // Scrolled back, or holding a selection: the rows on screen stay where they are. At the
    // live bottom the pane follows the new output.
    if (grew > 0 && (app->scroll > 0 || app->selection.cells))
        app->scroll = SDL_min(app->scroll + grew, chat_screen_max_scroll(app->screen));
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
        terminal_feed(app, buffer, last);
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
        return;
    }
    count_pass();
    long long started = now_us();
    read_chat(app);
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
                "vellicor: chat timing: passes %lld, worst pass %.3f ms, worst drain %.3f ms, worst draw %.3f ms, "
                "drawn %lld, reused %lld, bytes %lld\n",
                timing.passes, timing.worst_pass_us / 1000.0, timing.worst_drain_us / 1000.0,
                timing.worst_draw_us / 1000.0, timing.drawn, timing.reused, timing.bytes);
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

static void draw_cell_text(application *app, const chat_cell *cell, int col, int x, int y)
{
    for (int i = 0; i < chat_max_chars && cell->chars[i]; i++) {
        uint32_t code = cell->chars[i];
        if (i == 0 && code == ' ')
            continue;
        character(app, code, x, y, cell->fg.red, cell->fg.green, cell->fg.blue,
                  chat_glyph_cells(app, code, cell, col));
    }
    if (cell->underline)
        rectangle(x, y + app->ascent + 1, app->cell_width, 1, cell->fg.red, cell->fg.green, cell->fg.blue);
}

// Backgrounds of every cell first, then every glyph: no glyph is covered by a later cell's
// background.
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
    cells.resize((size_t)rows * (size_t)cols);
    shown.assign((size_t)rows * (size_t)cols, 0);
    int x0 = chat_x(app) + app->margin;
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < cols; col++) {
            size_t at = (size_t)row * (size_t)cols + (size_t)col;
            if (!chat_cell_at(app, row, col, &cells[at]))
                continue;
            shown[at] = 1;
            const chat_cell &c = cells[at];
            if (!is_black(c.bg))
                rectangle(x0 + col * app->cell_width, app->header + row * app->line_height,
                          app->cell_width * SDL_max(1, (int)c.width), app->line_height, c.bg.red, c.bg.green,
                          c.bg.blue);
        }
    for (int row = 0; row < rows; row++)
        for (int col = 0; col < cols; col++) {
            size_t at = (size_t)row * (size_t)cols + (size_t)col;
            const chat_cell &c = cells[at];
            if (shown[at] && (c.chars[0] || c.underline))
                draw_cell_text(app, &c, col, x0 + col * app->cell_width, app->header + row * app->line_height);
        }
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
        rectangle(cx, 0, cw, app->header, pane_grey, pane_grey, pane_grey);
    scissor_to(app, cx, 0, cw, app->header);
    char heading[heading_size];
    chat_heading(app, heading, sizeof heading);
    label(app, heading, cx + app->margin, (app->header - app->line_height) / 2, 172, 172, 172);
    glDisable(GL_SCISSOR_TEST);
}

void draw_chat_contents(application *app, int cx, int width)
{
    scissor_to(app, cx + app->margin, app->header, width - 2 * app->margin, app->height - app->header - app->margin);
    draw_chat_cells(app);
    draw_chat_header(app);
}

// Copies the pane just drawn (from the bottom of the tab bar down) out of the back buffer.
static void cache_chat_texture(application *app, int cx, int cw, int ch)
{
    int fresh = !app->chat_texture;
    if (fresh)
        glGenTextures(1, &app->chat_texture);
    glBindTexture(GL_TEXTURE_2D, app->chat_texture);
    if (fresh) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glReadBuffer(GL_BACK);
    if (fresh || cw != app->chat_width || ch != app->chat_height) {
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, cx, 0, cw, ch, 0);
        app->chat_width = cw;
        app->chat_height = ch;
    } else {
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cx, 0, cw, ch);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void draw_chat(application *app)
{
    long long started = timing_on() ? now_us() : 0;
    int cx = chat_x(app), cw = chat_w(app), ch = app->height - app->top_bar;
    if (app->chat_mode == chat_hidden || cw <= 0 || ch <= 0)
        return;
    if (app->chat_mode == chat_overlay) {
        rectangle_alpha(cx, app->top_bar, cw, ch, 10, 10, 10, 145);
        draw_chat_contents(app, cx, cw);
        timing.drawn++;
    } else if (app->dirty || !app->chat_texture || cw != app->chat_width || ch != app->chat_height) {
        rectangle(cx, app->top_bar, cw, ch, pane_grey, pane_grey, pane_grey);
        draw_chat_contents(app, cx, cw);
        cache_chat_texture(app, cx, cw, ch);
        timing.drawn++;
    } else {
        // A frame brought by a new video picture only: the pane is the copy.
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, app->chat_texture);
        glColor4ub(255, 255, 255, 255);
        textured_quad(make_rect(cx, app->top_bar, cw, ch), 1);
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        timing.reused++;
    }
    if (app->chat_mode == chat_side)
        rectangle_alpha(divider_x(app), app->top_bar, 1, ch, 255, 255, 255, 26);
    if (timing.enabled > 0) {
        long long spent = now_us() - started;
        timing.pass_us += spent;
        if (spent > timing.worst_draw_us)
            timing.worst_draw_us = spent;
    }
}
