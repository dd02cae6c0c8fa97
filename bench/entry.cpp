// The channel entry's cost:
//   - build_entry_suggestions with a full recent list (32), 12 tabs, a 16-entry search answer
//     and a 128-entry popular directory, for an empty filter, a one-letter query (the most
//     matches to sort) and a longer query; the goal is below 50 microseconds a build;
//   - one frame of the viewer (render) in a window under Xvfb with software OpenGL, with a
//     video-sized picture uploaded every frame and the chat pane, the entry open (48
//     suggestions, 12 rows) against the entry closed: the goal is at most 1.1 times the time.
//     The same without a picture shows what the entry costs next to the chrome alone.
// Run: build/bench/bench-entry [benchmark options]
#include "hls-stream-internal.h"
#include "vellicor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The screen helpers are shared with the window tests; the benchmarks do not link the test
// support library, so its one source is compiled in here.
#include "../tests/support/xvfb.cpp"

namespace {

const char *font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

hls_suggestion suggestion(const char *platform, const std::string &channel, int viewers, int live)
{
    hls_suggestion s = {};
    snprintf(s.platform, sizeof s.platform, "%s", platform);
    snprintf(s.channel, sizeof s.channel, "%s", channel.c_str());
    s.viewers = viewers;
    s.live = live;
    return s;
}

// A viewer's state with every suggestion source full.
std::unique_ptr<application> full_viewer()
{
    auto app = std::make_unique<application>();
    app->platform = "twitch";
    app->focused_slot = -1;
    app->font_size = 18;
    app->split_ratio = 0.72;
    app->last_chat_mode = chat_side;
    tab_store *tabs = &app->tabs;
    for (int i = 0; i < tab_limit; i++) {
        snprintf(tabs->tabs[i].platform, sizeof tabs->tabs[i].platform, "%s", i % 3 ? "twitch" : "kick");
        snprintf(tabs->tabs[i].channel, sizeof tabs->tabs[i].channel, "tab_channel_%02d", i);
    }
    tabs->tab_count = tab_limit;
    for (int i = 0; i < recent_limit; i++)
        tab_store_remember(tabs, i % 4 ? "twitch" : "youtube",
                           (std::string(i % 4 ? "" : "@") + "recent_watch_" + std::to_string(i)).c_str());
    hls_net *net = hls_net_create(nullptr, nullptr);
    pthread_mutex_lock(&net->lock);
    net->popular_loaded = 1;
    const char *platforms[] = {"twitch", "kick", "youtube"};
    for (int i = 0; i < hls_popular_limit; i++)
        net->popular[i] = suggestion(platforms[i % 3], (i % 3 == 2 ? "@top_live_" : "top_live_") + std::to_string(i),
                                     500000 - i * 1000, 1);
    net->popular_count = hls_popular_limit;
    snprintf(net->search_done_platform, sizeof net->search_done_platform, "twitch");
    snprintf(net->search_done_query, sizeof net->search_done_query, "t");
    for (int i = 0; i < hls_search_limit; i++)
        net->search_done[i] = suggestion("twitch", "t_search_answer_" + std::to_string(i), 0, i % 2);
    net->search_done_count = hls_search_limit;
    pthread_mutex_unlock(&net->lock);
    app->hls_net = net;
    return app;
}

void BM_BuildSuggestions(benchmark::State &state, const char *filter)
{
    auto app = full_viewer();
    entry_candidate out[entry_list_limit];
    int count = 0;
    for (auto _ : state) {
        count = build_entry_suggestions(app.get(), filter, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["candidates"] = count;
    hls_net_destroy(app->hls_net);
}

// A window with the viewer's OpenGL set-up, fonts and layout, playing a still picture.
struct window_viewer {
    std::unique_ptr<application> app = full_viewer();
    std::vector<unsigned char> picture;
    int ok = 0;

    window_viewer()
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        app->window = SDL_CreateWindow("Vellicor", 0, 0, 1280, 800, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!app->window || !(app->gl = SDL_GL_CreateContext(app->window)))
            return;
        SDL_GL_SetSwapInterval(0);
        app->use_program = (use_program_fn)SDL_GL_GetProcAddress("glUseProgram");
        app->bind_framebuffer = (bind_framebuffer_fn)SDL_GL_GetProcAddress("glBindFramebuffer");
        app->gen_framebuffers = (gen_framebuffers_fn)SDL_GL_GetProcAddress("glGenFramebuffers");
        app->delete_framebuffers = (delete_framebuffers_fn)SDL_GL_GetProcAddress("glDeleteFramebuffers");
        app->framebuffer_texture_2d = (framebuffer_texture_2d_fn)SDL_GL_GetProcAddress("glFramebufferTexture2D");
        app->active_texture = (active_texture_fn)SDL_GL_GetProcAddress("glActiveTexture");
        app->bind_buffer = (bind_buffer_fn)SDL_GL_GetProcAddress("glBindBuffer");
        FT_Init_FreeType(&app->ft);
        if (FT_New_Face(app->ft, font_path, 0, &app->face) != 0)
            return;
        app->screen = chat_screen_new(24, 40);
        layout(app.get());
        snprintf(app->status, sizeof app->status, "H / F1: controls");
        // One tile whose picture arrives as pixels, as the players' software rendering gives it.
        app->software_video = 1;
        app->live_count = 1;
        app->focused_slot = 0;
        video_slot *slot = &app->slots[0];
        slot->active = slot->video_ready = 1;
        slot->tab_index = 0;
        slot->fbo_w = app->split;
        slot->fbo_h = app->split * 9 / 16;
        picture.assign((size_t)slot->fbo_w * slot->fbo_h * 4, 0x80);
        glGenTextures(1, &slot->fbo_tex);
        glBindTexture(GL_TEXTURE_2D, slot->fbo_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, slot->fbo_w, slot->fbo_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        ok = app->width == 1280 && app->use_program && app->bind_framebuffer && app->gen_framebuffers &&
             app->delete_framebuffers && app->framebuffer_texture_2d && app->active_texture && app->bind_buffer;
    }
    ~window_viewer()
    {
        clear_glyphs(app.get());
        release_overlay(app.get(), &app->entry_overlay);
        if (app->slots[0].fbo_tex)
            glDeleteTextures(1, &app->slots[0].fbo_tex);
        chat_screen_free(app->screen);
        if (app->face)
            FT_Done_Face(app->face);
        if (app->ft)
            FT_Done_FreeType(app->ft);
        if (app->gl)
            SDL_GL_DeleteContext(app->gl);
        if (app->window)
            SDL_DestroyWindow(app->window);
        hls_net_destroy(app->hls_net);
    }
    void new_picture()
    {
        video_slot *slot = &app->slots[0];
        glBindTexture(GL_TEXTURE_2D, slot->fbo_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, slot->fbo_w, slot->fbo_h, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
};

// Frames alternate between the entry closed and open in runs of 10, so that both see the same
// load on a shared machine; the first frame of each run (the box painted anew) is not counted.
void BM_Frames(benchmark::State &state, int with_picture)
{
    window_viewer v;
    if (!v.ok) {
        state.SkipWithError("no OpenGL window");
        return;
    }
    application *app = v.app.get();
    app->live_count = with_picture;
    double total_us[2] = {};
    long frames[2] = {};
    auto frame = [&] {
        if (with_picture)
            v.new_picture();
        render(app);
        glFinish();
    };
    for (auto _ : state)
        for (int open = 0; open < 2; open++) {
            if (open) {
                enter_channel(app, nullptr);
                append_entry(app, "t", 32);
                entry_filter_changed(app);
            } else {
                app->entering = 0;
            }
            frame();
            for (int i = 0; i < 10; i++) {
                auto started = std::chrono::steady_clock::now();
                frame();
                total_us[open] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
                frames[open]++;
            }
        }
    if (!frames[0] || !frames[1])
        return;
    double closed = total_us[0] / frames[0], open = total_us[1] / frames[1];
    state.counters["closed_us"] = closed;
    state.counters["open_us"] = open;
    state.counters["ratio"] = open / closed;
    printf("frame %s the picture: entry closed %.0f us, open %.0f us: %.3fx%s\n", with_picture ? "with" : "without",
           closed, open, open / closed, with_picture ? " (goal <= 1.1x)" : "");
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    setenv("VELLICOR_CONNECT_TO", "::127.0.0.1:9", 0);  // nothing here goes on the network
    for (const char *filter : {"", "t", "kick top_live_1"})
        benchmark::RegisterBenchmark((std::string("build_entry_suggestions/\"") + filter + "\"").c_str(),
                                     BM_BuildSuggestions, filter)
            ->Unit(benchmark::kMicrosecond);
    xvfb::server x;
    int window = x.pid > 0 && setenv("DISPLAY", x.name().c_str(), 1) == 0 && SDL_Init(SDL_INIT_VIDEO) == 0;
    if (window) {
        benchmark::RegisterBenchmark("frames/picture", BM_Frames, 1)->Unit(benchmark::kMillisecond)->MinTime(5.0);
        benchmark::RegisterBenchmark("frames/no_picture", BM_Frames, 0)->Unit(benchmark::kMillisecond)->MinTime(5.0);
    } else {
        fprintf(stderr, "bench-entry: no X server or video; the frame benchmarks are left out\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (window)
        SDL_Quit();
    return 0;
}
