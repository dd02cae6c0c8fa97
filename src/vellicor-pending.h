// Interfaces of modules that are built alongside the viewer and have not been merged yet.
// Each block mirrors the module's own header; when a module lands, its block goes away and
// vellicor.h includes the module's header instead.
#pragma once

#include <stdint.h>

struct mpv_handle;

// platform.h
const char *platform_canonical(const char *name);
const char *platform_referer(const char *name);
int platform_parse_input(const char **platform, const char *input, char *channel);

// hls-stream.h
enum { hls_variant_limit = 12, hls_popular_limit = 128, hls_search_limit = 16 };
typedef void (*hls_wake_fn)(void *user);
struct hls_net;
struct hls_stream;
enum hls_event_kind : int32_t {
    hls_event_none = 0,
    hls_event_ready = 1,
    hls_event_kick_switch = 2,
    hls_event_fallback = 3,
    hls_event_error = 4,
};
struct hls_event {
    hls_event_kind kind;
    char platform[16];
    char channel[101];
    char quality[32];
    char variant_url[4096];
    char error[256];
};
struct hls_variant {
    char label[32];
    char url[2048];
    int bandwidth;
    int height;
    int fps;
    int audio_only;
};
struct hls_variant_list {
    hls_variant items[hls_variant_limit];
    int count;
};
int hls_valid_quality(const char *quality);
int hls_select_variant(const hls_variant_list *list, const char *quality);
hls_net *hls_net_create(hls_wake_fn wake, void *wake_user);
void hls_net_destroy(hls_net *net);
hls_stream *hls_stream_start(hls_net *net, const char *platform, const char *channel, const char *cached_url,
                             const char *quality, int allow_kick_fallback, char *uri_out, int uri_cap);
void hls_stream_stop(hls_stream *stream);
int hls_stream_poll(hls_stream *stream, hls_event *out);
int hls_stream_copy_variants(hls_stream *stream, hls_variant_list *out);
int hls_net_register_mpv(hls_net *net, mpv_handle *mpv);
int hls_net_take_prefetched(hls_net *net, char *platform, char *channel, hls_variant_list *out);
void hls_net_prefetch_url(hls_net *net, const char *platform, const char *channel, const char *quality);
void hls_net_load_popular(hls_net *net);

// tabs.h
enum {
    tab_limit = 12,
    recent_limit = 32,
    pin_limit = 4,
    tab_chat_side = 0,
    tab_chat_overlay = 1,
    tab_chat_hidden = 2,
};
struct stream_tab {
    char platform[16];
    char channel[101];
    int demo;
    int pinned;
};
struct tab_store {
    stream_tab tabs[tab_limit];
    int tab_count;
    int active;
    stream_tab recent[recent_limit];
    int recent_count;
    int has_chat_mode, chat_mode;
    int has_last_chat_mode, last_chat_mode;
    int has_chat_left, chat_left;
    int has_quality;
    char quality[32];
};
void tab_store_init(tab_store *store);
int tab_store_find(const tab_store *store, const char *platform, const char *channel);
void tab_store_remember(tab_store *store, const char *platform, const char *channel);
int tab_store_open(tab_store *store, const char *platform, const char *channel, int new_tab);
int tab_store_close(tab_store *store, int index);
int tab_store_set_pinned(tab_store *store, int index, int pinned);
int tab_store_live_tabs(const tab_store *store, int *out);
char *tab_store_default_path(void);
int tab_store_load(tab_store *store, const char *path);
int tab_store_save(const tab_store *store, const char *path);

// chat-images.h
enum { chat_image_base = 0xE000, chat_image_count = 128, chat_image_size = 64 };
struct chat_image {
    int width;
    int height;
    unsigned char *rgba;
};
char *chat_images_create(void);
void chat_images_remove(char *directory);
int chat_image_write(const char *directory, int slot, const chat_image *image);
int chat_image_read(const char *directory, int slot, chat_image *image);

// chat-screen.h
struct chat_screen;
chat_screen *chat_screen_new(int rows, int cols);
void chat_screen_free(chat_screen *screen);
void chat_screen_reset(chat_screen *screen);
void chat_screen_resize(chat_screen *screen, int rows, int cols);
int chat_screen_feed(chat_screen *screen, const char *data, int size);
int chat_screen_max_scroll(const chat_screen *screen);
