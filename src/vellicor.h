// The viewer's shared state and the operations its source files share: the entry point and
// process modes, start-up and the main loop, video slots and their supervision, layout,
// text drawing and frame rendering.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <stdint.h>

#include "chat-images.h"
#include "chat-screen.h"
#include "chat-selection.h"
#include "hls-stream.h"
#include "platform.h"
#include "tabs.h"
#include "terminal-process.h"

// Chat modes.
enum { chat_side = tab_chat_side, chat_overlay = tab_chat_overlay, chat_hidden = tab_chat_hidden };

enum {
    slot_limit = 4,
    glyph_limit = 1024,
    resolve_cache_limit = 12,
    header_height = 30,
    feedback_ms = 1800,
    interface_hold_ms = 250,  // at start, how long the window waits for the first picture to draw the rest
};

enum { undo_limit = 32 };

// Playback and window controls of the focused stream.
enum {
    control_pause = 0,
    control_mute = 1,
    control_down = 2,
    control_up = 3,
    control_full = 4,
    control_retry = 5,
    control_help = 6,
};

enum {
    resolve_cache_ttl_ms = 600000,
    retry_base_ms = 1000,
    retry_max_ms = 15000,
};

// The command line's choices; they win over the stored settings at start-up.
struct viewer_options {
    const char *font;        // points into the argument vector
    const char *emoji_font;  // points into the argument vector
    int muted;
    int chat_mode;
    int chat_mode_set;
    int chat_left;
    int chat_left_set;
    char quality[32];
    int quality_set;
};

// One of the four players with its render context, framebuffer, stream and retry state.
struct video_slot {
    mpv_handle *mpv;
    mpv_render_context *render;
    GLuint fbo;
    GLuint fbo_tex;
    int fbo_w, fbo_h;
    int picture_h, picture_dw, picture_dh;  // source height and display size; 0 = not known
    unsigned char *pixels;                  // the picture in memory, with software rendering
    size_t pixels_size;
    int video_dirty;
    hls_stream *hls;
    char hls_uri[64];
    int hls_reported_error;
    int used_cache;
    char platform[16];
    char channel[101];
    char active_quality[32];
    int demo;
    int active;
    int tab_index;
    int video_ready;
    int picture_shown;  // a picture of the loaded file has been drawn
    int paused;
    int64_t playlist_entry_id;
    Uint64 retry_at;
    int retry_count;
    char status[256];
};

// One remembered resolution: a playlist address and/or the stream's variant list.
struct resolve_cache_entry {
    char platform[16];
    char channel[101];
    char *url;
    hls_variant_list *variants;
    Uint64 expires_at;
};

// One step of the undo list: the whole state before an action.
struct undo_state {
    tab_store tabs;
    int chat_mode;
    int last_chat_mode;
    int chat_left;
    int font_size;
    double split_ratio;
    char quality[32];
    char label[48];
};

// Channel entry suggestions and the quality menu.
enum {
    entry_list_limit = 48,        // candidates in one suggestion list
    entry_visible_limit = 12,     // suggestion rows shown at most
    search_debounce_ms = 120,     // quiet time after typing before a channel search goes out
    search_min_length = 2,        // characters a searched query needs
    popular_fallback_count = 78,  // rows of the built-in list of well-known channels
    quality_row_limit = 13,       // "Best (auto)" and up to 12 variants
    quality_preset_count = 7,
};

// Where a suggestion came from; lower numbers are nearer to the user.
enum entry_source {
    entry_src_recent = 0,
    entry_src_tab = 1,
    entry_src_search = 2,
    entry_src_live = 3,
    entry_src_popular = 4,
};

// One channel suggestion of the channel entry.
struct entry_candidate {
    char platform[16];
    char channel[101];  // as its source gave it (YouTube handles with "@")
    int viewers;        // 0 when unknown
    int live;
    int source;         // entry_source
    int prefix_match;   // the query matched at the start of the name
    uint32_t key;       // hash of platform and channel: most duplicate checks end on it
};

// One row of the built-in list of well-known channels.
struct popular_channel {
    const char *platform;
    const char *channel;
};

// A box drawn over the video, kept as a texture while what it shows stays the same: text
// costs one draw per character, the kept box one per frame.
struct overlay_cache {
    GLuint fbo, texture;
    int width, height;
    Uint64 key;  // what the texture shows, 0 for nothing
};

// One row of the quality menu as drawn.
struct quality_row {
    char label[48];  // numbered "1. " .. "9. " for the first nine rows, three blanks after
    char right[32];  // right-aligned: a bandwidth, the reported quality, or empty
    int active;      // the row's value is the current preference
};

struct application;

// Where the input and action code reaches the video slots and the chat child. Null members
// (or a null table) mean the real operations; tests record the calls instead.
struct viewer_hooks {
    void (*sync_video_slots)(application *app);
    void (*reorder_live_slots)(application *app);
    void (*restart_live_slots)(application *app);
    void (*restart_slot)(application *app, video_slot *slot, int tab_index);
    void (*restart_chat)(application *app);
    void (*stop_chat)(application *app);
    void (*search_channels)(application *app, const char *platform, const char *query);
};

// One cached glyph or emote image texture.
struct glyph {
    uint32_t code;
    GLuint texture;
    int width, height;
    int left, top;
    int valid;
    int color;
    int tile;
};

// Turns a rendered glyph's tight pixel rows into a texture; returns the texture name (0 for
// none). The window's build uploads to OpenGL; tests count uploads instead.
typedef GLuint (*glyph_upload_fn)(const unsigned char *pixels, int width, int height, int color);
typedef void (*glyph_release_fn)(GLuint texture);

typedef void(APIENTRY *use_program_fn)(GLuint);
typedef void(APIENTRY *bind_framebuffer_fn)(GLenum, GLuint);
typedef void(APIENTRY *gen_framebuffers_fn)(GLsizei, GLuint *);
typedef void(APIENTRY *delete_framebuffers_fn)(GLsizei, const GLuint *);
typedef void(APIENTRY *framebuffer_texture_2d_fn)(GLenum, GLenum, GLenum, GLuint, GLint);
typedef void(APIENTRY *active_texture_fn)(GLenum);
typedef void(APIENTRY *bind_buffer_fn)(GLenum, GLuint);
typedef void(APIENTRY *blit_framebuffer_fn)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);

// The viewer's single state record, zero-filled at allocation.
struct tab_saver;

struct application {
    SDL_Window *window;
    SDL_GLContext gl;

    video_slot slots[slot_limit];
    int live_tabs[slot_limit];
    int live_count;
    int focused_slot;

    Uint32 wake_event;

    FT_Library ft;
    FT_Face face;
    FT_Face emoji_face;
    void *font_data;
    void *emoji_data;
    int emoji_ready;
    char *image_directory;

    glyph glyphs[glyph_limit];
    glyph_upload_fn glyph_upload;    // null: upload to OpenGL
    glyph_release_fn glyph_release;  // null: glDeleteTextures

    GLuint chat_texture;
    int chat_width, chat_height;
    GLuint chat_fbo;  // framebuffer of chat_texture: the side pane is drawn into it

    int font_size;
    int pixel_font, cell_width, line_height, ascent;
    int width, height, split, rows, cols, margin, top_bar, header;
    double scale, scale_x, scale_y;
    double split_ratio;

    int dragging_divider, drag_divider_moved, divider_offset;
    int divider_press_split;  // split at the press of a divider drag
    chat_selection selection;
    int selecting, selection_moved, selection_scroll;
    SDL_Point selection_press;
    SDL_Cursor *resize_cursor;
    SDL_Cursor *text_cursor;

    chat_screen *screen;
    int scroll;
    terminal_process chat;
    int chat_active, chat_notice;
    char chat_platform[16];
    char chat_channel[101];
    int chat_demo;
    int chat_unseen;      // chat output read since the pane last drew its cells
    Uint64 chat_drawn_at;  // when the pane last drew its cells (milliseconds tick)

    char *executable;
    char *tabs_path;
    tab_store tabs;
    struct hls_net *hls_net;
    hls_stream *early_hls;
    char early_platform[16];
    char early_channel[101];
    char early_uri[64];
    int early_loaded;  // slot 0's player is already loading the early stream
    int prefetched_tabs;
    resolve_cache_entry resolve_cache[resolve_cache_limit];

    int tab_x0[tab_limit], tab_x1[tab_limit], tab_y0[tab_limit], tab_y1[tab_limit];
    int dragging_tab, drag_tab_index, drag_tab_moved;

    int recent_pick;
    int skip_text_input;

    const char *platform;
    char channel[101];

    char entry[512];
    char entry_filter[512];
    Uint64 search_due;
    char search_sent_platform[16];
    char search_sent_query[101];
    int entry_row_count;
    SDL_Rect entry_row_rect[entry_visible_limit];  // suggestion rows drawn last, for clicks
    int entry_row_index[entry_visible_limit];      // the list index each of them shows
    char quality_row_value[quality_row_limit][32];  // the quality menu's rows drawn last
    SDL_Rect quality_row_rect[quality_row_limit];
    int quality_row_count;
    overlay_cache entry_overlay, quality_overlay;

    char status[256];
    int entering;
    int demo;
    int running, dirty;
    int render_pending;        // something to draw, waiting for its presentation slot
    Uint64 present_period_us;  // 0 when buffer swaps are paced by vsync
    Uint64 next_present_us;
    int fullscreen, show_help;
    int show_quality, quality_pick;

    char quality[32];
    int chat_mode, last_chat_mode, chat_left;
    int muted;
    double volume;

    char feedback[128];
    Uint64 feedback_until;
    // A message about the tabs file (a failed save, a file that could not be read at start)
    // replaces the banner of the change that caused it, so the user learns that the change was
    // not kept, and is not pushed out by a newer banner: it moves beside it (held_feedback)
    // until its own time is up.
    int feedback_from_tabs_file;
    char held_feedback[128];
    Uint64 held_feedback_until;
    char tabs_notice[128];  // what start-up found wrong with the tabs file, for the first loop pass to show
    int tabs_refused;       // errno: the file at tabs_path could not be read and no save may replace it

    undo_state undo[undo_limit];
    int undo_count;
    undo_state drag_undo;

    const viewer_hooks *hooks;

    use_program_fn use_program;
    bind_framebuffer_fn bind_framebuffer;
    gen_framebuffers_fn gen_framebuffers;
    delete_framebuffers_fn delete_framebuffers;
    framebuffer_texture_2d_fn framebuffer_texture_2d;
    active_texture_fn active_texture;
    bind_buffer_fn bind_buffer;
    blit_framebuffer_fn blit_framebuffer;  // optional: copies tiles without a drawing pass
    int software_video;                    // players render into memory (software OpenGL)
    int blit_checked;                      // the first copy succeeded (or turned copying off)
    int blit_failed_frame;                 // copying was turned off while drawing this frame
    SDL_Thread *startup_thread;            // start-up work beside the window's creation
    tab_saver *saver;                      // writes the tabs file; made by the first save
    Uint64 interface_held_until;           // till then, or the first picture, frames show only pictures
    char audio_outputs[64];                // libmpv's sound outputs that can work here, best first
    int silence_noted;                     // the user was told that there is no sound
};

// Entry point and process modes.
int app_main(int argc, char **argv);
int run_worker(int argc, char **argv, int *handled);
int demo_chat(void);
void sleep_ms(int ms);
void keep_large_blocks_mapped(void);  // the viewer's memory goes back to the system when freed
int viewer_arguments(application *app, viewer_options *options, int argc, char **argv);
int viewer_option(application *app, viewer_options *options, const char *flag, const char *value);
void viewer_usage(void);
[[noreturn]] void fatal(const char *message);
void prepare_demo_image(const char *directory);

// Start-up, main loop and shutdown.
// What the record holds before the options are read.
void set_application_defaults(application *app);
// The view settings the options give, before anything is opened.
void set_view_options(application *app, const viewer_options *options);
void initialize_view(application *app, const viewer_options *options);
// Loads one font file into the main face (or the emoji face); 0 when it cannot be used.
int open_font(application *app, const char *path, int emoji);
void close_fonts(application *app);
void finish_startup_work(application *app);  // waits for the start-up helper thread, if any
void viewer_loop(application *app);
void destroy_player(application *app);
void destroy_view(application *app);
void wake(void *user);
int is_software_gl(void);
void *get_proc(void *ctx, const char *name);
void update_window_title(application *app);
void feedback(application *app, const char *text);
void clear_feedback(application *app);  // removes the banner, but not a live tabs-file message
// The tabs file is read at start by load_tabs_file, which moves a file it cannot use aside
// (or, when it cannot read it, keeps every save from replacing it) and leaves a message in
// tabs_notice. It is written by a thread of its own: save_tabs queues the store (the newest
// queued store wins), report_tab_saves (on each loop pass) shows the start-up message and a
// failed write on the banner, wait_tab_saves waits until everything queued is written and
// reports it, stop_tab_saver writes what is queued and ends the thread.
void load_tabs_file(application *app);
void save_tabs(application *app);
void report_tab_saves(application *app);
void wait_tab_saves(application *app);
void stop_tab_saver(application *app);
void window_size_for(int usable_w, int usable_h, int readable, int *w, int *h, int *min_w, int *min_h);

// Video slots.
// The slot of the active tab, or null when the active tab is not live.
video_slot *focused_video(application *app);
void create_slot_player(application *app, video_slot *slot, int muted);
void release_stream(video_slot *slot);
// The two halves of create_slot_player, each null or the message to stop with: the player
// itself, which needs no window, and its render context: into memory (`software`), which needs
// no window either, or through OpenGL, with the context current.
const char *open_slot_player(application *app, video_slot *slot, int muted);
const char *attach_slot_renderer(application *app, video_slot *slot, int software);
// Loads the early stream into the slot's player, which has its renderer into memory, before the
// window exists; the first tab's start then finds it loading.
void load_early_stream(application *app, video_slot *slot);
void begin_slot_stream(application *app, video_slot *slot, int tab_idx, int is_focused, int is_retry);
void start_slot_stream(application *app, video_slot *slot, int tab_idx, int is_focused);
void load_slot_hls(application *app, video_slot *slot);
// Sets a string property without waiting for the player; requests keep their order.
void set_property_async(mpv_handle *mpv, const char *name, const char *value);
void stop_slot(video_slot *slot);
void destroy_slot_player(application *app, video_slot *slot);
// Stops every stream, the early one included, then destroys every slot's player.
void destroy_slot_players(application *app);
void apply_slot_audio(application *app);
// Where the sound servers and devices that libmpv can play through are found.
struct sound_places {
    const char *runtime_dir;      // the session's runtime folder (XDG_RUNTIME_DIR), or null
    const char *pulse_server;     // PULSE_SERVER, or null
    const char *pipewire_dir;     // PIPEWIRE_RUNTIME_DIR, or null
    const char *pipewire_remote;  // PIPEWIRE_REMOTE, or null
    const char *devices;          // the ALSA device folder
    const char *shm;              // the shared-memory folder where JACK servers listen
    unsigned uid;
};
// libmpv's sound outputs that have a server or device to reach, best first, comma-separated
// as its "ao" option takes them; empty when there is none.
void find_audio_outputs(const sound_places *places, char *out, size_t cap);
// Chooses the players' sound outputs once, from this process's environment, into
// `audio_outputs`; the first stream started says on standard error when there is no sound.
void choose_audio_outputs(application *app);
int match_live_slots(const application *app, const int *desired, int count, int *slot_for, int *used);
void sync_video_slots(application *app);
void reorder_live_slots(application *app);
void restart_live_slots(application *app);
void render_slot_to_fbo(mpv_render_context *render, int fbo_id, int width, int height, int format);
int render_slot_pixels(video_slot *slot, int width, int height);  // row length, 0 on failure
void render_slot_upright(mpv_render_context *render, int fbo_id, int width, int height, int format);
void video_events(application *app);
void slot_video_ended(application *app, video_slot *slot, int is_focused, const mpv_event_end_file *end);
void slot_video_property(application *app, video_slot *slot, int is_focused, const mpv_event_property *property);

// Stream supervision and the resolve cache.
void drain_workers(application *app);
void handle_slot_hls_event(application *app, video_slot *slot, const hls_event *ev);
void handle_hls_ready(application *app, video_slot *slot, const hls_event *ev, int is_focused);
void switch_slot_to_kick(application *app, video_slot *slot);
void load_slot_url(application *app, video_slot *slot, const char *url, int from_cache);
void handle_hls_error(application *app, video_slot *slot, const hls_event *ev, int is_focused);
void prefetch_inactive_tabs(application *app);
void schedule_slot_retry(application *app, video_slot *slot, int is_focused, const char *reason);
int slot_retry_delay_ms(int retry_count);
void poll_slot_retries(application *app);
int cache_pick_slot(application *app, const char *platform, const char *channel);
void cache_store_variants(application *app, const char *platform, const char *channel, const hls_variant_list *variants);
void cache_store_url(application *app, const char *platform, const char *channel, const char *url);
const hls_variant_list *cache_find_variants(application *app, const char *platform, const char *channel);
const char *cache_find_url(application *app, const char *platform, const char *channel);
void cache_drop_url(application *app, const char *platform, const char *channel);
void cache_free_all(application *app);
// Copies at most cap - 1 bytes of text and ends them; a null text copies as empty.
void copy_text(char *out, size_t cap, const char *text);
void copy_display_text(char *out, size_t cap, const char *text);

// Layout and metrics.
void layout(application *app);
void layout_for_size(application *app, int logical_w, int logical_h, int drawable_w, int drawable_h);
void size_chat_font(application *app, int pixels);
void size_chat_terminal(application *app);
int chat_x(const application *app);
int chat_w(const application *app);
int divider_x(const application *app);
int on_divider(const application *app, int x, int y);
int point_in_chat(const application *app, int x, int y);
int video_x(const application *app);
int video_y(const application *app);
int video_w(const application *app);
int video_h(const application *app);
SDL_Rect make_rect(int x, int y, int w, int h);
SDL_Rect tile_rect(const application *app, int index, int count);
int tile_at(const application *app, SDL_Point point);
// Where a tile's picture goes: the size libmpv fills completely (no bars of its own to clear),
// centred in the tile; the whole tile while the picture's size is not known.
SDL_Rect tile_picture_rect(SDL_Rect tile, int source_h, int display_w, int display_h);
void overlay_box_pos(const application *app, int w, int h, int *x, int *top);

// Glyph cache and text drawing.
glyph *glyph_lookup(application *app, uint32_t code);
void character(application *app, uint32_t code, int x, int y, int r, int g, int b, int cells);
void label(application *app, const char *text, int x, int y, int r, int g, int b);
void rectangle_alpha(int x, int y, int width, int height, int r, int g, int b, int a);
void rectangle(int x, int y, int width, int height, int r, int g, int b);
void outline_alpha(int x, int y, int width, int height, int r, int g, int b, int a);
void textured_quad(SDL_Rect r, int bottom_row_first);  // the bound texture over r
void clear_glyphs(application *app);
void copy_color_row(unsigned char *out, const unsigned char *in, int width);
void glyph_quad_rect(const application *app, const glyph *entry, int x, int y, int cells, SDL_Rect *quad);

// Frame rendering.
void render(application *app);
void draw_banner(application *app, const char *text, int row);  // row 0 at the top, the next below it
int use_offscreen_video(const application *app);

// The chat child in the viewer: started for the shown channel, read on every main-loop pass.
void notice(application *app, const char *message);
void terminal_feed(application *app, const char *data, int size);
void start_chat(application *app);
void stop_chat(application *app);
void restart_chat(application *app);
void drain_chat(application *app);
void close_chat(application *app);  // at exit: ends the child; the image folder goes with the view

// Chat pane drawing. The side pane is drawn into its texture before anything is drawn into the
// window (draw_chat_pane), so that the window's drawing is not split in two; draw_chat puts it
// (or the overlay) over the video.
void draw_chat_pane(application *app);
void draw_chat(application *app);
void draw_chat_contents(application *app, int cx, int width);
// The cell to draw at (row, col) with reverse video and the selection's colours applied; 0
// when nothing is drawn there (no cell, or the right half of a wide character).
int chat_cell_at(application *app, int row, int col, chat_cell *out);
// How many cells wide the box of code point `code` of the cell at column `col` is.
int chat_glyph_cells(const application *app, uint32_t code, const chat_cell *cell, int col);
void chat_heading(const application *app, char *out, size_t cap);

// Chat text selection.
void clear_selection(application *app);
void begin_selection(application *app, SDL_Point point);
void move_selection(application *app, SDL_Point point);
void copy_selection(application *app);

// Channel entry: editing, the debounced live search, completion and submission. The "_at"
// forms take the tick count as an argument; the plain ones read SDL's clock.
void enter_channel(application *app, const char *prompt);
int append_entry(application *app, const char *text, int capacity);
void erase_entry(application *app);
void entry_filter_changed(application *app);
void entry_filter_changed_at(application *app, Uint64 now);
int parse_entry_query(const char *input, char *plat_out, char *query_out);
const char *strip_at(const char *text);
void poll_entry_search(application *app);
int poll_entry_search_at(application *app, Uint64 now);  // 1 when a search went out
void complete_entry(application *app);
void apply_candidate_to_entry(application *app, const entry_candidate *candidate, int sync_filter);
int submit_channel(application *app);
int click_entry_suggestion(application *app, SDL_Point point);
void cancel_entry(application *app);
void entry_key(application *app, SDL_Keycode key, int control);

// Boxes over the video kept as textures. paint draws the box with the usual primitives and
// overlay_scissor in window coordinates; key says what it shows (same key, same picture).
typedef void (*overlay_paint_fn)(application *app, const void *data);
void draw_overlay(application *app, overlay_cache *cache, SDL_Rect box, Uint64 key, overlay_paint_fn paint,
                  const void *data);
void release_overlay(application *app, overlay_cache *cache);
void overlay_scissor(const application *app, int x, int y, int w, int h);
Uint64 overlay_key(Uint64 key, const void *data, size_t size);
Uint64 overlay_key_text(Uint64 key, const char *text);

// Channel suggestions and the entry box.
extern const popular_channel popular_fallback[popular_fallback_count];
int build_entry_suggestions(application *app, const char *filter_text, entry_candidate *out);
int add_entry_candidate(entry_candidate *out, int count, const char *platform, const char *channel, int viewers,
                        int live, int source, const char *plat_filter, const char *query);
int add_remote_candidates(entry_candidate *out, int count, const hls_suggestion *items, int n, int source,
                          const char *plat, const char *query);
void sort_entry_candidates(entry_candidate *out, int count);
int candidate_better(const entry_candidate *a, const entry_candidate *b);
void pick_recent(application *app, int delta);
// The tag at a suggestion's right ("12k live", "recent", ...); returns its grey level.
int entry_candidate_tag(const entry_candidate *candidate, char *out, size_t cap);
// The entry box as the next frame draws it: where it goes, its list and the rows shown.
// Placing it records the rows for clicks.
struct entry_box {
    int x, y, width, height;  // width 0: nothing is drawn
    int rows;                 // suggestion rows shown
    int first;                // list index of the first row shown
    int count;                // candidates in the list
    entry_candidate list[entry_list_limit];
};
void place_channel_entry(application *app, entry_box *box);
void draw_channel_entry(application *app);

// Quality menu.
struct quality_box {
    int x, top, width, height;  // width 0: nothing is drawn
    int count;                  // rows populated (those drawn are quality_row_count)
    quality_row rows[quality_row_limit];
};
void add_quality_row(application *app, quality_row *rows, int idx, const char *val, const char *text,
                     const char *right, const char *pref);
int populate_quality_rows(application *app, quality_row *rows);
void format_bandwidth(int bandwidth, char *out, size_t cap);
void place_quality_menu(application *app, quality_box *box);
void draw_quality_menu(application *app);
void open_quality_menu(application *app);
void quality_menu_key(application *app, SDL_Keycode key, Uint16 mod);
int click_quality_row(application *app, SDL_Point point);

// Tab actions.
int tab_at(const application *app, SDL_Point point);
void switch_tab(application *app, int index);
void open_new_tab(application *app);
void close_current_tab(application *app);
void move_tab(application *app, int from, int to);
void toggle_pin_tab(application *app, int index);
void unpin_all_tabs(application *app);
void activate_current_tab(application *app, int announce);
void enter_empty_state(application *app);
void cancel_drag(application *app);

// View settings and undo.
void capture_undo(const application *app, undo_state *out, const char *label);
void commit_undo(application *app, const undo_state *state);
int commit_undo_if_changed(application *app, const undo_state *state);
void push_undo(application *app, const char *label);
void undo_action(application *app);
void set_chat_mode(application *app, int mode);
void toggle_chat_side(application *app);
void adjust_font_size(application *app, int step);
void set_video_quality(application *app, const char *quality);
void cycle_video_quality(application *app);
void video_control(application *app, int control);

// Keyboard, mouse and window events.
void input_event(application *app, const SDL_Event *event);
void handle_key(application *app, const SDL_KeyboardEvent *event);
int tab_key_index(SDL_Keycode key);
void handle_mouse_button(application *app, const SDL_MouseButtonEvent *event);
void mouse_press(application *app, SDL_Point point);
void mouse_release(application *app, SDL_Point point);
void mouse_motion(application *app, SDL_Point point);
void mouse_wheel(application *app, const SDL_MouseWheelEvent *event);
void handle_window_event(application *app, const SDL_WindowEvent *event);
void pointer_cursor(application *app, SDL_Point point);
SDL_Point mouse_point(const application *app, int x, int y);
