// Interfaces of modules that are built alongside the viewer and have not been merged yet.
// Each block mirrors the module's own header; when a module lands, its block goes away and
// vellicor.h includes the module's header instead.
#pragma once

#include "hls-stream.h"

// hls-stream.h: the background thread's prefetch and directory requests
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
int tab_store_add_blank(tab_store *store);
int tab_store_close(tab_store *store, int index);
int tab_store_switch(tab_store *store, int index);
int tab_store_move(tab_store *store, int from, int to);
int tab_store_pin_count(const tab_store *store);
void tab_store_unpin_all(tab_store *store);
int tab_store_set_pinned(tab_store *store, int index, int pinned);
int tab_store_live_tabs(const tab_store *store, int *out);
char *tab_store_default_path(void);
int tab_store_load(tab_store *store, const char *path);
int tab_store_save(const tab_store *store, const char *path);

