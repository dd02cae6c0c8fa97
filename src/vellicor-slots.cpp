// Video slots: one libmpv player each with its render context and framebuffer, matched to
// the live tabs, loading engine streams or the demo picture, and reacting to libmpv's events.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "timing-trace.h"
#include "vellicor.h"

video_slot *focused_video(application *app)
{
    int s = app->focused_slot;
    return s >= 0 && s < slot_limit ? &app->slots[s] : nullptr;
}

static void show_slot_status(application *app, video_slot *slot)
{
    if (focused_video(app) == slot)
        snprintf(app->status, sizeof app->status, "%s", slot->status);
}

static bool is_socket(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A folder entry whose name starts with `prefix` and ends with `suffix` and that passes `keep`.
template <typename Keep>
static bool folder_has(const char *folder, const char *prefix, const std::string &suffix, Keep keep)
{
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir)
        return false;
    bool found = false;
    size_t prefix_len = strlen(prefix);
    while (!found) {
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        std::string name = entry->d_name;
        found = name.size() >= prefix_len + suffix.size() && !name.compare(0, prefix_len, prefix) &&
                !name.compare(name.size() - suffix.size(), suffix.size(), suffix) &&
                keep(std::string(folder) + "/" + name);
    }
    closedir(dir);
    return found;
}

static bool is_set(const char *value) { return value && *value; }

void find_audio_outputs(const sound_places *places, char *out, size_t cap)
{
    // Each output is tried only where its server or device is there: trying the others prints
    // a screenful of the sound libraries' own errors for every stream started. And libmpv must
    // never fall back to its SDL output, which would start SDL's sound inside the viewer's own
    // SDL from several players' threads at once.
    std::string outputs;
    auto add = [&outputs](const char *name) { outputs += (outputs.empty() ? "" : ",") + std::string(name); };
    const char *pipewire_dir = is_set(places->pipewire_dir) ? places->pipewire_dir : places->runtime_dir;
    const char *remote = is_set(places->pipewire_remote) ? places->pipewire_remote : "pipewire-0";
    if (remote[0] == '/' ? is_socket(remote) : is_set(pipewire_dir) && is_socket(std::string(pipewire_dir) + "/" + remote))
        add("pipewire");
    if (is_set(places->pulse_server) ||
        (is_set(places->runtime_dir) && is_socket(std::string(places->runtime_dir) + "/pulse/native")) ||
        is_socket("/run/pulse/native"))
        add("pulse");
    auto usable_device = [](const std::string &path) { return access(path.c_str(), R_OK | W_OK) == 0; };
    if (folder_has(places->devices, "pcmC", "p", usable_device))
        add("alsa");
    if (folder_has(places->shm, "jack_", "_" + std::to_string(places->uid) + "_0", is_socket))
        add("jack");
    snprintf(out, cap, "%s", outputs.size() < cap ? outputs.c_str() : "");
}

void choose_audio_outputs(application *app)
{
    const sound_places here = {getenv("XDG_RUNTIME_DIR"), getenv("PULSE_SERVER"), getenv("PIPEWIRE_RUNTIME_DIR"),
                               getenv("PIPEWIRE_REMOTE"), "/dev/snd", "/dev/shm", (unsigned)getuid()};
    find_audio_outputs(&here, app->audio_outputs, sizeof app->audio_outputs);
}

// Said once, when the first stream with sound starts (the demo picture has none), so that a
// fatal error at start-up stays the last thing printed.
static void note_silence(application *app)
{
    if (app->audio_outputs[0] || app->silence_noted)
        return;
    app->silence_noted = 1;
    fputs("vellicor: no sound server or device found; playing without sound\n", stderr);
}

// The options set before the player starts; the first failing required one's error, else 0.
static int configure_slot_mpv(mpv_handle *mpv, int muted, double volume, const char *audio_outputs)
{
    struct option {
        const char *name, *value;
        int required;
    };
    // libmpv before client API 2.1 takes "auto-safe,auto-copy" but then decodes in software.
    const char *hwdec = mpv_client_api_version() < MPV_MAKE_VERSION(2, 1) ? "auto-safe" : "auto-safe,auto-copy";
    const char *console = mpv_client_api_version() < MPV_MAKE_VERSION(2, 1) ? "load-osd-console" : "load-console";
    const option options[] = {
        {"config", "no", 1},
        {"vo", "libmpv", 1},
        {"hwdec", hwdec, 1},
        {"ytdl", "no", 0},
        {"load-scripts", "no", 0},
        {"load-stats-overlay", "no", 0},
        {console, "no", 0},
        {"load-auto-profiles", "no", 0},
        {"load-select", "no", 0},
        {"load-positioning", "no", 0},
        {"load-commands", "no", 0},
        {"osc", "no", 0},
        {"osd-level", "0", 0},
        {"sub-auto", "no", 0},
        {"audio-file-auto", "no", 0},
        {"hls-bitrate", "max", 1},
        {"network-timeout", "30", 1},
        {"cache-pause-initial", "no", 0},
        {"demuxer-readahead-secs", "6", 0},
        {"audio-buffer", "0.1", 0},
        {"demuxer-lavf-probesize", "65536", 0},
        {"demuxer-lavf-analyzeduration", "0.15", 0},
        {"demuxer-lavf-probe-info", "no", 0},
        {"user-agent", "Mozilla/5.0 (X11; Linux x86_64) vellicor/1.0", 1},
        {"terminal", "no", 1},
        // Without a sound output the players play silently, which is no error.
        {"ao", audio_outputs[0] ? audio_outputs : "null", 1},
    };
    int failed = 0;
    for (const auto &o : options) {
        int r = mpv_set_option_string(mpv, o.name, o.value);
        if (o.required && r < 0 && !failed)
            failed = r;
    }
    mpv_set_option_string(mpv, "demuxer-lavf-o", "live_start_index=-2,http_persistent=1,http_multiple=1");
    int r = mpv_set_option_string(mpv, "mute", muted ? "yes" : "no");
    if (r < 0 && !failed)
        failed = r;
    char text[32];
    snprintf(text, sizeof text, "%.0f", volume);
    mpv_set_option_string(mpv, "volume", text);
    return failed;
}

// The options that depend on the OpenGL driver, set once its context exists.
static void configure_slot_video(mpv_handle *mpv, int software_video)
{
    if (software_video) {
        // The renderer to memory takes only frames in memory.
        mpv_set_option_string(mpv, "hwdec", "no");
    } else if (is_software_gl()) {
        mpv_set_option_string(mpv, "gpu-dumb-mode", "yes");
    } else {
        mpv_set_option_string(mpv, "fbo-format", "rgba8");
        mpv_set_option_string(mpv, "dither", "no");
    }
}

static void mpv_wakeup(void *user) { wake(user); }

const char *open_slot_player(application *app, video_slot *slot, int muted)
{
    slot->mpv = mpv_create();
    if (!slot->mpv)
        return "Could not create libmpv player";
    int r = configure_slot_mpv(slot->mpv, muted, app->volume, app->audio_outputs);
    if (r >= 0)
        r = mpv_initialize(slot->mpv);
    trace_mark("player");
    if (r >= 0 && app->hls_net)
        hls_net_register_mpv(app->hls_net, slot->mpv);
    static const struct {
        uint64_t id;
        const char *name;
        mpv_format format;
    } observed[] = {{1, "pause", MPV_FORMAT_FLAG},   {3, "volume", MPV_FORMAT_DOUBLE},
                    {4, "height", MPV_FORMAT_INT64}, {5, "dwidth", MPV_FORMAT_INT64},
                    {6, "dheight", MPV_FORMAT_INT64}};
    for (const auto &o : observed)
        if (r >= 0)
            r = mpv_observe_property(slot->mpv, o.id, o.name, o.format);
    return r < 0 ? mpv_error_string(r) : nullptr;
}

const char *attach_slot_renderer(application *app, video_slot *slot, int software)
{
    configure_slot_video(slot->mpv, software);
    mpv_opengl_init_params gl_init = {get_proc, nullptr};
    mpv_render_param gl_params[] = {
        {MPV_RENDER_PARAM_API_TYPE, (void *)MPV_RENDER_API_TYPE_OPENGL},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_param sw_params[] = {
        {MPV_RENDER_PARAM_API_TYPE, (void *)MPV_RENDER_API_TYPE_SW},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    int r = mpv_render_context_create(&slot->render, slot->mpv, software ? sw_params : gl_params);
    if (r < 0) {
        slot->render = nullptr;
        return mpv_error_string(r);
    }
    mpv_set_wakeup_callback(slot->mpv, mpv_wakeup, app);
    mpv_render_context_set_update_callback(slot->render, mpv_wakeup, app);
    trace_mark("render context");
    return nullptr;
}

void create_slot_player(application *app, video_slot *slot, int muted)
{
    if (const char *error = open_slot_player(app, slot, muted))
        fatal(error);
    if (const char *error = attach_slot_renderer(app, slot, app->software_video))
        fatal(error);
}

static void command_async(mpv_handle *mpv, const char *name, const char *arg)
{
    const char *args[] = {name, arg, nullptr};
    mpv_command_async(mpv, 0, args);
}

// The main thread never waits for libmpv's core, which can be busy for a while (ending a file,
// closing an audio output): the window would stand still meanwhile. The requests of one player
// are carried out in the order they are made.
void set_property_async(mpv_handle *mpv, const char *name, const char *value)
{
    mpv_set_property_async(mpv, 0, name, MPV_FORMAT_STRING, &value);
}

static void reset_slot_for_stream(application *app, video_slot *slot, int tab_idx, int is_retry)
{
    const stream_tab *tab = &app->tabs.tabs[tab_idx];
    slot->video_ready = 0;
    slot->paused = 0;
    slot->playlist_entry_id = 0;
    slot->retry_at = 0;
    slot->tab_index = tab_idx;
    slot->video_dirty = 1;
    slot->active = 1;
    if (!is_retry)
        slot->retry_count = 0;
    snprintf(slot->platform, sizeof slot->platform, "%s", tab->platform);
    snprintf(slot->channel, sizeof slot->channel, "%s", tab->channel);
    slot->active_quality[0] = 0;
    slot->demo = tab->demo;
    snprintf(slot->status, sizeof slot->status, "%s %s / %s...", is_retry ? "Reconnecting to" : "Connecting to",
             slot->platform, slot->channel);
}

static int attach_early_hls(application *app, video_slot *slot)
{
    if (!app->early_hls || strcmp(app->early_platform, slot->platform) || strcmp(app->early_channel, slot->channel))
        return 0;
    // A stream has one reader: one that slot 0's player is loading already is that slot's only
    // (another slot starts a stream of its own).
    if (app->early_loaded && slot != &app->slots[0])
        return 0;
    slot->hls = app->early_hls;
    snprintf(slot->hls_uri, sizeof slot->hls_uri, "%s", app->early_uri);
    app->early_hls = nullptr;
    app->early_platform[0] = app->early_channel[0] = app->early_uri[0] = 0;
    if (app->early_loaded)
        show_slot_status(app, slot);
    else
        load_slot_hls(app, slot);
    app->early_loaded = 0;
    return 1;
}

// The address to start from, when the resolve cache knows one for the slot's channel.
static const char *pick_cached_stream_url(application *app, video_slot *slot)
{
    const char *url = nullptr;
    const hls_variant_list *list = cache_find_variants(app, slot->platform, slot->channel);
    if (list) {
        int pick = hls_select_variant(list, app->quality);
        if (pick >= 0) {
            snprintf(slot->active_quality, sizeof slot->active_quality, "%s", list->items[pick].label);
            url = list->items[pick].url;
        }
    } else {
        url = cache_find_url(app, slot->platform, slot->channel);
    }
    slot->used_cache = url != nullptr;
    return url;
}

void begin_slot_stream(application *app, video_slot *slot, int tab_idx, int is_focused, int is_retry)
{
    int muted = is_focused ? app->muted : 1;
    release_stream(slot);
    slot->hls_reported_error = 0;
    slot->used_cache = 0;
    reset_slot_for_stream(app, slot, tab_idx, is_retry);
    if (!slot->mpv) {
        create_slot_player(app, slot, muted);
    } else {
        int no = 0;
        mpv_set_property_async(slot->mpv, 0, "pause", MPV_FORMAT_FLAG, &no);
    }
    if (slot->demo) {
        set_property_async(slot->mpv, "options/demuxer", "");
        set_property_async(slot->mpv, "options/demuxer-lavf-format", "");
        command_async(slot->mpv, "loadfile", "av://lavfi:testsrc2=size=640x360:rate=30");
        show_slot_status(app, slot);
        return;
    }
    note_silence(app);
    if (!is_retry && attach_early_hls(app, slot))
        return;
    const char *cached = is_retry ? nullptr : pick_cached_stream_url(app, slot);
    slot->hls = app->hls_net ? hls_stream_start(app->hls_net, slot->platform, slot->channel, cached, app->quality,
                                                !strcmp(slot->platform, "twitch"), slot->hls_uri, sizeof slot->hls_uri)
                             : nullptr;
    if (!slot->hls) {
        slot->hls_uri[0] = 0;
        command_async(slot->mpv, "stop", nullptr);
        schedule_slot_retry(app, slot, is_focused, "Could not start stream loader.");
        return;
    }
    load_slot_hls(app, slot);
}

void start_slot_stream(application *app, video_slot *slot, int tab_idx, int is_focused)
{
    begin_slot_stream(app, slot, tab_idx, is_focused, 0);
}

static void load_hls_uri(mpv_handle *mpv, const char *uri)
{
    static const char *const settings[][2] = {
        {"options/demuxer", "lavf"},
        {"options/demuxer-lavf-format", "mpegts"},
        {"options/demuxer-lavf-probesize", "32768"},
        {"options/demuxer-lavf-analyzeduration", "0.05"},
        // No "fflags=+nobuffer": this FFmpeg then drops the packets it read while probing,
        // the first keyframe among them, and the picture waits for the next segment. The
        // option is still set, to clear what a fallback playlist left in it.
        {"options/demuxer-lavf-o", ""},
        {"options/initial-audio-sync", "no"},
        {"options/audio-buffer", "0.05"},
    };
    for (const auto &s : settings)
        set_property_async(mpv, s[0], s[1]);
    command_async(mpv, "loadfile", uri);
}

void load_slot_hls(application *app, video_slot *slot)
{
    if (!slot->mpv || !slot->hls_uri[0])
        return;
    load_hls_uri(slot->mpv, slot->hls_uri);
    show_slot_status(app, slot);
}

void load_early_stream(application *app, video_slot *slot)
{
    if (!slot->mpv || !slot->render || !app->early_hls)
        return;
    load_hls_uri(slot->mpv, app->early_uri);
    app->early_loaded = 1;
    trace_mark("early load");
}

void stop_slot(video_slot *slot)
{
    release_stream(slot);
    slot->hls_reported_error = slot->used_cache = slot->paused = 0;
    slot->playlist_entry_id = 0;
    slot->retry_at = 0;
    slot->retry_count = 0;
    slot->platform[0] = slot->channel[0] = slot->status[0] = 0;
    slot->video_dirty = 1;
    slot->demo = slot->active = 0;
    slot->tab_index = -1;
    slot->video_ready = 0;
    if (slot->mpv)
        command_async(slot->mpv, "stop", nullptr);
}

void destroy_slot_player(application *app, video_slot *slot)
{
    stop_slot(slot);
    if (slot->fbo && app->delete_framebuffers)
        app->delete_framebuffers(1, &slot->fbo);
    if (slot->fbo_tex)
        glDeleteTextures(1, &slot->fbo_tex);
    slot->fbo = slot->fbo_tex = 0;
    slot->fbo_w = slot->fbo_h = 0;
    free(slot->pixels);
    slot->pixels = nullptr;
    slot->pixels_size = 0;
    if (slot->render) {
        mpv_render_context_set_update_callback(slot->render, nullptr, nullptr);
        mpv_render_context_free(slot->render);
        slot->render = nullptr;
    }
    if (slot->mpv) {
        mpv_set_wakeup_callback(slot->mpv, nullptr, nullptr);
        mpv_terminate_destroy(slot->mpv);
        slot->mpv = nullptr;
    }
}

void destroy_slot_players(application *app)
{
    // Every stream is cancelled before the first player goes: taking a player down waits for its
    // threads, and a demuxer thread blocked in a read of a stream's ring returns only once that
    // stream is cancelled. The early stream may be read by the first player before any slot took
    // it. Stopping all first also lets the players wind down side by side.
    hls_stream_stop(app->early_hls);
    app->early_hls = nullptr;
    for (auto &slot : app->slots)
        stop_slot(&slot);
    for (auto &slot : app->slots)
        destroy_slot_player(app, &slot);
}

void apply_slot_audio(application *app)
{
    for (auto &slot : app->slots) {
        if (!slot.active || !slot.mpv)
            continue;
        int focused = focused_video(app) == &slot;
        int mute = focused ? app->muted : 1;
        mpv_set_property_async(slot.mpv, 0, "mute", MPV_FORMAT_FLAG, &mute);
        if (focused) {
            double volume = app->volume;
            mpv_set_property_async(slot.mpv, 0, "volume", MPV_FORMAT_DOUBLE, &volume);
        }
    }
}

static int slot_plays_tab(const video_slot *slot, const stream_tab *tab)
{
    return slot->active && slot->demo == tab->demo && !strcmp(slot->platform, tab->platform) &&
           !strcmp(slot->channel, tab->channel);
}

int match_live_slots(const application *app, const int *desired, int count, int *slot_for, int *used)
{
    int matched = 0;
    for (int s = 0; s < slot_limit; s++)
        used[s] = 0;
    for (int i = 0; i < count; i++) {
        slot_for[i] = -1;
        for (int s = 0; s < slot_limit; s++)
            if (!used[s] && slot_plays_tab(&app->slots[s], &app->tabs.tabs[desired[i]])) {
                used[s] = 1;
                slot_for[i] = s;
                matched++;
                break;
            }
    }
    return matched;
}

void sync_video_slots(application *app)
{
    if (app->hooks && app->hooks->sync_video_slots) {
        app->hooks->sync_video_slots(app);
        return;
    }
    int desired[slot_limit], slot_for[slot_limit], used[slot_limit];
    int count = tab_store_live_tabs(&app->tabs, desired);
    match_live_slots(app, desired, count, slot_for, used);
    for (int i = 0; i < count; i++)
        if (slot_for[i] >= 0)
            app->slots[slot_for[i]].tab_index = desired[i];
    for (int s = 1; s < slot_limit; s++)
        if (!used[s] && app->slots[s].mpv)
            destroy_slot_player(app, &app->slots[s]);
    app->focused_slot = -1;
    for (int i = 0; i < count; i++) {
        int is_focused = desired[i] == app->tabs.active;
        if (slot_for[i] < 0) {
            int s = 0;
            while (used[s])
                s++;
            used[s] = 1;
            slot_for[i] = s;
            if (is_focused)
                app->focused_slot = s;  // so that the new slot's status reaches the status line
            start_slot_stream(app, &app->slots[s], desired[i], is_focused);
        }
        if (is_focused)
            app->focused_slot = slot_for[i];
    }
    // The first player, kept for the next stream, is stopped only when none came: a stop
    // between two files closes the audio output, and opening the next file waits for that.
    if (!used[0] && app->slots[0].active)
        stop_slot(&app->slots[0]);
    app->live_count = count;
    for (int i = 0; i < slot_limit; i++)
        app->live_tabs[i] = i < count ? slot_for[i] : -1;
    if (app->focused_slot >= 0)
        snprintf(app->status, sizeof app->status, "%s", app->slots[app->focused_slot].status);
    apply_slot_audio(app);
    app->dirty = 1;
}

void reorder_live_slots(application *app)
{
    if (app->hooks && app->hooks->reorder_live_slots) {
        app->hooks->reorder_live_slots(app);
        return;
    }
    if (app->live_count == 0)
        return;
    int desired[slot_limit], slot_for[slot_limit], used[slot_limit];
    int count = tab_store_live_tabs(&app->tabs, desired);
    // A move can change which pinned tabs are live; then the slots must be matched again.
    if (count != app->live_count || match_live_slots(app, desired, count, slot_for, used) != count) {
        sync_video_slots(app);
        return;
    }
    app->live_count = 0;
    app->focused_slot = -1;
    for (int i = 0; i < count; i++) {
        app->slots[slot_for[i]].tab_index = desired[i];
        app->live_tabs[app->live_count++] = slot_for[i];
        if (desired[i] == app->tabs.active)
            app->focused_slot = slot_for[i];
    }
    app->dirty = 1;
}

void restart_live_slots(application *app)
{
    if (app->hooks && app->hooks->restart_live_slots) {
        app->hooks->restart_live_slots(app);
        return;
    }
    for (int s = 0; s < slot_limit; s++) {
        video_slot *slot = &app->slots[s];
        if (slot->active && !slot->demo && slot->tab_index >= 0 && slot->tab_index < app->tabs.tab_count)
            begin_slot_stream(app, slot, slot->tab_index, s == app->focused_slot, 0);
    }
}

static void render_slot(mpv_render_context *render, int fbo_id, int width, int height, int format, int flip_y)
{
    if (!render || width <= 0 || height <= 0)
        return;
    mpv_opengl_fbo fbo = {fbo_id, width, height, format};
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(render, params);
}

// Software rendering into the slot's memory, top row first, rows padded to 64 bytes as libmpv
// prefers them.
int render_slot_pixels(video_slot *slot, int width, int height)
{
    if (!slot->render || width <= 0 || height <= 0)
        return 0;
    size_t stride = ((size_t)width * 4 + 63) & ~(size_t)63;
    size_t size = stride * (size_t)height;
    if (size > slot->pixels_size) {
        free(slot->pixels);
        slot->pixels = (unsigned char *)aligned_alloc(64, size);
        slot->pixels_size = slot->pixels ? size : 0;
        if (!slot->pixels)
            return 0;
    }
    int sw_size[2] = {width, height};
    char format[] = "bgr0";
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, sw_size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, slot->pixels},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return mpv_render_context_render(slot->render, params) >= 0 ? (int)(stride / 4) : 0;
}

void render_slot_to_fbo(mpv_render_context *render, int fbo_id, int width, int height, int format)
{
    render_slot(render, fbo_id, width, height, format, 1);
}

// The picture's top row first in memory: the order of the window's own buffer, so a tile can be
// copied into the window without turning it over.
void render_slot_upright(mpv_render_context *render, int fbo_id, int width, int height, int format)
{
    render_slot(render, fbo_id, width, height, format, 0);
}

void slot_video_ended(application *app, video_slot *slot, int is_focused, const mpv_event_end_file *end)
{
    slot->video_ready = 0;
    if (!slot->active)
        return;
    if (slot->hls_reported_error) {
        slot->hls_reported_error = 0;
        if (!slot->retry_at)
            schedule_slot_retry(app, slot, is_focused, "Video unavailable.");
        return;
    }
    if (end->playlist_entry_id && slot->playlist_entry_id && end->playlist_entry_id != slot->playlist_entry_id)
        return;
    if (end->reason == MPV_END_FILE_REASON_EOF) {
        release_stream(slot);
        schedule_slot_retry(app, slot, is_focused, "Stream ended.");
    } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
        if (slot->used_cache && !slot->hls && slot->channel[0] && slot->tab_index >= 0 &&
            slot->tab_index < app->tabs.tab_count) {
            slot->used_cache = 0;
            cache_drop_url(app, slot->platform, slot->channel);
            start_slot_stream(app, slot, slot->tab_index, is_focused);
            return;
        }
        release_stream(slot);
        char text[128];
        snprintf(text, sizeof text, "Video: %s.", mpv_error_string(end->error));
        if (is_focused && slot->retry_count == 0)
            notice(app, text);
        schedule_slot_retry(app, slot, is_focused, text);
    }
}

// The picture's size decides the size of the tile's framebuffer; a size that is gone (no video)
// reads as 0.
static int picture_size_property(video_slot *slot, const mpv_event_property *property)
{
    int *target = !strcmp(property->name, "height")    ? &slot->picture_h
                  : !strcmp(property->name, "dwidth")  ? &slot->picture_dw
                  : !strcmp(property->name, "dheight") ? &slot->picture_dh
                                                       : nullptr;
    if (!target)
        return 0;
    int64_t value = property->format == MPV_FORMAT_INT64 && property->data ? *(int64_t *)property->data : 0;
    int size = value > 0 && value <= 65535 ? (int)value : 0;
    if (size != *target) {
        *target = size;
        slot->video_dirty = 1;
    }
    return 1;
}

void slot_video_property(application *app, video_slot *slot, int is_focused, const mpv_event_property *property)
{
    if (picture_size_property(slot, property) || !property->data)
        return;
    if (!strcmp(property->name, "pause") && property->format == MPV_FORMAT_FLAG) {
        int value = *(int *)property->data;
        if (is_focused && slot->video_ready && value != slot->paused)
            feedback(app, value ? "Paused" : "Playing");
        slot->paused = value;
    } else if (!strcmp(property->name, "volume") && property->format == MPV_FORMAT_DOUBLE && is_focused) {
        double value = *(double *)property->data;
        if (slot->video_ready && value != app->volume) {
            char text[64];
            snprintf(text, sizeof text, "Volume %.0f%%", value);
            feedback(app, text);
        }
        app->volume = value;
    }
}

void video_events(application *app)
{
    for (auto &slot : app->slots) {
        if (!slot.mpv)
            continue;
        int is_focused = focused_video(app) == &slot;
        for (;;) {
            mpv_event *event = mpv_wait_event(slot.mpv, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            app->dirty = 1;
            switch (event->event_id) {
            case MPV_EVENT_SHUTDOWN:
                app->running = 0;
                break;
            case MPV_EVENT_START_FILE:
                slot.playlist_entry_id = event->data ? ((mpv_event_start_file *)event->data)->playlist_entry_id : 0;
                if (!slot.hls_reported_error)
                    slot.retry_at = 0;
                break;
            case MPV_EVENT_FILE_LOADED:
                slot.video_ready = 1;
                slot.picture_shown = 0;
                slot.retry_at = 0;
                slot.retry_count = 0;
                snprintf(slot.status, sizeof slot.status, "H / F1: controls");
                show_slot_status(app, &slot);
                break;
            case MPV_EVENT_END_FILE:
                slot_video_ended(app, &slot, is_focused, (mpv_event_end_file *)event->data);
                break;
            case MPV_EVENT_PROPERTY_CHANGE:
                slot_video_property(app, &slot, is_focused, (mpv_event_property *)event->data);
                break;
            default:
                break;
            }
        }
    }
}
