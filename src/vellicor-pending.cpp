// Weak stand-ins for the modules declared in vellicor-pending.h, so that the viewer builds and
// runs before they are merged. The real modules' definitions replace them at link time.
#include "vellicor-pending.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PENDING __attribute__((weak))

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
PENDING int tab_store_add_blank(tab_store *store)
{
    for (int i = 0; i < store->tab_count; i++)
        if (!store->tabs[i].channel[0]) {
            store->active = i;
            return i;
        }
    if (store->tab_count == tab_limit)
        return -1;
    int e = store->tab_count++;
    memset(&store->tabs[e], 0, sizeof store->tabs[e]);
    snprintf(store->tabs[e].platform, sizeof store->tabs[e].platform, "twitch");
    store->active = e;
    return e;
}
PENDING int tab_store_switch(tab_store *store, int index)
{
    if (index < 0 || index >= store->tab_count || index == store->active)
        return 0;
    if (!store->tabs[store->active].channel[0]) {
        int blank = store->active;
        memmove(&store->tabs[blank], &store->tabs[blank + 1], sizeof(stream_tab) * (size_t)(store->tab_count - blank - 1));
        store->tab_count--;
        memset(&store->tabs[store->tab_count], 0, sizeof(stream_tab));
        if (index > blank)
            index--;
    }
    store->active = index;
    return 1;
}
PENDING int tab_store_move(tab_store *store, int from, int to)
{
    if (from < 0 || to < 0 || from >= store->tab_count || to >= store->tab_count || from == to)
        return 0;
    stream_tab moved = store->tabs[from];
    if (from < to)
        memmove(&store->tabs[from], &store->tabs[from + 1], sizeof(stream_tab) * (size_t)(to - from));
    else
        memmove(&store->tabs[to + 1], &store->tabs[to], sizeof(stream_tab) * (size_t)(from - to));
    store->tabs[to] = moved;
    if (store->active == from)
        store->active = to;
    else if (from < store->active && store->active <= to)
        store->active--;
    else if (to <= store->active && store->active < from)
        store->active++;
    return 1;
}
PENDING int tab_store_pin_count(const tab_store *store)
{
    int n = 0;
    for (int i = 0; i < store->tab_count; i++)
        n += store->tabs[i].pinned && store->tabs[i].channel[0];
    return n;
}
PENDING void tab_store_unpin_all(tab_store *store)
{
    for (int i = 0; i < store->tab_count; i++)
        store->tabs[i].pinned = 0;
}
PENDING int tab_store_set_pinned(tab_store *store, int index, int pinned)
{
    if (index < 0 || index >= store->tab_count || !store->tabs[index].channel[0])
        return 0;
    if (pinned && !store->tabs[index].pinned && tab_store_pin_count(store) >= pin_limit)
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

