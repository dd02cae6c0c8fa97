// Weak stand-ins for the modules declared in vellicor-pending.h, so that the viewer builds and
// runs before they are merged. The real modules' definitions replace them at link time.
#include "vellicor-pending.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PENDING __attribute__((weak))

PENDING const char *platform_canonical(const char *name)
{
    if (!name)
        return nullptr;
    if (!strcmp(name, "twitch"))
        return "twitch";
    if (!strcmp(name, "kick"))
        return "kick";
    if (!strcmp(name, "youtube") || !strcmp(name, "yt"))
        return "youtube";
    return nullptr;
}

PENDING const char *platform_referer(const char *) { return "https://player.twitch.tv/"; }

PENDING int platform_parse_input(const char **platform, const char *input, char *channel)
{
    if (!input || !input[0])
        return 0;
    const char *name = *platform ? platform_canonical(*platform) : "twitch";
    if (!name)
        return 0;
    *platform = name;
    if (input[0] == '@') {
        if (strcmp(name, "twitch") && strcmp(name, "youtube"))
            return 0;
        *platform = "youtube";
    }
    size_t n = strlen(input);
    if (n > 100 || input[0] == '-')
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)input[i];
        if (!(isalnum(c) || c == '_' || c == '-' || (i == 0 && c == '@') || (c == '.' && input[0] == '@')))
            return 0;
        channel[i] = (char)tolower(c);
    }
    channel[n] = 0;
    return 1;
}

PENDING int hls_valid_quality(const char *quality)
{
    if (!quality || !quality[0])
        return 1;
    size_t n = strnlen(quality, 32);
    if (n >= 32)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)quality[i]) && quality[i] != '_')
            return 0;
    return 1;
}

PENDING int hls_select_variant(const hls_variant_list *list, const char *)
{
    return list && list->count > 0 ? 0 : -1;
}

PENDING hls_net *hls_net_create(hls_wake_fn, void *) { return nullptr; }
PENDING void hls_net_destroy(hls_net *) {}
PENDING hls_stream *hls_stream_start(hls_net *, const char *, const char *, const char *, const char *, int, char *, int)
{
    return nullptr;
}
PENDING void hls_stream_stop(hls_stream *) {}
PENDING int hls_stream_poll(hls_stream *, hls_event *) { return 0; }
PENDING int hls_stream_copy_variants(hls_stream *, hls_variant_list *) { return 0; }
PENDING int hls_net_register_mpv(hls_net *, mpv_handle *) { return -1; }
PENDING int hls_net_take_prefetched(hls_net *, char *, char *, hls_variant_list *) { return 0; }
PENDING void hls_net_prefetch_url(hls_net *, const char *, const char *, const char *) {}
PENDING void hls_net_load_popular(hls_net *) {}

PENDING void tab_store_init(tab_store *store) { memset(store, 0, sizeof *store); }
PENDING int tab_store_find(const tab_store *store, const char *platform, const char *channel)
{
    if (!platform || !channel || !channel[0])
        return -1;
    for (int i = 0; i < store->tab_count; i++)
        if (!store->tabs[i].demo && !strcmp(store->tabs[i].platform, platform) &&
            !strcmp(store->tabs[i].channel, channel))
            return i;
    return -1;
}
PENDING void tab_store_remember(tab_store *, const char *, const char *) {}
PENDING int tab_store_open(tab_store *store, const char *platform, const char *channel, int new_tab)
{
    int e = tab_store_find(store, platform, channel);
    if (e < 0) {
        if (!new_tab && store->tab_count > 0) {
            e = store->active;
        } else {
            if (store->tab_count == tab_limit)
                return -1;
            e = store->tab_count++;
        }
        memset(&store->tabs[e], 0, sizeof store->tabs[e]);
        snprintf(store->tabs[e].platform, sizeof store->tabs[e].platform, "%s", platform);
        snprintf(store->tabs[e].channel, sizeof store->tabs[e].channel, "%s", channel);
    }
    store->active = e;
    return e;
}
PENDING int tab_store_close(tab_store *store, int index)
{
    if (index < 0 || index >= store->tab_count)
        return 0;
    memmove(&store->tabs[index], &store->tabs[index + 1], sizeof(stream_tab) * (size_t)(store->tab_count - index - 1));
    store->tab_count--;
    memset(&store->tabs[store->tab_count], 0, sizeof(stream_tab));
    if (store->active >= store->tab_count)
        store->active = store->tab_count > 0 ? store->tab_count - 1 : 0;
    return 1;
}
PENDING int tab_store_set_pinned(tab_store *store, int index, int pinned)
{
    if (index < 0 || index >= store->tab_count)
        return 0;
    store->tabs[index].pinned = pinned ? 1 : 0;
    return 1;
}
PENDING int tab_store_live_tabs(const tab_store *store, int *out)
{
    int n = 0;
    if (store->tab_count == 0)
        return 0;
    if (store->active >= 0 && store->active < store->tab_count && store->tabs[store->active].channel[0])
        out[n++] = store->active;
    for (int i = 0; i < store->tab_count && n < 4; i++)
        if (i != store->active && store->tabs[i].pinned && store->tabs[i].channel[0])
            out[n++] = i;
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && out[j - 1] > out[j]; j--) {
            int t = out[j];
            out[j] = out[j - 1];
            out[j - 1] = t;
        }
    return n;
}
PENDING char *tab_store_default_path(void) { return nullptr; }
PENDING int tab_store_load(tab_store *, const char *) { return 0; }
PENDING int tab_store_save(const tab_store *, const char *) { return 0; }

PENDING char *chat_images_create(void) { return nullptr; }
PENDING void chat_images_remove(char *directory) { free(directory); }
PENDING int chat_image_write(const char *directory, int slot, const chat_image *image)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%03d.rgba", directory, slot);
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    unsigned char head[6] = {'E', 'M', 'T', '1', (unsigned char)image->width, (unsigned char)image->height};
    size_t size = (size_t)image->width * (size_t)image->height * 4;
    int ok = fwrite(head, 1, 6, f) == 6 && fwrite(image->rgba, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
PENDING int chat_image_read(const char *, int, chat_image *image)
{
    image->width = image->height = 0;
    image->rgba = nullptr;
    return 0;
}

struct chat_screen {
    int rows, cols;
};
PENDING chat_screen *chat_screen_new(int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return nullptr;
    chat_screen *screen = (chat_screen *)calloc(1, sizeof *screen);
    if (screen) {
        screen->rows = rows;
        screen->cols = cols;
    }
    return screen;
}
PENDING void chat_screen_free(chat_screen *screen) { free(screen); }
PENDING void chat_screen_reset(chat_screen *) {}
PENDING void chat_screen_resize(chat_screen *screen, int rows, int cols)
{
    if (screen && rows > 0 && cols > 0) {
        screen->rows = rows;
        screen->cols = cols;
    }
}
PENDING int chat_screen_feed(chat_screen *, const char *, int) { return 0; }
PENDING int chat_screen_max_scroll(const chat_screen *) { return 0; }
