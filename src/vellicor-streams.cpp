// Stream supervision: the engine's prefetch results and stream events, the retry schedule
// and the resolve cache of playlist addresses and variant lists.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emote-spans.h"
#include "vellicor.h"

// Sets the slot's status text and mirrors it to the window-wide status only while this slot has
// focus, so a background slot never overwrites what the focused one reports.
static void set_slot_status(application *app, video_slot *slot, const char *text)
{
    snprintf(slot->status, sizeof slot->status, "%s", text);
    if (focused_video(app) == slot)
        snprintf(app->status, sizeof app->status, "%s", slot->status);
}

// Stops a slot's own stream (the player keeps running) and forgets its address.
void release_stream(video_slot *slot)
{
    // The slot's stream handle is cleared right after stopping, so `drain_workers` stops polling
    // it and a later release does not stop it twice.
    hls_stream_stop(slot->hls);
    slot->hls = nullptr;
    slot->hls_uri[0] = 0;
}

void copy_text(char *out, size_t cap, const char *text)
{
    // With zero capacity there is no room even for the terminator, so nothing is written.
    if (!cap)
        return;
    if (!text)
        text = "";
    // `strnlen` caps the copy at cap-1 bytes, leaving one byte for the terminator; longer text is
    // cut short.
    size_t n = strnlen(text, cap - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// Texts from the network reach the screen: control bytes become spaces.
void copy_display_text(char *out, size_t cap, const char *text)
{
    scrub_text(out, (int)cap, text, (int)strlen(text), 0);
}

void drain_workers(application *app)
{
    drain_chat(app);
    report_tab_saves(app);
    if (app->hls_net) {
        char platform[16], channel[101];
        // One scratch list receives each prefetched result in turn; `cache_store_variants` copies
        // it, so the buffer is reused for every result and freed once. If the allocation fails, no
        // prefetched results are taken on this pass.
        hls_variant_list *list = (hls_variant_list *)malloc(sizeof *list);
        while (list && hls_net_take_prefetched(app->hls_net, platform, channel, list))
            cache_store_variants(app, platform, channel, list);
        free(list);
    }
    hls_event ev;
    for (auto &slot : app->slots) {
        // Each slot's events are drained completely before moving on; a slot whose handle is
        // released while an event is handled leaves the loop because `slot.hls` becomes null.
        while (slot.hls && hls_stream_poll(slot.hls, &ev)) {
            handle_slot_hls_event(app, &slot, &ev);
            app->dirty = 1;
        }
    }
}

void handle_slot_hls_event(application *app, video_slot *slot, const hls_event *ev)
{
    int is_focused = focused_video(app) == slot;
    switch (ev->kind) {
    case hls_event_ready:
        handle_hls_ready(app, slot, ev, is_focused);
        break;
    case hls_event_kick_switch:
        switch_slot_to_kick(app, slot);
        break;
    case hls_event_fallback:
        load_slot_url(app, slot, ev->variant_url, 0);
        break;
    case hls_event_error:
        handle_hls_error(app, slot, ev, is_focused);
        break;
    default:
        break;
    }
    app->dirty = 1;
}

void handle_hls_ready(application *app, video_slot *slot, const hls_event *ev, int)
{
    hls_variant_list *list = (hls_variant_list *)malloc(sizeof *list);
    // A full variant list is cached in preference to the single chosen address, because a list can
    // later serve any quality setting while a lone address only serves "best".
    if (list && hls_stream_copy_variants(slot->hls, list) > 0)
        cache_store_variants(app, ev->platform, ev->channel, list);
    else if (ev->variant_url[0])
        cache_store_url(app, ev->platform, ev->channel, ev->variant_url);
    free(list);
    if (ev->quality[0])
        snprintf(slot->active_quality, sizeof slot->active_quality, "%s", ev->quality);
    if (!slot->video_ready)
        set_slot_status(app, slot, "Loading video...");
    // Other tabs are prefetched only once, after the first stream becomes ready, so startup
    // bandwidth goes first to the stream being watched.
    if (app->hls_net && !app->demo) {
        if (!app->prefetched_tabs) {
            prefetch_inactive_tabs(app);
            app->prefetched_tabs = 1;
        }
        hls_net_load_popular(app->hls_net);
    }
}

void prefetch_inactive_tabs(application *app)
{
    for (int i = 0; i < app->tabs.tab_count; i++) {
        const stream_tab *tab = &app->tabs.tabs[i];
        // Skips the active tab, demo tabs, tabs with no channel and channels that already have a
        // live cached address.
        if (i == app->tabs.active || tab->demo || !tab->channel[0] || cache_find_url(app, tab->platform, tab->channel))
            continue;
        hls_net_prefetch_url(app->hls_net, tab->platform, tab->channel, app->quality);
    }
}

void switch_slot_to_kick(application *app, video_slot *slot)
{
    int is_focused = focused_video(app) == slot;
    cancel_drag(app);
    snprintf(slot->platform, sizeof slot->platform, "kick");
    tab_store *tabs = &app->tabs;
    int found = tab_store_find(tabs, "kick", slot->channel);
    int own_valid = slot->tab_index >= 0 && slot->tab_index < tabs->tab_count;
    int merged = 0;
    // When no other tab holds this Kick channel, or the match is the slot's own tab, the slot's
    // own tab is relabelled as Kick, but only if it still shows the same channel. Otherwise the
    // slot's tab is closed in favour of the existing Kick tab.
    if (found < 0 || found == slot->tab_index || !own_valid) {
        if (found < 0 || found == slot->tab_index) {
            if (own_valid && !strcmp(tabs->tabs[slot->tab_index].channel, slot->channel))
                snprintf(tabs->tabs[slot->tab_index].platform, sizeof tabs->tabs[0].platform, "kick");
        }
    } else {
        int closed = slot->tab_index;
        int pinned = tabs->tabs[closed].pinned;
        tab_store_close(tabs, closed);
        // Closing a tab shifts every later tab down by one. Example: closed=1 and found=3 means
        // the Kick tab now sits at index 2.
        int target = found > closed ? found - 1 : found;
        // A pinned tab that is merged away passes its pin to the tab that absorbs it.
        if (pinned)
            tab_store_set_pinned(tabs, target, 1);
        if (is_focused)
            tabs->active = target;
        slot->tab_index = target;
        merged = 1;
    }
    tab_store_remember(tabs, "kick", slot->channel);
    save_tabs(app);
    // Slots are resynchronised only after a merge, because only then have tab indices changed.
    if (merged)
        sync_video_slots(app);
    layout(app);
    if (is_focused) {
        app->platform = "kick";
        update_window_title(app);
        // Chat is stopped and restarted so that it reconnects on the new platform.
        stop_chat(app);
        notice(app, "Twitch unavailable; switched to Kick.");
        start_chat(app);
        feedback(app, "Switched to Kick");
    }
}

void load_slot_url(application *app, video_slot *slot, const char *url, int from_cache)
{
    // The old stream is stopped first. With an empty address the slot is left with no stream and
    // its status is unchanged.
    release_stream(slot);
    if (!url[0])
        return;
    // The address is cached even when the slot has no player, so another slot or a retry can use
    // it.
    cache_store_url(app, slot->platform, slot->channel, url);
    if (!slot->mpv)
        return;
    slot->used_cache = from_cache;
    const char *const settings[][2] = {
        {"options/demuxer", ""},
        {"options/demuxer-lavf-format", "hls"},
        {"options/demuxer-lavf-probesize", "65536"},
        {"options/demuxer-lavf-analyzeduration", "0.15"},
        {"options/demuxer-lavf-o", "live_start_index=-2,http_persistent=1,http_multiple=1"},
        {"options/initial-audio-sync", "yes"},
        {"options/audio-buffer", "0.1"},
        {"options/referrer", platform_referer(slot->platform)},
    };
    // Demuxer and referrer options are queued before `loadfile` so that they are in place for this
    // load.
    for (const auto &s : settings)
        set_property_async(slot->mpv, s[0], s[1]);
    const char *args[] = {"loadfile", url, nullptr};
    mpv_command_async(slot->mpv, 0, args);
    set_slot_status(app, slot, "Loading video...");
}

void handle_hls_error(application *app, video_slot *slot, const hls_event *ev, int is_focused)
{
    // The count is read before `schedule_slot_retry` increments it, so the notice appears only on
    // the first failure of the focused slot.
    int earlier_retries = slot->retry_count;
    const char *reason = !strcmp(slot->platform, "twitch") ? "Unavailable on Twitch and Kick." : "Video unavailable.";
    slot->hls_reported_error = 1;
    release_stream(slot);
    schedule_slot_retry(app, slot, is_focused, reason);
    if (earlier_retries == 0 && is_focused) {
        char text[256];
        copy_display_text(text, sizeof text, ev->error[0] ? ev->error : "Stream loader failed.");
        notice(app, text);
    }
}

int slot_retry_delay_ms(int retry_count)
{
    // The delay doubles with each earlier retry, capped at `retry_max_ms`. Example: retry_count 3
    // gives base*8 unless that exceeds the cap. The loop stops doubling once the cap is reached,
    // and `long long` keeps the doubling from overflowing.
    if (retry_count <= 0)
        return retry_base_ms;
    long long delay = retry_base_ms;
    for (int i = 0; i < retry_count && delay < retry_max_ms; i++)
        delay *= 2;
    return delay > retry_max_ms ? retry_max_ms : (int)delay;
}

void schedule_slot_retry(application *app, video_slot *slot, int, const char *reason)
{
    // A retry that is already pending is kept as it is, so repeated errors do not push it back or
    // raise the count twice.
    if (!slot->active || slot->demo || !slot->channel[0] || slot->retry_at)
        return;
    // The cached address for the channel is dropped, so `cache_find_url` returns nothing for it
    // until it is resolved again.
    cache_drop_url(app, slot->platform, slot->channel);
    int delay = slot_retry_delay_ms(slot->retry_count);
    slot->retry_at = SDL_GetTicks64() + (Uint64)delay;
    slot->retry_count++;
    char text[256], shown[128];
    copy_display_text(shown, sizeof shown, reason);
    // Seconds are rounded up: 1500 ms shows as 2s, and 1000 ms as 1s.
    snprintf(text, sizeof text, "%s Retrying in %ds... (R retries)", shown, (delay + 999) / 1000);
    set_slot_status(app, slot, text);
    app->dirty = 1;
}

void poll_slot_retries(application *app)
{
    Uint64 now = SDL_GetTicks64();
    for (int s = 0; s < slot_limit; s++) {
        video_slot *slot = &app->slots[s];
        if (!slot->active || slot->demo || !slot->retry_at || slot->retry_at > now)
            continue;
        // The pending retry is cleared before the tab check. If the slot's tab no longer shows
        // this channel, the retry is discarded rather than started.
        slot->retry_at = 0;
        int t = slot->tab_index;
        if (t >= 0 && t < app->tabs.tab_count && !strcmp(app->tabs.tabs[t].channel, slot->channel)) {
            begin_slot_stream(app, slot, t, s == app->focused_slot, 1);
            app->dirty = 1;
        }
    }
}

// The resolve cache. Unlike a plain first-free pick, an entry that already holds the pair is
// preferred over a free one, so one channel never has two entries.

static int same_pair(const resolve_cache_entry *e, const char *platform, const char *channel)
{
    return !strcmp(e->platform, platform) && !strcmp(e->channel, channel);
}

// An entry counts as occupied if it holds either an address or a variant list; the pair strings
// alone do not count.
static int in_use(const resolve_cache_entry *e) { return e->url || e->variants; }

static void free_entry(resolve_cache_entry *e)
{
    free(e->url);
    free(e->variants);
    *e = resolve_cache_entry{};
}

int cache_pick_slot(application *app, const char *platform, const char *channel)
{
    // The order of preference is an occupied entry for the same pair, then the first free entry,
    // then the entry with the earliest expiry. Free entries also take part in the oldest scan, but
    // a free entry, if one exists, is returned first.
    int free_index = -1, oldest = 0;
    for (int i = 0; i < resolve_cache_limit; i++) {
        resolve_cache_entry *e = &app->resolve_cache[i];
        if (in_use(e) && same_pair(e, platform, channel))
            return i;
        if (!in_use(e) && free_index < 0)
            free_index = i;
        if (e->expires_at < app->resolve_cache[oldest].expires_at)
            oldest = i;
    }
    return free_index >= 0 ? free_index : oldest;
}

static void write_pair(resolve_cache_entry *e, const char *platform, const char *channel)
{
    snprintf(e->platform, sizeof e->platform, "%s", platform);
    snprintf(e->channel, sizeof e->channel, "%s", channel);
    e->expires_at = SDL_GetTicks64() + resolve_cache_ttl_ms;
}

void cache_store_variants(application *app, const char *platform, const char *channel, const hls_variant_list *variants)
{
    if (!variants || variants->count <= 0)
        return;
    hls_variant_list *copy = (hls_variant_list *)malloc(sizeof *copy);
    if (!copy)
        return;
    *copy = *variants;
    resolve_cache_entry *e = &app->resolve_cache[cache_pick_slot(app, platform, channel)];
    // Storing a variant list clears the whole entry, so it replaces any address cached for the
    // pair.
    free_entry(e);
    e->variants = copy;
    write_pair(e, platform, channel);
}

void cache_store_url(application *app, const char *platform, const char *channel, const char *url)
{
    char *copy = strdup(url);
    if (!copy)
        return;
    resolve_cache_entry *e = &app->resolve_cache[cache_pick_slot(app, platform, channel)];
    // For the same occupied pair, an existing variant list is kept and only the address is
    // replaced. Any other entry is cleared before use.
    if (!in_use(e) || !same_pair(e, platform, channel)) {
        free_entry(e);
    }
    free(e->url);
    e->url = copy;
    write_pair(e, platform, channel);
}

static resolve_cache_entry *live_entry(application *app, const char *platform, const char *channel)
{
    Uint64 now = SDL_GetTicks64();
    for (auto &e : app->resolve_cache)
        if (in_use(&e) && e.expires_at > now && same_pair(&e, platform, channel))
            return &e;
    return nullptr;
}

const hls_variant_list *cache_find_variants(application *app, const char *platform, const char *channel)
{
    resolve_cache_entry *e = live_entry(app, platform, channel);
    return e && e->variants && e->variants->count > 0 ? e->variants : nullptr;
}

const char *cache_find_url(application *app, const char *platform, const char *channel)
{
    resolve_cache_entry *e = live_entry(app, platform, channel);
    if (!e)
        return nullptr;
    if (e->variants && e->variants->count > 0) {
        int pick = hls_select_variant(e->variants, app->quality);
        // The address is chosen from the list by the current quality setting. If no variant fits,
        // nothing is returned.
        return pick >= 0 ? e->variants->items[pick].url : nullptr;
    }
    // A lone address does not record its quality, so it is served only when the setting is empty
    // or "best".
    if (e->url && (!app->quality[0] || !strcmp(app->quality, "best")))
        return e->url;
    return nullptr;
}

void cache_drop_url(application *app, const char *platform, const char *channel)
{
    // Every entry matching the pair is cleared, including one holding a variant list.
    for (auto &e : app->resolve_cache)
        if (in_use(&e) && same_pair(&e, platform, channel))
            free_entry(&e);
}

void cache_free_all(application *app)
{
    for (auto &e : app->resolve_cache)
        free_entry(&e);
}
