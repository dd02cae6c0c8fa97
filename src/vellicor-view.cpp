// The viewer's start-up, main loop and shutdown, with the small steps every other part of the
// viewer shares: the banner, saving the tabs file and the window title.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "timing-trace.h"
#include "vellicor.h"

void wake(void *user)
{
    application *app = (application *)user;
    if (!app || !app->wake_event)
        return;
    SDL_Event event;
    SDL_zero(event);
    event.type = app->wake_event;
    SDL_PushEvent(&event);
}

void *get_proc(void *, const char *name) { return SDL_GL_GetProcAddress(name); }

void feedback(application *app, const char *text)
{
    Uint64 now = SDL_GetTicks64();
    // A message about the tabs file stays on screen beside the newer banner until its time is up.
    if (app->feedback_from_tabs_file && now < app->feedback_until) {
        copy_text(app->held_feedback, sizeof app->held_feedback, app->feedback);
        app->held_feedback_until = app->feedback_until;
    }
    app->feedback_from_tabs_file = 0;
    copy_text(app->feedback, sizeof app->feedback, text);
    app->feedback_until = now + feedback_ms;
    app->dirty = 1;
}

void clear_feedback(application *app)
{
    // A message about the tabs file is not the tab's to clear: it stays until its time is up.
    if (app->feedback_from_tabs_file && SDL_GetTicks64() < app->feedback_until)
        return;
    app->feedback_from_tabs_file = 0;
    app->feedback_until = 0;
    app->feedback[0] = 0;
    app->dirty = 1;
}

void update_window_title(application *app)
{
    char title[192];
    if (!app->channel[0])
        snprintf(title, sizeof title, "Vellicor");
    else if (app->tabs.tab_count > 1)
        snprintf(title, sizeof title, "[%d/%d] %s / %s - Vellicor", app->tabs.active + 1, app->tabs.tab_count,
                 app->platform, app->channel);
    else
        snprintf(title, sizeof title, "%s / %s - Vellicor", app->platform, app->channel);
    if (app->window)
        SDL_SetWindowTitle(app->window, title);
}

static char *executable_path(void)
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0 || n >= (ssize_t)sizeof buffer - 1)
        fatal("Could not find application executable");
    buffer[n] = 0;
    char *copy = strdup(buffer);
    if (!copy)
        fatal("Out of memory");
    return copy;
}

// 1 when the tabs file is to be written (a channel came from the command line).
static int prepare_startup_tabs(application *app, const viewer_options *options)
{
    app->executable = executable_path();
    tab_store_init(&app->tabs);
    app->recent_pick = -1;
    if (app->demo) {
        stream_tab *tab = &app->tabs.tabs[0];
        snprintf(tab->platform, sizeof tab->platform, "twitch");
        snprintf(tab->channel, sizeof tab->channel, "demo");
        tab->demo = 1;
        app->tabs.tab_count = 1;
        app->tabs.active = 0;
        return 0;
    }
    app->tabs_path = tab_store_default_path();
    load_tabs_file(app);
    const tab_store *stored = &app->tabs;
    if (!options->chat_mode_set && stored->has_chat_mode)
        app->chat_mode = stored->chat_mode;
    if (!options->chat_mode_set && stored->has_last_chat_mode)
        app->last_chat_mode = stored->last_chat_mode;
    else
        app->last_chat_mode = app->chat_mode == chat_overlay ? chat_overlay : chat_side;
    if (!options->chat_left_set && stored->has_chat_left)
        app->chat_left = stored->chat_left;
    if (options->quality_set && options->quality[0])
        snprintf(app->quality, sizeof app->quality, "%s", options->quality);
    else if (stored->has_quality && stored->quality[0])
        snprintf(app->quality, sizeof app->quality, "%s", stored->quality);
    else
        snprintf(app->quality, sizeof app->quality, "best");
    if (!app->channel[0])
        return 0;
    tab_store_open(&app->tabs, app->platform, app->channel, 1);
    return 1;
}

static void prestart_initial_stream(application *app)
{
    const tab_store *tabs = &app->tabs;
    if (!app->hls_net || app->demo || tabs->tab_count == 0)
        return;
    const stream_tab *tab = &tabs->tabs[tabs->active];
    if (tab->demo || !tab->channel[0])
        return;
    snprintf(app->early_platform, sizeof app->early_platform, "%s", tab->platform);
    snprintf(app->early_channel, sizeof app->early_channel, "%s", tab->channel);
    app->early_hls = hls_stream_start(app->hls_net, tab->platform, tab->channel, nullptr, app->quality,
                                      !strcmp(tab->platform, "twitch"), app->early_uri, sizeof app->early_uri);
    if (!app->early_hls)
        app->early_platform[0] = app->early_channel[0] = app->early_uri[0] = 0;
}

void window_size_for(int usable_w, int usable_h, int readable, int *w, int *h, int *min_w, int *min_h)
{
    if (readable && usable_w > 0 && usable_h > 0) {
        *w = SDL_min(1280, usable_w);
        *h = SDL_min(800, usable_h);
        *min_w = SDL_min(640, usable_w);
        *min_h = SDL_min(360, usable_h);
    } else {
        *w = 1280;
        *h = 800;
        *min_w = 640;
        *min_h = 360;
    }
}

int is_software_gl(void)
{
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    return renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast"));
}

// Software OpenGL presents at once whatever the swap interval says, and so does a driver that
// refused it. Streams in tiles deliver frames out of step, so without a limit of our own the
// whole window would be drawn and presented up to once per frame of every tile: several times
// per display refresh, most of them never seen.
static void set_present_pacing(application *app)
{
    app->present_period_us = 0;
    if (SDL_GL_GetSwapInterval() != 0 && !is_software_gl())
        return;
    SDL_DisplayMode mode;
    int hz = SDL_GetWindowDisplayMode(app->window, &mode) == 0 ? mode.refresh_rate : 0;
    if (hz < 24 || hz > 500)
        hz = 60;
    app->present_period_us = 1000000 / (Uint64)hz;
}

static Uint64 now_us(void)
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return (Uint64)std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

// Paced renders fall on a fixed cadence: at most one per period, and no drift when wake-ups
// come late.
static int present_due(const application *app, Uint64 now)
{
    return !app->present_period_us || now >= app->next_present_us;
}

static void presented(application *app, Uint64 now)
{
    Uint64 period = app->present_period_us;
    if (period && now >= app->next_present_us)
        app->next_present_us += period * ((now - app->next_present_us) / period + 1);
}

static int wait_ms(const application *app, Uint64 now)
{
    if (!app->render_pending || !app->present_period_us)
        return 30;
    if (now >= app->next_present_us)
        return 0;
    return (int)SDL_min((Uint64)30, (app->next_present_us - now + 999) / 1000);
}

// 1 or 0 when VELLICOR_VIDEO_RENDERER asks for "software" or "opengl", -1 when it does not.
static int asked_video_renderer(void)
{
    const char *choice = getenv("VELLICOR_VIDEO_RENDERER");
    if (choice && !strcmp(choice, "software"))
        return 1;
    return choice && !strcmp(choice, "opengl") ? 0 : -1;
}

// On software OpenGL libmpv's renderer into memory (one conversion and scaling pass in SIMD
// code) takes a fraction of the CPU of its OpenGL renderer, whose shaders run on the CPU there.
// VELLICOR_VIDEO_RENDERER ("opengl" or "software") overrides the choice, for tests and
// troubleshooting.
static int choose_software_video(void)
{
    int asked = asked_video_renderer();
    return asked >= 0 ? asked : is_software_gl();
}

// Whether choose_software_video will choose the renderer into memory, told before any window
// exists so that the first player can start decoding while the window is being made. Without
// a graphics device that it may open, Mesa's OpenGL can only be software. A wrong guess (an
// OpenGL that draws elsewhere, say over indirect GLX) keeps every player rendering into memory,
// decoding on the CPU, for the session: that works on any OpenGL.
static int predict_software_video(void)
{
    int asked = asked_video_renderer();
    if (asked >= 0)
        return asked;
    const char *forced = getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && forced[0] && strcmp(forced, "0"))
        return 1;
    if (access("/proc/driver/nvidia/version", F_OK) == 0)
        return 0;
    DIR *devices = opendir("/dev/dri");
    if (!devices)
        return 1;
    int usable = 0;
    while (dirent *entry = usable ? nullptr : readdir(devices)) {
        std::string path = std::string("/dev/dri/") + entry->d_name;
        usable = entry->d_name[0] != '.' && access(path.c_str(), R_OK | W_OK) == 0;
    }
    closedir(devices);
    return !usable;
}

static const char *set_value(const char *name)
{
    const char *value = getenv(name);
    return value && value[0] ? value : nullptr;
}

// With no display to talk to, SDL falls back to its off-screen driver and the viewer would run
// with no window at all (say, started over SSH); the user must hear at once why it cannot
// start. The off-screen and dummy drivers are used only when SDL_VIDEODRIVER asks for them.
static void require_display(int video_started)
{
    const char *asked = SDL_GetHint("SDL_VIDEODRIVER");
    if (asked && asked[0])
        return;
    const char *x11 = set_value("DISPLAY"), *wayland = set_value("WAYLAND_DISPLAY");
    if (!video_started) {
        if (!x11 && !wayland)
            fatal("No display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || (strcmp(driver, "offscreen") && strcmp(driver, "dummy")))
        return;
    char message[512];
    if (x11 && wayland)
        snprintf(message, sizeof message, "Could not open display %s or Wayland display %s", x11, wayland);
    else if (x11)
        snprintf(message, sizeof message, "Could not open display %s", x11);
    else
        snprintf(message, sizeof message, "Could not open Wayland display %s", wayland);
    fatal(message);
}

static void create_window(application *app)
{
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "1");
    setenv("TERM", "xterm-256color", 1);
    require_display(0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        fatal(SDL_GetError());
    require_display(1);
    trace_mark("video subsystem");
    SDL_Rect usable;
    int readable = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    int w, h, min_w, min_h;
    window_size_for(readable ? usable.w : 0, readable ? usable.h : 0, readable, &w, &h, &min_w, &min_h);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    app->window = SDL_CreateWindow("Vellicor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!app->window)
        fatal(SDL_GetError());
    trace_mark("window");
    app->gl = SDL_GL_CreateContext(app->window);
    if (!app->gl) {
        SDL_DestroyWindow(app->window);
        app->window = nullptr;
        fatal(SDL_GetError());
    }
    SDL_SetWindowMinimumSize(app->window, min_w, min_h);
    app->resize_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
    app->text_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    SDL_GL_SetSwapInterval(1);
    set_present_pacing(app);
    app->software_video = choose_software_video();
}

template <typename T> static void look_up(T &out, const char *name, const char *fallback = nullptr)
{
    out = (T)SDL_GL_GetProcAddress(name);
    if (!out && fallback)
        out = (T)SDL_GL_GetProcAddress(fallback);
}

static void load_gl_functions(application *app)
{
    look_up(app->use_program, "glUseProgram");
    look_up(app->bind_framebuffer, "glBindFramebuffer", "glBindFramebufferEXT");
    look_up(app->gen_framebuffers, "glGenFramebuffers", "glGenFramebuffersEXT");
    look_up(app->delete_framebuffers, "glDeleteFramebuffers", "glDeleteFramebuffersEXT");
    look_up(app->framebuffer_texture_2d, "glFramebufferTexture2D", "glFramebufferTexture2DEXT");
    look_up(app->active_texture, "glActiveTexture");
    look_up(app->bind_buffer, "glBindBuffer");
    // Optional: framebuffer copies (OpenGL 3.0, or either extension) make tiles cheaper.
    const char *extensions = (const char *)glGetString(GL_EXTENSIONS);
    const char *version = (const char *)glGetString(GL_VERSION);
    if ((version && atoi(version) >= 3) ||
        (extensions && (strstr(extensions, "GL_ARB_framebuffer_object") || strstr(extensions, "GL_EXT_framebuffer_blit"))))
        look_up(app->blit_framebuffer, "glBlitFramebuffer", "glBlitFramebufferEXT");
    if (!app->use_program || !app->bind_framebuffer || !app->gen_framebuffers || !app->delete_framebuffers ||
        !app->framebuffer_texture_2d || !app->active_texture || !app->bind_buffer)
        fatal("OpenGL 2.1 with framebuffer objects is required. Update the graphics driver.");
}

int open_font(application *app, const char *path, int emoji)
{
    size_t size = 0;
    void *data = SDL_LoadFile(path, &size);
    if (!data)
        return 0;
    FT_Face face = nullptr;
    if (size > INT_MAX || FT_New_Memory_Face(app->ft, (const FT_Byte *)data, (FT_Long)size, 0, &face) != 0) {
        SDL_free(data);
        return 0;
    }
    // Text is looked up by Unicode code point; a font without a Unicode map would draw every
    // character as some other glyph or none, so it is passed over like one that cannot be read.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        FT_Done_Face(face);
        SDL_free(data);
        return 0;
    }
    (emoji ? app->emoji_data : app->font_data) = data;
    (emoji ? app->emoji_face : app->face) = face;
    return 1;
}

// Tries the file beside the executable, then the system's usual places.
static int open_first_font(application *app, const char *beside, const char *const *list, int emoji)
{
    char path[4096];
    char *base = SDL_GetBasePath();
    if (base) {
        snprintf(path, sizeof path, "%s%s", base, beside);
        SDL_free(base);
        if (open_font(app, path, emoji))
            return 1;
    }
    for (; *list; list++)
        if (open_font(app, *list, emoji))
            return 1;
    return 0;
}

// Null, or the message to stop with.
static const char *load_font(application *app, const char *path)
{
    static const char *const monospace[] = {
        "/System/Library/Fonts/Menlo.ttc",
        "/usr/share/fonts/truetype/hack/Hack-Regular.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
        "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
        nullptr,
    };
    if (FT_Init_FreeType(&app->ft) != 0)
        return "Could not initialize FreeType";
    if (path)
        return open_font(app, path, 0) ? nullptr : "Could not open the requested font";
    if (!open_first_font(app, "font.ttf", monospace, 0))
        return "No monospace font found. Use --font FILE or put font.ttf beside vellicor.";
    return nullptr;
}

// Null, or the message to stop with. Without a requested file, no emoji font anywhere is no
// failure: the face stays null and the viewer runs on without one.
static const char *load_emoji_font(application *app, const char *path)
{
    static const char *const emoji[] = {
        "/System/Library/Fonts/Apple Color Emoji.ttc",
        "/System/Library/Fonts/Apple Color Emoji.ttf",
        "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
        "/usr/share/fonts/noto/NotoColorEmoji.ttf",
        "/usr/share/fonts/google-noto-emoji/NotoColorEmoji.ttf",
        nullptr,
    };
    if (path)
        return open_font(app, path, 1) ? nullptr : "Could not open the requested emoji font";
    open_first_font(app, "emoji.ttf", emoji, 1);
    return nullptr;
}

static void reset_terminal(application *app)
{
    chat_screen_reset(app->screen);
    app->scroll = 0;
    app->dirty = 1;
}

static void create_terminal(application *app)
{
    app->screen = chat_screen_new(24, 40);
    if (!app->screen)
        fatal("Could not create chat screen");
    reset_terminal(app);
    layout(app);
}

static void open_channel(application *app, int command_line_channel)
{
    if (app->demo) {
        activate_current_tab(app, 0);
        return;
    }
    if (app->tabs.tab_count > 0) {
        activate_current_tab(app, 0);
        if (!command_line_channel && app->tabs.tab_count != 1) {
            char text[64];
            snprintf(text, sizeof text, "Restored %d tabs", app->tabs.tab_count);
            feedback(app, text);
        }
        return;
    }
    enter_channel(app, "Twitch (falls back to Kick), kick/youtube CHANNEL, @handle, or URL.");
}

// Start-up work that needs no window (writing the tabs file, the fonts, the first player and,
// where it will render into memory, its renderer and the early stream) runs on a helper thread
// while the main thread creates the window and its OpenGL context, the slowest steps of the
// start. Nothing else touches the tab store, the fonts or the first slot until the helper has
// finished. The helper prints nothing: failures come back as messages for the main thread to
// stop with, and the main thread reports the rest once the window exists, so that a fatal error
// of the window's creation is the last thing printed.
namespace {

struct startup_work {
    application *app;
    const viewer_options *options;
    int save_tabs;  // the command line opened a tab
    int load_early;  // the first player renders into memory and plays the early stream at once
    const char *font_error;
    const char *player_error;
};

startup_work the_startup_work;

int run_startup_work(void *data)
{
    startup_work *work = (startup_work *)data;
    application *app = work->app;
    chat_images_sweep();  // image folders of viewers that crashed or were killed
    if (work->save_tabs)
        save_tabs(app);
    work->font_error = load_font(app, work->options->font);
    if (!work->font_error)
        work->font_error = load_emoji_font(app, work->options->emoji_font);
    trace_mark("fonts");
    work->player_error = open_slot_player(app, &app->slots[0], work->options->muted);
    if (!work->player_error && work->load_early) {
        work->player_error = attach_slot_renderer(app, &app->slots[0], 1);
        if (!work->player_error)
            load_early_stream(app, &app->slots[0]);
    }
    return 0;
}

void start_startup_work(application *app, const viewer_options *options, int save)
{
    int load_early = app->early_hls && predict_software_video();
    the_startup_work = {app, options, save, load_early, nullptr, nullptr};
    app->startup_thread = SDL_CreateThread(run_startup_work, "vellicor-start", &the_startup_work);
    if (!app->startup_thread)
        run_startup_work(&the_startup_work);
}

} // namespace

void finish_startup_work(application *app)
{
    if (app->startup_thread)
        SDL_WaitThread(app->startup_thread, nullptr);
    app->startup_thread = nullptr;
}

// The helper's results, in the order of the steps it took: the fonts, then the first player.
static void report_startup_work(application *app)
{
    finish_startup_work(app);
    if (the_startup_work.font_error)
        fatal(the_startup_work.font_error);
    if (!app->emoji_face)
        fputs("vellicor: no emoji font found; use --emoji-font FILE\n", stderr);
    if (the_startup_work.player_error)
        fatal(the_startup_work.player_error);
}

void set_view_options(application *app, const viewer_options *options)
{
    app->chat_mode = options->chat_mode;
    app->chat_left = options->chat_left;
    app->muted = options->muted;
    app->last_chat_mode = app->chat_mode == chat_overlay ? chat_overlay : chat_side;
    snprintf(app->quality, sizeof app->quality, "best");
    app->focused_slot = -1;
    for (auto &slot : app->slots)
        slot.tab_index = -1;
}

void initialize_view(application *app, const viewer_options *options)
{
    set_view_options(app, options);
    choose_audio_outputs(app);
    int command_line_channel = app->channel[0] && !app->demo;
    trace_mark("viewer start");
    int save = prepare_startup_tabs(app, options);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
        fatal(SDL_GetError());
    app->wake_event = SDL_RegisterEvents(1);
    if (app->wake_event == (Uint32)-1) {
        app->wake_event = 0;
        fatal("Could not register SDL event");
    }
    trace_mark("sdl");
    app->hls_net = hls_net_create(wake, app);
    prestart_initial_stream(app);
    trace_mark("early stream");
    start_startup_work(app, options, save);
    create_window(app);
    trace_mark("gl context");
    load_gl_functions(app);
    trace_mark("gl functions");
    report_startup_work(app);
    if (app->slots[0].render)
        app->software_video = 1;  // rendering into memory already
    else if (const char *error = attach_slot_renderer(app, &app->slots[0], app->software_video))
        fatal(error);
    create_terminal(app);
    trace_mark("chat screen");
    open_channel(app, command_line_channel);
    trace_mark("first tab");
    // Until the first picture has come, or a moment has passed, frames show the pictures alone:
    // in software OpenGL the first text and shapes drawn compile their shaders on the main
    // thread, and that would hold the first picture back.
    const video_slot *focused = focused_video(app);
    if (focused && focused->active)
        app->interface_held_until = SDL_GetTicks64() + interface_hold_ms;
}

// The first picture of the focused stream, or the end of the wait, brings the rest of the window.
static void release_interface(application *app)
{
    if (!app->interface_held_until)
        return;
    const video_slot *focused = focused_video(app);
    if (SDL_GetTicks64() < app->interface_held_until && focused && focused->active && !focused->picture_shown)
        return;
    app->interface_held_until = 0;
    app->dirty = 1;
}

// Whether the player's next frame to draw is a picture (not a redraw of nothing).
static int picture_ready(mpv_render_context *render)
{
    mpv_render_frame_info info = {};
    mpv_render_param param = {MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
    return mpv_render_context_get_info(render, param) >= 0 && (info.flags & MPV_RENDER_FRAME_INFO_PRESENT);
}

static void trace_input(const SDL_Event *event)
{
    if (event->type == SDL_KEYDOWN)
        trace_mark("key %s", SDL_GetKeyName(event->key.keysym.sym));
}

void viewer_loop(application *app)
{
    app->running = 1;
    app->dirty = 1;
    bool tracing = trace_enabled();
    while (app->running) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, wait_ms(app, now_us()))) {
            if (tracing)
                trace_input(&event);
            input_event(app, &event);
            while (SDL_PollEvent(&event)) {
                if (tracing)
                    trace_input(&event);
                input_event(app, &event);
            }
        }
        drain_workers(app);
        video_events(app);
        poll_slot_retries(app);
        poll_entry_search(app);
        // The first picture of a file is drawn at once, outside the presentation pacing.
        int first_pictures = 0;
        for (int s = 0; s < slot_limit; s++) {
            video_slot &slot = app->slots[s];
            if (!slot.render || !(mpv_render_context_update(slot.render) & MPV_RENDER_UPDATE_FRAME))
                continue;
            slot.video_dirty = 1;
            app->render_pending = 1;
            if (slot.video_ready && !slot.picture_shown && picture_ready(slot.render)) {
                slot.picture_shown = 1;
                first_pictures |= 1 << s;
                trace_mark("slot %d first frame %s", s, slot.hls_uri);
            }
        }
        if (app->feedback_until && SDL_GetTicks64() >= app->feedback_until) {
            app->dirty = 1;
            app->feedback_until = 0;
        }
        if (app->dirty)
            app->render_pending = 1;
        Uint64 now = now_us();
        if (app->render_pending && (first_pictures || present_due(app, now))) {
            render(app);
            app->render_pending = 0;
            presented(app, now);
            for (int s = 0; s < slot_limit; s++)
                if (first_pictures & (1 << s))
                    trace_mark("slot %d on screen %s", s, app->slots[s].hls_uri);
        }
        // After the frame that shows the first picture, so that it carries nothing else.
        release_interface(app);
    }
}

void destroy_player(application *app)
{
    // SDL turns these signals into a quit event, which no loop reads any more: from here on
    // they end the process as they would any other.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    close_chat(app);
    destroy_slot_players(app);
}

void close_fonts(application *app)
{
    if (app->emoji_face)
        FT_Done_Face(app->emoji_face);
    SDL_free(app->emoji_data);
    if (app->face)
        FT_Done_Face(app->face);
    if (app->ft)
        FT_Done_FreeType(app->ft);
    SDL_free(app->font_data);
    app->emoji_face = app->face = nullptr;
    app->emoji_data = app->font_data = nullptr;
    app->ft = nullptr;
}

void destroy_view(application *app)
{
    stop_tab_saver(app);
    clear_selection(app);
    hls_net_destroy(app->hls_net);
    app->hls_net = nullptr;
    cache_free_all(app);
    chat_screen_free(app->screen);
    app->screen = nullptr;
    clear_glyphs(app);
    if (app->chat_texture)
        glDeleteTextures(1, &app->chat_texture);
    app->chat_texture = 0;
    if (app->chat_fbo)
        app->delete_framebuffers(1, &app->chat_fbo);
    app->chat_fbo = 0;
    chat_images_remove(app->image_directory);
    app->image_directory = nullptr;
    close_fonts(app);
    free(app->executable);
    free(app->tabs_path);
    app->executable = app->tabs_path = nullptr;
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(app->resize_cursor);
    SDL_FreeCursor(app->text_cursor);
    if (app->gl)
        SDL_GL_DeleteContext(app->gl);
    if (app->window)
        SDL_DestroyWindow(app->window);
    app->gl = nullptr;
    app->window = nullptr;
    SDL_Quit();
}
