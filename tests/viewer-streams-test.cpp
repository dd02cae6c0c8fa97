// Stream supervision without a window: the retry schedule, the resolve cache, error texts and
// the matching of live tabs to video slots (with real, windowless libmpv players).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vellicor.h"

namespace {

std::unique_ptr<application> new_app()
{
    auto app = std::make_unique<application>();
    set_application_defaults(app.get());
    viewer_options options = {};
    set_view_options(app.get(), &options);
    return app;
}

void add_tab(application *app, const char *platform, const char *channel, int pinned = 0)
{
    // Takes the next unused tab and counts it; snprintf cuts platform and channel to the fields'
    // sizes.
    stream_tab *tab = &app->tabs.tabs[app->tabs.tab_count++];
    snprintf(tab->platform, sizeof tab->platform, "%s", platform);
    snprintf(tab->channel, sizeof tab->channel, "%s", channel);
    tab->pinned = pinned;
}

// One tab whose stream plays in slot 0, the focused slot.
video_slot *focused_stream(application *app, const char *platform, const char *channel)
{
    // Slot 0 is tied to tab index 0, so this helper assumes it adds the application's first tab.
    add_tab(app, platform, channel);
    video_slot *slot = &app->slots[0];
    slot->active = 1;
    slot->tab_index = 0;
    snprintf(slot->platform, sizeof slot->platform, "%s", platform);
    snprintf(slot->channel, sizeof slot->channel, "%s", channel);
    app->focused_slot = 0;
    return slot;
}

TEST(StreamRetries, DelaysDoubleUpToFifteenSeconds)
{
    // Indexed by count + 1: counts -1 and 0 both give 1000 ms, then the delay doubles per count
    // until 8000 * 2 = 16000 is capped to 15000 from count 4 on.
    const int expected[] = {1000, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
    for (int count = -1; count < 7; count++)
        EXPECT_EQ(slot_retry_delay_ms(count), expected[count + 1]) << count;
    // A huge count still yields the cap.
    EXPECT_EQ(slot_retry_delay_ms(1000000), 15000);

    auto app = new_app();
    video_slot *slot = focused_stream(app.get(), "kick", "somechannel");
    const int seconds[] = {1, 2, 4, 8, 15, 15};
    for (int s : seconds) {
        // Clearing retry_at drops the pending retry so each call arms a new one; without it every
        // call after the first would be ignored, as checked below.
        slot->retry_at = 0;
        schedule_slot_retry(app.get(), slot, 1, "Stream ended.");
        std::string want = "Stream ended. Retrying in " + std::to_string(s) + "s... (R retries)";
        EXPECT_EQ(std::string(slot->status), want);
        EXPECT_EQ(std::string(app->status), want);
    }
    // Six calls armed six retries, one count each.
    EXPECT_EQ(slot->retry_count, 6);

    // A pending retry is not armed twice, and a demo slot never retries.
    Uint64 pending = slot->retry_at;
    // retry_at is still set, so neither the time nor the count changes.
    schedule_slot_retry(app.get(), slot, 1, "Video unavailable.");
    EXPECT_EQ(slot->retry_at, pending);
    EXPECT_EQ(slot->retry_count, 6);
    video_slot demo = {};
    demo.active = demo.demo = 1;
    snprintf(demo.channel, sizeof demo.channel, "demo");
    schedule_slot_retry(app.get(), &demo, 0, "Stream ended.");
    EXPECT_EQ(demo.retry_at, 0u);
}

TEST(StreamRetries, ErrorTextsReachTheScreenWithoutControlBytes)
{
    auto app = new_app();
    video_slot *slot = focused_stream(app.get(), "twitch", "somechannel");
    hls_event ev = {};
    ev.kind = hls_event_error;
    // Escape sequences, BEL, CR and LF, to check what reaches the screen.
    snprintf(ev.error, sizeof ev.error, "Kick API: \033[2J\033]0;owned\007bad\r\nline");
    handle_hls_error(app.get(), slot, &ev, 1);
    EXPECT_EQ(slot->hls_reported_error, 1);
    // The slot's status carries a fixed message with the retry note, not the raw error text.
    EXPECT_EQ(std::string(slot->status), "Unavailable on Twitch and Kick. Retrying in 1s... (R retries)");

    char shown[256];
    copy_display_text(shown, sizeof shown, ev.error);
    // Each control byte becomes one space: ESC before "[2J" gives the second space after "Kick
    // API:", and CR LF give the two spaces before "line".
    EXPECT_EQ(std::string(shown), "Kick API:  [2J ]0;owned bad  line");
    copy_display_text(shown, 5, "abc\x7f" "def");
    // DEL also counts as a control byte; a 5-byte buffer keeps four characters and the terminator,
    // so "abc " remains and "def" is cut.
    EXPECT_EQ(std::string(shown), "abc ");
}

hls_variant_list variants(std::initializer_list<const char *> labels)
{
    hls_variant_list list = {};
    for (const char *label : labels) {
        hls_variant &v = list.items[list.count++];
        snprintf(v.label, sizeof v.label, "%s", label);
        // URLs carry the label so a lookup shows which variant was chosen; atoi reads the leading
        // digits as the height, 1080 for "1080p60" and 720 for "720p".
        snprintf(v.url, sizeof v.url, "https://cdn.example/%s.m3u8", label);
        v.height = atoi(label);
    }
    return list;
}

TEST(ResolveCache, AddressesAndVariantListsPerChannel)
{
    auto app = new_app();
    application *a = app.get();
    cache_store_url(a, "twitch", "one", "https://cdn.example/one.m3u8");
    EXPECT_STREQ(cache_find_url(a, "twitch", "one"), "https://cdn.example/one.m3u8");
    EXPECT_EQ(cache_find_variants(a, "twitch", "one"), nullptr);
    // Entries are keyed by platform and channel together.
    EXPECT_EQ(cache_find_url(a, "kick", "one"), nullptr);
    snprintf(a->quality, sizeof a->quality, "720p");
    EXPECT_EQ(cache_find_url(a, "twitch", "one"), nullptr);  // an address alone answers only "best"
    snprintf(a->quality, sizeof a->quality, "best");

    auto list = variants({"1080p60", "720p"});
    cache_store_variants(a, "twitch", "one", &list);
    EXPECT_EQ(a->resolve_cache[0].url, nullptr);  // the variant list replaces the earlier address
    ASSERT_NE(cache_find_variants(a, "twitch", "one"), nullptr);
    // With quality "best" the lookup answers with the 1080p60 URL, the first and tallest variant
    // here.
    EXPECT_STREQ(cache_find_url(a, "twitch", "one"), "https://cdn.example/1080p60.m3u8");
    cache_store_url(a, "twitch", "one", "https://cdn.example/fallback.m3u8");
    EXPECT_NE(cache_find_variants(a, "twitch", "one"), nullptr);  // an address keeps the list

    // Dropping the address also drops the variant list held in the same entry.
    cache_drop_url(a, "twitch", "one");
    EXPECT_EQ(cache_find_variants(a, "twitch", "one"), nullptr);
    EXPECT_EQ(cache_find_url(a, "twitch", "one"), nullptr);

    hls_variant_list empty = {};
    cache_store_variants(a, "twitch", "two", &empty);
    // Neither an empty list nor a null one leaves an address to find for "two".
    cache_store_variants(a, "twitch", "two", nullptr);
    EXPECT_EQ(cache_find_url(a, "twitch", "two"), nullptr);
    cache_free_all(a);
}

TEST(ResolveCache, OneEntryPerChannelAndEvictionOfTheOldest)
{
    auto app = new_app();
    application *a = app.get();
    cache_store_url(a, "twitch", "first", "https://x/first");
    cache_store_url(a, "twitch", "second", "https://x/second");
    cache_drop_url(a, "twitch", "first");  // entry 0 is free again
    // Storing again for "second" reuses its own entry rather than the free entry 0, so the channel
    // is held once.
    cache_store_url(a, "twitch", "second", "https://x/second-again");
    int holding = 0;
    for (const auto &e : a->resolve_cache)
        holding += e.url && !strcmp(e.channel, "second");
    EXPECT_EQ(holding, 1);
    cache_drop_url(a, "twitch", "second");
    EXPECT_EQ(cache_find_url(a, "twitch", "second"), nullptr);
    for (const auto &e : a->resolve_cache)
        EXPECT_EQ(e.url, nullptr);

    for (int i = 0; i < resolve_cache_limit; i++) {
        std::string channel = "c" + std::to_string(i);
        cache_store_url(a, "kick", channel.c_str(), "https://x/");
        // Shifts each expiry by (i * 7) % resolve_cache_limit seconds, which breaks the link
        // between insertion order and expiry order; entry 0 gets offset 0.
        a->resolve_cache[i].expires_at += (Uint64)((i * 7) % resolve_cache_limit) * 1000;
    }
    // Entry 0 expires first (its offset is 0), so the newcomer replaces it.
    cache_store_url(a, "kick", "newcomer", "https://x/new");
    // With no free entry left, the newcomer takes the place of the entry due to expire first.
    EXPECT_STREQ(a->resolve_cache[0].channel, "newcomer");
    EXPECT_EQ(cache_find_url(a, "kick", "c0"), nullptr);
    EXPECT_NE(cache_find_url(a, "kick", "c1"), nullptr);
    cache_free_all(a);
}

// A windowless player: enough for loading, stopping and property writes.
mpv_handle *windowless_player()
{
    // Null video and audio outputs and no terminal: no window, no sound device, no console output.
    mpv_handle *mpv = mpv_create();
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "ao", "null");
    mpv_set_option_string(mpv, "terminal", "no");
    mpv_initialize(mpv);
    return mpv;
}

void play(application *app, int slot, int tab)
{
    video_slot *s = &app->slots[slot];
    // A slot's existing player is reused, so calling play twice on a slot creates one player.
    if (!s->mpv)
        s->mpv = windowless_player();
    s->active = 1;
    s->tab_index = tab;
    memcpy(s->platform, app->tabs.tabs[tab].platform, sizeof s->platform);
    // Copies the whole fixed-size fields, terminator included.
    memcpy(s->channel, app->tabs.tabs[tab].channel, sizeof s->channel);
}

void destroy_players(application *app)
{
    for (auto &slot : app->slots)
        destroy_slot_player(app, &slot);
}

TEST(VideoSlots, MovingTabsKeepsStreamsAndFollowsTheLiveSet)
{
    auto app = new_app();
    application *a = app.get();
    add_tab(a, "twitch", "alpha");
    add_tab(a, "twitch", "bravo", 1);
    add_tab(a, "kick", "charlie", 1);
    a->tabs.active = 0;
    play(a, 0, 0);
    play(a, 1, 1);
    play(a, 2, 2);
    // The live set is the active tab plus the pinned ones; live_tabs[i] holds the slot index that
    // tile i shows.
    sync_video_slots(a);
    EXPECT_EQ(a->live_count, 3);
    EXPECT_EQ(a->focused_slot, 0);
    EXPECT_EQ(a->live_tabs[0], 0);
    EXPECT_EQ(a->live_tabs[1], 1);
    EXPECT_EQ(a->live_tabs[2], 2);

    // Moving charlie to the front changes tile order and tab indices, not the streams.
    std::swap(a->tabs.tabs[0], a->tabs.tabs[2]);
    std::swap(a->tabs.tabs[1], a->tabs.tabs[2]);  // charlie, alpha, bravo
    // The unpinned active tab, alpha, now sits at index 1.
    a->tabs.active = 1;
    // Kept to check that reordering moves no player between slots.
    mpv_handle *players[3] = {a->slots[0].mpv, a->slots[1].mpv, a->slots[2].mpv};
    reorder_live_slots(a);
    // Tiles follow the new tab order: charlie's slot 2, alpha's slot 0, bravo's slot 1.
    EXPECT_EQ(a->live_tabs[0], 2);
    EXPECT_EQ(a->live_tabs[1], 0);
    EXPECT_EQ(a->live_tabs[2], 1);
    EXPECT_EQ(a->focused_slot, 0);
    // Only the indices change: slot 2 keeps charlie's stream and now points at its new index 0.
    EXPECT_EQ(a->slots[2].tab_index, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(a->slots[i].mpv, players[i]);
    destroy_players(a);
}

TEST(VideoSlots, MoveThatChangesTheLiveSetRematchesTheSlots)
{
    auto app = new_app();
    application *a = app.get();
    // An unpinned active tab and five pinned ones: only the first three pinned tabs play.
    add_tab(a, "twitch", "active");
    for (const char *name : {"p1", "p2", "p3", "p4", "p5"})
        add_tab(a, "twitch", name, 1);
    a->tabs.active = 0;
    // Slots 1 to 3 play active, p1 and p2; slot 0 is set last so it plays p3.
    play(a, 1, 0);
    play(a, 2, 1);
    play(a, 3, 2);
    play(a, 0, 3);  // slot 0 plays p3, the tab that is about to drop out
    // Set by hand, as sync_video_slots was not called here.
    a->live_count = 4;
    a->focused_slot = 1;
    // p5 moves in front of p3: now p1, p2 and p5 are the live pinned tabs.
    std::swap(a->tabs.tabs[3], a->tabs.tabs[5]);  // active p1 p2 p5 p4 p3
    reorder_live_slots(a);
    ASSERT_EQ(a->live_count, 4);
    const char *expected[] = {"active", "p1", "p2", "p5"};
    for (int i = 0; i < 4; i++) {
        int s = a->live_tabs[i];
        ASSERT_GE(s, 0);
        EXPECT_STREQ(a->slots[s].channel, expected[i]) << "tile " << i;
        // Each live slot's tab_index is its tile's position, since these four tabs lead the list.
        EXPECT_EQ(a->slots[s].tab_index, i);
    }
    EXPECT_EQ(a->focused_slot, 1);
    // The slot freed by p3 is reused for p5, and the focused slot, playing the active tab, is
    // untouched.
    EXPECT_STREQ(a->slots[0].channel, "p5");
    // Without an engine the new stream cannot start and waits for its retry.
    EXPECT_EQ(std::string(a->slots[0].status), "Could not start stream loader. Retrying in 1s... (R retries)");
    destroy_players(a);
}

}  // namespace
