// Process modes: worker dispatch, the demo chat worker, the viewer's command line and the
// fatal exit.
#include "vellicor.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "emotes.h"
#include "workers.h"

// The record that fatal cleans up after; set while the viewer runs.
static application *fatal_app;

void sleep_ms(int ms)
{
    timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Writes all of text; 0 on success, -1 once the reader has gone.
static int write_all(const char *text, size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        size -= (size_t)n;
    }
    return 0;
}

int demo_chat(void)
{
    terminal_follow_parent();  // ends with the viewer, even one that crashed
    static const char *const opening[] = {
        "\033[36mEmbedded PTY / ConPTY chat demo\033[0m\n",
        "UTF-8: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82!  caf\xc3\xa9\n",
        "Emoji: \xf0\x9f\x98\x80 \xf0\x9f\x98\x8d \xf0\x9f\x91\x8d \xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x94\xa5\n",
        "Image emote: \xee\x80\x80  transparent\n",
        "Resize the window. Ctrl+/- changes the chat font.\n",
    };
    for (const char *line : opening)
        if (write_all(line, strlen(line)) != 0)
            return 1;
    // Output goes straight to the pipe with write(), so nothing is buffered.
    for (int i = 1;; i = i == INT_MAX ? 1 : i + 1) {
        char line[160];
        int n = snprintf(line, sizeof line,
                         "\033[38;5;110mviewer%d\033[0m: Message %d wraps inside the narrower chat pane.\n", i % 7, i);
        if (write_all(line, (size_t)n) != 0)
            return 1;  // the viewer closed the pipe
        sleep_ms(500);
    }
}

int run_worker(int argc, char **argv, int *handled)
{
    *handled = 0;
    if (argc <= 1)
        return 0;
    const char *mode = argv[1];
    if (!strcmp(mode, "--chat-worker")) {
        *handled = 1;
        if (argc >= 4 && !strcmp(argv[2], "--assets")) {
            gui_emotes_directory(argv[3]);
            return chat_worker_main(argc - 3, argv + 3);
        }
        return chat_worker_main(argc - 1, argv + 1);
    }
    if (!strcmp(mode, "--resolve-worker")) {
        *handled = 1;
        return stream_worker_main(argc - 1, argv + 1);
    }
    if (!strcmp(mode, "--demo-chat-worker")) {
        *handled = 1;
        return demo_chat();
    }
    return 0;
}

void viewer_usage(void)
{
    fputs("Usage: vellicor [--font FILE] [--emoji-font FILE] [--mute]\n"
          "                  [--quality QUALITY] [--overlay-chat|--no-chat]\n"
          "                  [--chat-left|--chat-right] [twitch|kick|youtube] CHANNEL\n"
          "       vellicor CHANNEL_URL\n"
          "       vellicor              (restore saved tabs or enter channel)\n"
          "       vellicor --demo       (offline video + PTY chat demo)\n"
          "Click tile: focus stream; wheel over video: volume\n"
          "Space: pause; M: mute; Up/Down: volume; F: fullscreen; R: reconnect\n"
          "V: video quality menu; Shift+V: cycle video quality\n"
          "C: hide/show chat; O: overlay chat; S: chat left/right\n"
          "T: new tab; W: close tab; 1..9, 0 / Tab: switch tab\n"
          "Drag tab or Alt+Shift+Left/Right: reorder tabs\n"
          "P / right-click tab: pin up to 4 streams; Shift+P: unpin all\n"
          "L: channel (Up/Down: recent, Tab: complete); +/-: chat font\n"
          "Drag divider: resize panes; drag chat text + Y / Ctrl+C: copy; Escape: clear\n"
          "U / Ctrl+Z: undo; Q: quit; H / F1: controls. Unpinned inactive tabs stop.\n",
          stdout);
    fflush(stdout);
}

int viewer_option(application *app, viewer_options *options, const char *flag, const char *value)
{
    if (value) {
        if (!strcmp(flag, "--font")) {
            options->font = value;
            return 2;
        }
        if (!strcmp(flag, "--emoji-font")) {
            options->emoji_font = value;
            return 2;
        }
        if (!strcmp(flag, "--quality")) {
            if (!hls_valid_quality(value)) {
                fprintf(stderr, "Invalid quality: %s\n", value);
                return -1;
            }
            size_t i = 0;
            for (; i < sizeof options->quality - 1 && value[i]; i++)
                options->quality[i] = (char)tolower((unsigned char)value[i]);
            options->quality[i] = 0;
            options->quality_set = 1;
            return 2;
        }
    }
    if (!strcmp(flag, "--mute")) {
        options->muted = 1;
        return 1;
    }
    if (!strcmp(flag, "--overlay-chat")) {
        options->chat_mode = chat_overlay;
        options->chat_mode_set = 1;
        return 1;
    }
    if (!strcmp(flag, "--no-chat")) {
        options->chat_mode = chat_hidden;
        options->chat_mode_set = 1;
        return 1;
    }
    if (!strcmp(flag, "--chat-left") || !strcmp(flag, "--chat-right")) {
        options->chat_left = flag[7] == 'l';
        options->chat_left_set = 1;
        return 1;
    }
    if (!strcmp(flag, "--demo")) {
        app->demo = 1;
        snprintf(app->channel, sizeof app->channel, "demo");
        return 1;
    }
    if (!strcmp(flag, "--help") || !strcmp(flag, "-h")) {
        viewer_usage();
        return 0;
    }
    fprintf(stderr, "Unknown or incomplete option: %s\n", flag);
    return -1;
}

int viewer_arguments(application *app, viewer_options *options, int argc, char **argv)
{
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        int used = viewer_option(app, options, argv[i], i + 1 < argc ? argv[i + 1] : nullptr);
        if (used <= 0)
            return used;
        i += used;
    }
    int n = argc - i;
    if (n == 0)
        return 1;
    const char *platform = app->platform;
    if (n == 2)
        platform = argv[i++];
    platform = platform_canonical(platform);
    int valid = n <= 2 && platform != nullptr;
    if (valid) {
        char channel[101] = "";
        valid = platform_parse_input(&platform, argv[i], channel);
        if (valid) {
            app->platform = platform;
            snprintf(app->channel, sizeof app->channel, "%s", channel);
        }
    }
    if (!valid) {
        fputs("Invalid channel. Use vellicor --help.\n", stderr);
        return -1;
    }
    return 1;
}

[[noreturn]] void fatal(const char *message)
{
    fprintf(stderr, "vellicor: %s\n", message);
    // The start-up helper may still be creating the first player: it finishes before the exit.
    if (fatal_app)
        finish_startup_work(fatal_app);
    // Nothing of the chat may outlive the viewer: its child and its image folder go first.
    // The record is taken first so that a failure while stopping the chat cannot come back here.
    if (application *app = fatal_app) {
        fatal_app = nullptr;
        // As at quit: the chat child and then the players go, the first of which may be playing
        // already (it starts before the window), before the exit rather than under it.
        destroy_player(app);
        chat_images_remove(app->image_directory);
        app->image_directory = nullptr;
        stop_tab_saver(app);  // what was changed before the failure is kept
    }
    if (!getenv("VELLICOR_NO_DIALOG"))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vellicor", message, nullptr);
    exit(1);
}

void prepare_demo_image(const char *directory)
{
    unsigned char pixels[32 * 32 * 4];
    static const unsigned char colours[4][3] = {{255, 190, 30}, {40, 190, 255}, {255, 40, 30}, {40, 255, 40}};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const unsigned char *c = colours[(y >= 16) * 2 + (x >= 16)];
            unsigned char *p = pixels + (y * 32 + x) * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = x >= 3 && x <= 28 && y >= 3 && y <= 28 ? 255 : 0;
        }
    chat_image image = {32, 32, pixels};
    chat_image_write(directory, 0, &image);
}

// Whenever a stream restarts, large blocks are freed: libmpv's demuxer and decoder buffers on
// its many threads, the engine's 8 MiB rings and 2 MiB answers. glibc then raises its mmap
// threshold to the largest block freed, and later blocks below it come from per-thread heaps,
// where they stay resident after they are freed: a viewer whose streams keep failing grew by
// tens of megabytes a minute. With the threshold held at glibc's own default, large blocks keep
// mappings of their own and go back to the system when they are freed.
void keep_large_blocks_mapped(void)
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void set_application_defaults(application *app)
{
    app->font_size = 18;
    app->split_ratio = 0.72;
    app->volume = 100.0;
    app->platform = "twitch";
}

int app_main(int argc, char **argv)
{
    SDL_SetMainReady();
    signal(SIGPIPE, SIG_IGN);
    int handled = 0;
    int status = run_worker(argc, argv, &handled);
    if (handled)
        return status;
    keep_large_blocks_mapped();
    application *app = (application *)calloc(1, sizeof *app);
    if (!app)
        fatal("Out of memory");
    viewer_options options = {};
    set_application_defaults(app);
    int parsed = viewer_arguments(app, &options, argc, argv);
    if (parsed <= 0) {
        free(app);
        return parsed < 0 ? 1 : 0;
    }
    fatal_app = app;
    initialize_view(app, &options);
    viewer_loop(app);
    destroy_player(app);
    destroy_view(app);
    fatal_app = nullptr;
    free(app);
    return 0;
}
