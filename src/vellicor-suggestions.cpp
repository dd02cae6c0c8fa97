// Channel suggestions: what the typed text searches for, the debounced live channel search,
// the list built afresh from the recent channels, the open tabs, the latest search answer,
// the popular directory and a built-in list of well-known channels; stepping through it,
// completing from it, and the entry box with its list as drawn over the video.
#include <stdio.h>
#include <string.h>

#include "vellicor.h"

// Channels of publishers, leagues, teams, news desks and the platforms themselves: they keep
// streaming for years, unlike most people's channels. A few teams stream on two platforms.
const popular_channel popular_fallback[popular_fallback_count] = {
    // Twitch: 58 channels.
    {"twitch", "riotgames"},
    {"twitch", "lck"},
    {"twitch", "lec"},
    {"twitch", "lcs"},
    {"twitch", "valorant"},
    {"twitch", "valorant_americas"},
    {"twitch", "overwatchleague"},
    {"twitch", "blizzard"},
    {"twitch", "warcraft"},
    {"twitch", "hearthstone"},
    {"twitch", "starcraft"},
    {"twitch", "esl_csgo"},
    {"twitch", "eslcs"},
    {"twitch", "esl_dota2"},
    {"twitch", "pgl"},
    {"twitch", "blast"},
    {"twitch", "beyondthesummit"},
    {"twitch", "dota2ti"},
    {"twitch", "rocketleague"},
    {"twitch", "fortnite"},
    {"twitch", "epicgames"},
    {"twitch", "callofduty"},
    {"twitch", "ea"},
    {"twitch", "easportsfc"},
    {"twitch", "ubisoft"},
    {"twitch", "rainbow6"},
    {"twitch", "bethesda"},
    {"twitch", "xbox"},
    {"twitch", "playstation"},
    {"twitch", "nintendo"},
    {"twitch", "twitch"},
    {"twitch", "twitchgaming"},
    {"twitch", "twitchrivals"},
    {"twitch", "capcomfighters"},
    {"twitch", "evo"},
    {"twitch", "teamliquid"},
    {"twitch", "fnatic"},
    {"twitch", "cloud9"},
    {"twitch", "g2esports"},
    {"twitch", "100thieves"},
    {"twitch", "faze"},
    {"twitch", "nrg"},
    {"twitch", "tsm"},
    {"twitch", "navi"},
    {"twitch", "gamespot"},
    {"twitch", "ign"},
    {"twitch", "pcgamer"},
    {"twitch", "gamesdonequick"},
    {"twitch", "unrealengine"},
    {"twitch", "unity"},
    {"twitch", "microsoftdeveloper"},
    {"twitch", "aws"},
    {"twitch", "redbull"},
    {"twitch", "worldoftanks"},
    {"twitch", "pokemon"},
    {"twitch", "chess"},
    {"twitch", "squareenix"},
    {"twitch", "bandainamco"},
    // Kick: 12 channels.
    {"kick", "kick"},
    {"kick", "kickesports"},
    {"kick", "kickgaming"},
    {"kick", "kicknews"},
    {"kick", "kickmusic"},
    {"kick", "kicksports"},
    {"kick", "faze"},
    {"kick", "nrg"},
    {"kick", "tsm"},
    {"kick", "complexity"},
    {"kick", "optic"},
    {"kick", "sentinels"},
    // YouTube: 8 handles.
    {"youtube", "@skynews"},
    {"youtube", "@aljazeeraenglish"},
    {"youtube", "@dwnews"},
    {"youtube", "@france24_english"},
    {"youtube", "@abcnews"},
    {"youtube", "@nbcnews"},
    {"youtube", "@nasa"},
    {"youtube", "@lofigirl"},
};

// Only space and tab count as blanks, so a newline or other control character reaches the
// character checks and fails them.
static int is_blank(char c) { return c == ' ' || c == '\t'; }
static char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
// Callers pass letters through lower_ascii first, so upper-case input passes as its lower-case
// form. Dots are admitted separately, by platform.
static int is_query_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Returns a pointer into the same string, just past one leading '@'. This lets a handle such as
// '@nasa' and a bare 'nasa' compare equal.
const char *strip_at(const char *text) { return text[0] == '@' ? text + 1 : text; }

// The query holds at most 100 characters, a leading "@" included, so that it always fits the
// 101 bytes of a channel; a longer text is no query at all.
int parse_entry_query(const char *input, char *plat_out, char *query_out)
{
    // Both outputs are cleared first, so every failing return leaves empty strings. plat_out must
    // hold 16 bytes and query_out 101. Empty or blank input returns 1 with an empty query.
    plat_out[0] = query_out[0] = 0;
    if (!input)
        return 0;
    const char *p = input;
    while (is_blank(*p))
        p++;
    // An explicit platform prefix wins, and otherwise the text's shape may pick one. With neither,
    // plat_out stays empty: build_entry_suggestions then filters by no platform, and
    // poll_entry_search_at searches the default platform.
    const platform_spec *row = platform_parse_prefix(&p);
    if (!row)
        row = platform_auto_detect(p);
    int allow_dot = row && row->allow_dot, leading_at = row && row->leading_at;
    if (row)
        snprintf(plat_out, 16, "%s", row->name);
    // A slash anywhere marks a path or URL rather than a name to suggest for, so the text gives no
    // query.
    if (strchr(p, '/') || (!allow_dot && strchr(p, '.')))
        return 0;
    int n = 0;
    if (leading_at && *p == '@')
        query_out[n++] = *p++;
    // Each character is lowered before the check, so 'Riot' becomes 'riot'. The first blank ends
    // the word, and the blanks after it are skipped.
    for (; *p; p++) {
        char c = lower_ascii(*p);
        if (is_blank(c)) {
            while (is_blank(*p))
                p++;
            break;
        }
        if (n >= 100 || !(is_query_char(c) || (c == '.' && allow_dot))) {
            query_out[n] = 0;
            return 0;
        }
        query_out[n++] = c;
    }
    query_out[n] = 0;
    // Only trailing blanks may follow the word. 'lck ' gives 1, while 'lck lec' gives 0 with
    // query_out still holding 'lck'.
    return *p == 0;
}

static void send_search(application *app, const char *platform, const char *query)
{
    // A search_channels hook, when set, takes the request instead of the network layer.
    if (app->hooks && app->hooks->search_channels)
        app->hooks->search_channels(app, platform, query);
    else
        hls_net_search_channels(app->hls_net, platform, query);
}

void poll_entry_search(application *app) { poll_entry_search_at(app, SDL_GetTicks64()); }

int poll_entry_search_at(application *app, Uint64 now)
{
    // search_due holds the tick at which the pending search may go out, and 0 means none is
    // pending. Nothing is sent outside entry mode, without a network layer or in demo mode.
    if (!app->entering || !app->search_due || !app->hls_net || app->demo || now < app->search_due)
        return 0;
    // The deadline is cleared before the checks below. A text that fails to parse or is too short
    // therefore costs its one attempt and is not retried for this deadline.
    app->search_due = 0;
    char platform[16], query[101];
    if (!parse_entry_query(app->entry_filter, platform, query))
        return 0;
    // The leading '@' is dropped before the length test and the comparison, so '@nasa' and 'nasa'
    // count as the same search.
    const char *compared = strip_at(query);
    if (strlen(compared) < search_min_length)
        return 0;
    // With no platform typed, the search goes to the default platform.
    const char *name = platform[0] ? platform : platform_default()->name;
    // Only the last request is remembered. Retyping it sends nothing, but any other text is sent
    // again even if it was asked earlier.
    if (!strcmp(name, app->search_sent_platform) && !strcmp(compared, app->search_sent_query))
        return 0;
    // The request is recorded before sending, and the function returns 1 only when a request went
    // out.
    copy_text(app->search_sent_platform, sizeof app->search_sent_platform, name);
    copy_text(app->search_sent_query, sizeof app->search_sent_query, compared);
    send_search(app, name, compared);
    return 1;
}

// 1 when text begins with prefix, letters compared without case.
static int begins_with(const char *text, const char *prefix)
{
    // A text shorter than the prefix stops at its terminator, which never equals a prefix letter,
    // so it returns 0.
    for (; *prefix; text++, prefix++)
        if (lower_ascii(*text) != lower_ascii(*prefix))
            return 0;
    return 1;
}

static uint32_t candidate_key(const char *platform, const char *channel)
{
    // An xor-then-multiply hash over platform, a '/' separator and channel, in the FNV-1a form. It
    // only speeds up duplicate checks, which still compare both strings.
    uint32_t h = 2166136261u;
    for (const char *p = platform; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    h = (h ^ '/') * 16777619u;
    for (const char *p = channel; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    return h;
}

int add_entry_candidate(entry_candidate *out, int count, const char *platform, const char *channel, int viewers,
                        int live, int source, const char *plat_filter, const char *query)
{
    // Returns the new count. The count is unchanged when the candidate is rejected, merged into an
    // existing entry, or the list is full at entry_list_limit; out must hold that many entries.
    if (!channel || !channel[0] || !platform)
        return count;
    // An empty or null filter admits every platform.
    if (plat_filter && plat_filter[0] && strcmp(platform, plat_filter) != 0)
        return count;
    // The query may match anywhere in the name, with case ignored and '@' stripped on both sides.
    // For query 'games', 'riotgames' passes with prefix 0 and 'gamespot' with prefix 1.
    const char *name = strip_at(channel), *wanted = query ? strip_at(query) : "";
    int prefix = 0;
    if (wanted[0]) {
        prefix = begins_with(name, wanted);
        int found = prefix;
        for (const char *at = name; !found && *at; at++)
            found = begins_with(at + 1, wanted);
        if (!found)
            return count;
    }
    // A duplicate keeps its first slot and takes the stronger facts of both entries. It is live if
    // either is, keeps the larger viewer count and keeps the lower source number.
    uint32_t key = candidate_key(platform, channel);
    for (int i = 0; i < count; i++) {
        entry_candidate *c = &out[i];
        if (c->key != key || strcmp(c->platform, platform) != 0 || strcmp(c->channel, channel) != 0)
            continue;
        c->live = c->live || live;
        c->viewers = SDL_max(c->viewers, viewers);
        c->source = SDL_min(c->source, source);
        return count;
    }
    // Once the list is full, new channels are dropped, so the sources added earlier in build order
    // are the ones that survive.
    if (count >= entry_list_limit)
        return count;
    entry_candidate *c = &out[count];
    copy_text(c->platform, sizeof c->platform, platform);
    copy_text(c->channel, sizeof c->channel, channel);
    c->viewers = viewers;
    c->live = live != 0;
    c->source = source;
    c->prefix_match = prefix;
    c->key = key;
    return count + 1;
}

int add_remote_candidates(entry_candidate *out, int count, const hls_suggestion *items, int n, int source,
                          const char *plat, const char *query)
{
    // Every remote item gets the same source. Platform and query filtering and duplicate merging
    // happen per item in add_entry_candidate.
    for (int i = 0; i < n; i++)
        count = add_entry_candidate(out, count, items[i].platform, items[i].channel, items[i].viewers, items[i].live,
                                    source, plat, query);
    return count;
}

int candidate_better(const entry_candidate *a, const entry_candidate *b)
{
    // A prefix match beats a match inside the name. Next, sources at or below entry_src_tab beat
    // the rest and rank among themselves by source number alone. Only the others compare live
    // first, then viewers, then source. So a live remote channel with 50000 viewers still sorts
    // below a non-live tab entry when both match the same way.
    if (a->prefix_match != b->prefix_match)
        return a->prefix_match > b->prefix_match;
    int a_near = a->source <= entry_src_tab, b_near = b->source <= entry_src_tab;
    if (a_near != b_near)
        return a_near;
    if (a_near)
        return a->source < b->source;
    if (a->live != b->live)
        return a->live > b->live;
    if (a->viewers != b->viewers)
        return a->viewers > b->viewers;
    return a->source < b->source;
}

void sort_entry_candidates(entry_candidate *out, int count)
{
    // Insertion sort. candidate_better is strict, so equal candidates keep their build order and
    // the sort is stable. The early continue skips items already in place.
    for (int i = 1; i < count; i++) {
        if (!candidate_better(&out[i], &out[i - 1]))
            continue;
        entry_candidate held = out[i];
        int j = i;
        for (; j > 0 && candidate_better(&held, &out[j - 1]); j--)
            out[j] = out[j - 1];
        out[j] = held;
    }
}

int build_entry_suggestions(application *app, const char *filter_text, entry_candidate *out)
{
    // Sources are added in a fixed order: recents, open tabs, the latest search answer, the
    // popular directory, then popular_fallback. That order decides which channels survive when
    // entry_list_limit is reached. Returns 0 when the text gives no query; out must hold
    // entry_list_limit entries.
    char plat[16], query[101];
    if (!parse_entry_query(filter_text, plat, query))
        return 0;
    int count = 0;
    const tab_store *tabs = &app->tabs;
    for (int i = 0; i < tabs->recent_count; i++)
        count = add_entry_candidate(out, count, tabs->recent[i].platform, tabs->recent[i].channel, 0, 0,
                                    entry_src_recent, plat, query);
    // Tabs marked demo are left out.
    for (int i = 0; i < tabs->tab_count; i++)
        if (!tabs->tabs[i].demo)
            count = add_entry_candidate(out, count, tabs->tabs[i].platform, tabs->tabs[i].channel, 0, 0, entry_src_tab,
                                        plat, query);
    if (app->hls_net && query[0]) {
        // An answer is used while the user keeps typing the word it answers, not once a
        // character of that word has changed.
        hls_suggestion found[hls_search_limit];
        char answer_platform[16] = "", answer_query[101] = "";
        int n = hls_net_copy_search(app->hls_net, answer_platform, answer_query, found, hls_search_limit);
        const char *typed = strip_at(query);
        // An answer for 'rio' is used while the typed text is 'rio' or 'riotga', and dropped once
        // it is 'rig'. When the user named a platform, the answer must be for that platform.
        if (n > 0 && !strncmp(typed, answer_query, strlen(answer_query)) &&
            (!plat[0] || !strcmp(answer_platform, plat)))
            count = add_remote_candidates(out, count, found, n, entry_src_search, plat, query);
    }
    // The popular directory is added even for an empty query, so an empty box still lists recents,
    // tabs and popular channels.
    if (app->hls_net) {
        hls_suggestion popular[hls_popular_limit];
        int n = hls_net_copy_popular(app->hls_net, popular, hls_popular_limit);
        count = add_remote_candidates(out, count, popular, n, entry_src_live, plat, query);
    }
    // The built-in list is added last and only fills the space the other sources left.
    for (const auto &row : popular_fallback)
        count = add_entry_candidate(out, count, row.platform, row.channel, 0, 0, entry_src_popular, plat, query);
    // An empty query keeps build order, with recent channels first. Any typed text is ranked by
    // candidate_better.
    if (query[0])
        sort_entry_candidates(out, count);
    return count;
}

void apply_candidate_to_entry(application *app, const entry_candidate *candidate, int sync_filter)
{
    // Writes the formatted platform and channel into the entry text. With sync_filter 0,
    // entry_filter is left alone and the list built from it does not change; with 1, the chosen
    // text becomes the new filter.
    platform_format_entry(candidate->platform, candidate->channel, app->entry, (int)sizeof app->entry);
    if (sync_filter)
        copy_text(app->entry_filter, sizeof app->entry_filter, app->entry);
    app->dirty = 1;
}

// Stepping shows each suggestion in the box but keeps filtering by what was typed, so the
// list holds still while the user moves through it.
void pick_recent(application *app, int delta)
{
    entry_candidate list[entry_list_limit];
    int count = build_entry_suggestions(app, app->entry_filter, list);
    if (count == 0)
        return;
    // recent_pick below 0 means nothing is picked: a positive delta starts at the first entry, and
    // any other delta starts at the last. After that the pick wraps both ways. With 5 entries,
    // pick 0 and delta -1 give ((-1 % 5) + 5) % 5 = 4, and pick 4 with delta 1 gives 0.
    if (app->recent_pick < 0)
        app->recent_pick = delta > 0 ? 0 : count - 1;
    else
        app->recent_pick = ((app->recent_pick + delta) % count + count) % count;
    apply_candidate_to_entry(app, &list[app->recent_pick], 0);
}

void complete_entry(application *app)
{
    entry_candidate list[entry_list_limit];
    int count = build_entry_suggestions(app, app->entry_filter, list);
    if (count == 0)
        return;
    // A pick left over from a longer list falls back to the first entry.
    int pick = app->recent_pick >= 0 && app->recent_pick < count ? app->recent_pick : 0;
    apply_candidate_to_entry(app, &list[pick], 1);
    // Clearing search_due cancels a pending search for the text just replaced, and recent_pick -1
    // ends stepping.
    app->recent_pick = -1;
    app->search_due = 0;
}

// Counts reach 2^31 - 1, so the rounding runs in 64 bits.
int entry_candidate_tag(const entry_candidate *candidate, char *out, size_t cap)
{
    // Returns the grey level to draw the tag in: 210 for live, 120 otherwise. 12500 viewers gives
    // (12500 + 500) / 1000 = 13, shown as '13k live'; 999 or fewer shows plain 'live'.
    if (candidate->live) {
        if (candidate->viewers > 999)
            snprintf(out, cap, "%lldk live", ((long long)candidate->viewers + 500) / 1000);
        else
            snprintf(out, cap, "live");
        return 210;
    }
    // Any other source, remote ones included, reads 'popular' when not live.
    const char *tag = candidate->source == entry_src_recent ? "recent"
                      : candidate->source == entry_src_tab  ? "tab"
                                                            : "popular";
    snprintf(out, cap, "%s", tag);
    return 120;
}

void place_channel_entry(application *app, entry_box *box)
{
    // Everything is zeroed first, so a box of width 0 tells draw_channel_entry there is nothing to
    // show.
    box->x = box->y = box->width = box->height = box->rows = box->first = box->count = 0;
    app->entry_row_count = 0;
    if (!app->entering)
        return;
    box->count = build_entry_suggestions(app, app->entry_filter, box->list);
    int m = app->margin, lh = SDL_max(1, app->line_height), cw = app->cell_width;
    int w = app->width, h = app->height, s = video_w(app);
    int avail = h - 2 * m, lines = avail / lh;
    int rows = 0, box_lines = 4;
    if (lines > 4) {
        rows = SDL_min(SDL_min(lines, 17) - 5, box->count);
        if (rows >= 1)
            box_lines = rows + 5;
    }
    int height = SDL_min(box_lines * lh, avail);
    // Width is the larger of 25 cells plus a margin doubled and the video width less its margins.
    // It is never wider than the window less its margins.
    int width = SDL_min(SDL_max(2 * (25 * cw + m), s - 2 * m), w - 2 * m);
    if (width <= 2 * m || height < lh)
        return;
    // When the chat sits on the left, the video starts at w - s and the box aligns with it. The
    // inner max keeps the right edge inside the margin.
    int video_left = app->chat_mode == chat_side && app->chat_left ? w - s : 0;
    int x = SDL_min(video_left + m, SDL_max(m, w - m - width));
    int y = (h - height) / 2;
    // The box is centred vertically, then held inside the bottom margin. A box taller than the
    // space starts at the top margin.
    y = y >= m ? SDL_min(y, h - m - height) : m;
    box->x = x, box->y = y, box->width = width, box->height = height;
    // A box cut below 5 lines by avail shows only the prompt and entry text, with no rows.
    if (rows < 1 || height < 5 * lh)
        return;
    // Scrolls so the pick is the last visible row: pick 15 with 12 rows gives first 4, showing
    // entries 4 to 15. The next test keeps the last page full.
    int first = app->recent_pick < rows ? 0 : app->recent_pick - rows + 1;
    if (first + rows > box->count)
        first = SDL_max(0, box->count - rows);
    box->first = first;
    // At most entry_visible_limit rows are recorded, which is the size of entry_row_rect and
    // entry_row_index. These arrays map each drawn row to its list index.
    for (int k = 0; k < rows && k < entry_visible_limit && first + k < box->count; k++) {
        int ty = y + (4 + k) * lh + lh / 2;
        if (ty + lh > y + height)
            break;
        app->entry_row_rect[k] = make_rect(x, ty, width, lh);
        app->entry_row_index[k] = first + k;
        app->entry_row_count = ++box->rows;
    }
}

static void entry_label(application *app, const char *text, int x, int y, int grey)
{
    label(app, text, x, y, grey, grey, grey);
}

// The rest of the first suggestion's name after what was typed, when that suggestion is the
// one Tab would put in the box for this text.
static const char *ghost_completion(application *app, const entry_box *box)
{
    // Returns nothing while stepping, with empty text, or when the first suggestion only contains
    // the text inside its name. With no platform typed, that suggestion must be on the default
    // platform. Typed 'rio' with first suggestion 'riotgames' returns 'tgames'.
    if (box->count == 0 || app->recent_pick >= 0 || !app->entry_filter[0])
        return nullptr;
    char plat[16], query[101];
    if (!parse_entry_query(app->entry_filter, plat, query) || !query[0])
        return nullptr;
    const entry_candidate *first = &box->list[0];
    if (!first->prefix_match || (!plat[0] && strcmp(first->platform, platform_default()->name) != 0))
        return nullptr;
    // prefix_match means typed is the start of name, so name + n is the untyped rest. Equal
    // lengths leave nothing to show.
    const char *typed = strip_at(query), *name = strip_at(first->channel);
    size_t n = strlen(typed);
    return n < strlen(name) ? name + n : nullptr;
}

static void draw_entry_heading(application *app, const entry_box *box, int x, int y)
{
    // There are three headings: one with typed text, one with recent channels, and one with
    // neither. Only the second shows the visible range, e.g. 1-12/30.
    char heading[96];
    if (app->entry_filter[0])
        snprintf(heading, sizeof heading, "Suggestions (%d, Tab completes, Up/Down):", box->count);
    else if (app->tabs.recent_count > 0)
        snprintf(heading, sizeof heading, "Recent & popular (%d-%d/%d, Up/Down, Tab):", box->first + 1,
                 box->first + box->rows, box->count);
    else
        snprintf(heading, sizeof heading, "Popular streamers (Up/Down, Tab):");
    entry_label(app, heading, x, y, 142);
}

static void draw_entry_row(application *app, const entry_box *box, int k)
{
    int index = app->entry_row_index[k];
    const SDL_Rect &r = app->entry_row_rect[k];
    const entry_candidate *c = &box->list[index];
    int m = app->margin, picked = index == app->recent_pick;
    // The picked row gets a translucent band, a '> ' marker and brighter text.
    if (picked)
        rectangle_alpha(box->x + m / 2, r.y - 1, box->width - m, app->line_height, 68, 68, 68, 175);
    char text[128];
    snprintf(text, sizeof text, "%s%s / %s", picked ? "> " : "  ", c->platform, c->channel);
    entry_label(app, text, box->x + m, r.y, picked ? 248 : 184);
    char tag[32];
    int grey = entry_candidate_tag(c, tag, sizeof tag);
    // The tag is right-aligned and drawn only if at least one empty cell stays between it and the
    // name. On a narrow box it is dropped rather than overlapping.
    int tag_x = box->x + box->width - m - (int)strlen(tag) * app->cell_width;
    int text_end = box->x + m + (int)strlen(text) * app->cell_width;
    if (tag_x > text_end + app->cell_width)
        entry_label(app, tag, tag_x, r.y, grey);
}

static void paint_channel_entry(application *app, const void *data)
{
    // data is the entry_box that draw_channel_entry passes to draw_overlay.
    const entry_box &box = *(const entry_box *)data;
    int m = app->margin, lh = app->line_height;
    rectangle_alpha(box.x, box.y, box.width, box.height, 18, 18, 18, 226);
    outline_alpha(box.x, box.y, box.width, box.height, 255, 255, 255, 50);
    // Text is clipped to the box less its side margins, so long entries and names stay inside.
    overlay_scissor(app, box.x + m, box.y, box.width - 2 * m, box.height);
    int tx = box.x + m;
    entry_label(app, "Channel, kick/youtube CHANNEL, @handle, or URL:", tx, box.y + lh / 2, 196);
    entry_label(app, app->entry, tx, box.y + 2 * lh, 244);
    // The ghost starts one cell width per byte past the entry text, matching how label advances.
    if (const char *ghost = ghost_completion(app, &box))
        entry_label(app, ghost, tx + (int)strlen(app->entry) * app->cell_width, box.y + 2 * lh, 112);
    if (box.rows > 0) {
        draw_entry_heading(app, &box, tx, box.y + 3 * lh + lh / 2);
        for (int k = 0; k < app->entry_row_count; k++)
            draw_entry_row(app, &box, k);
    }
}

// Everything the painted box depends on.
static Uint64 entry_key(const application *app, const entry_box &box)
{
    const int numbers[] = {box.x, box.y, box.width, box.height, box.rows, box.first, box.count, app->recent_pick,
                           app->tabs.recent_count > 0, app->margin, app->line_height, app->cell_width, app->ascent,
                           app->pixel_font};
    // The texts and every candidate that can show are chained into the key. A change in the entry,
    // or in a visible row's viewers or live state, therefore yields a new key.
    Uint64 key = overlay_key(14695981039346656037ull, numbers, sizeof numbers);
    key = overlay_key_text(overlay_key_text(key, app->entry), app->entry_filter);
    for (int i = 0; i < box.count && i < box.first + box.rows; i++) {
        if (i > 0 && i < box.first)
            continue;  // the first candidate makes the ghost text; those above the rows show nothing
        const entry_candidate &c = box.list[i];
        const int values[] = {c.viewers, c.live, c.source, c.prefix_match};
        key = overlay_key(overlay_key_text(overlay_key_text(key, c.platform), c.channel), values, sizeof values);
    }
    return key;
}

void draw_channel_entry(application *app)
{
    entry_box box;
    place_channel_entry(app, &box);
    // Width 0 means the user is not entering or there is no room, so the entry overlay is released
    // instead of drawn.
    if (box.width <= 0) {
        release_overlay(app, &app->entry_overlay);
        return;
    }
    draw_overlay(app, &app->entry_overlay, make_rect(box.x, box.y, box.width, box.height), entry_key(app, box),
                 paint_channel_entry, &box);
}
