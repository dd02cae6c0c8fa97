// The channel directory and live search of each platform: the requests that ask for the
// most watched live channels and for channels matching a typed query, and the readers that
// turn the answers into suggestions. A failed request or an answer of an unexpected shape
// only yields fewer suggestions; nothing here reports an error.
#include "hls-stream-internal.h"

#include "json.h"
#include "net-environment.h"
#include "platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Kick's site, whose listing and search endpoints sit beside the channel records.

// Suggestions read from one answer page before they are merged into the caller's list.
constexpr int directory_page_cap = 64;

// Posted by fetch_twitch_top to twitch_gql_url with no referer. It asks for the 30 streams with
// the most viewers. hls_parse_twitch_top reads each edge's node.broadcaster.login and
// node.viewersCount from the answer.
constexpr char twitch_top_body[] =
    "{\"query\":\"query { streams(first: 30, options: {sort: VIEWER_COUNT}) { edges { node { broadcaster { "
    "login } viewersCount } } } }\"}";
// search_twitch puts the typed query verbatim in place of %s, between the escaped quotes of the
// GraphQL string. When the whole body would not fit in its 512-byte buffer, no request is sent.
constexpr char twitch_search_format[] =
    "{\"query\":\"query { searchSuggestions(queryFragment: \\\"%s\\\") { edges { node { text content { ... on "
    "SearchSuggestionChannel { login isLive } } } } } }\"}";
// YOUTUBE_WEB_CONTEXT is joined by literal concatenation, so the body is one constant.
// fetch_youtube_top posts it to the browse endpoint, and hls_parse_youtube_top reads the answer.
constexpr char youtube_top_body[] = "{\"browseId\":\"UC4R8DWoMoI7CAwX8_LjQHig\"," YOUTUBE_WEB_CONTEXT "}";
// The params value is YouTube's percent-encoded "live results only" search filter.
constexpr char youtube_search_format[] =
    "{\"query\":\"%s\",\"params\":\"EgJAAQ%%3D%%3D\"," YOUTUBE_WEB_CONTEXT "}";
// Fetched in this order by fetch_kick_top, each page merged as it arrives. A page of 50 fits whole
// in the directory_page_cap (64) buffer that merge_top_page parses into.
constexpr const char *kick_top_pages[] = {
    "/stream/livestreams/en?page=1&limit=50&sort=desc",
    "/stream/livestreams/en?page=2&limit=50&sort=desc",
};

// The answer as a JSON object tree, or null.
json_value *parse_object(const char *json_text)
{
    // A failed fetch hands in a null body. Returning null here lets every parser go on to path,
    // its loops and json_free with an empty result.
    if (!json_text)
        return nullptr;
    json_value *root = json_parse_text(json_text, (int)strlen(json_text));
    // Both a parse failure and a top level that is an array or scalar end here. The root is
    // released because the readers only walk objects.
    if (!json_is_object(root)) {
        json_free(root);
        return nullptr;
    }
    return root;
}

// Looks the keys up in order, each on the result of the previous one. For example, path(root,
// {"data", "streams", "edges"}) gives root.data.streams.edges. Whatever json_object_get yields for
// a missing key is what the next lookup receives.
const json_value *path(const json_value *v, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        v = json_object_get(v, key);
    return v;
}

// A JSON integer as a viewer count: 0 when missing, negative or not an integer, and at most
// INT_MAX.
int read_count(const json_value *v)
{
    // Worked cases: 5000000000 gives INT_MAX, -3 gives 0, and a string or missing field gives 0
    // because json_int_get fails.
    long long n = 0;
    if (!json_int_get(v, &n) || n < 0)
        return 0;
    return n > INT_MAX ? INT_MAX : (int)n;
}

int read_flag(const json_value *v)
{
    // 1 only for a JSON boolean true. A missing field, false or any other type gives 0.
    int b = 0;
    return json_bool_get(v, &b) && b ? 1 : 0;
}

// Fewer than cap entries and a valid output: reading may go on.
bool has_room(const hls_suggestion *out, int count, int cap)
{
    // A null out makes every parser loop stop before its first entry.
    return out && count < cap;
}

// One request; the body (to be freed) or null. The error text is not wanted by anyone.
char *directory_fetch(CURL *curl, hls_net *net, const char *url, const char *post, const char *referer,
                      const char *label)
{
    // fetch_text fills err, but this local copy is dropped, so a failed request shows only as a
    // null body.
    char err[256];
    return fetch_text(curl, net, nullptr, url, post, referer, nullptr, err, sizeof err, label);
}

// Reads one answer page with a top parser and merges it into the caller's list.
int merge_top_page(char *body, hls_parse_fn parse, hls_suggestion *list, int count, int cap)
{
    // A failed request leaves the caller's list and count as they were.
    if (!body)
        return count;
    // Parsing into a stack page first caps one answer at 64 entries before merge_suggestions
    // applies the caller's cap. The body is freed once parsed, before merging.
    hls_suggestion page[directory_page_cap];
    int n = parse(body, page, directory_page_cap);
    free(body);
    return merge_suggestions(list, count, cap, page, n);
}

int fetch_twitch_top(CURL *curl, hls_net *net, hls_suggestion *list, int count, int cap)
{
    // The Twitch GQL endpoint is posted to without a referer, while the Kick and YouTube requests
    // pass platform_referer.
    char *body = directory_fetch(curl, net, twitch_gql_url, twitch_top_body, nullptr, "Twitch top");
    return merge_top_page(body, hls_parse_twitch_top, list, count, cap);
}

int search_twitch(CURL *curl, hls_net *net, const char *query, hls_suggestion *out, int cap)
{
    // A query long enough to make n reach 512 yields no suggestions rather than a truncated
    // request.
    char post[512];
    int n = snprintf(post, sizeof post, twitch_search_format, query);
    if (n < 0 || (size_t)n >= sizeof post)
        return 0;
    // A null body from a failed request goes straight to the parser, which gives 0. free(nullptr)
    // is then a no-op.
    char *body = directory_fetch(curl, net, twitch_gql_url, post, nullptr, "Twitch search");
    int count = hls_parse_twitch_suggest(body, out, cap);
    free(body);
    return count;
}

int fetch_kick_top(CURL *curl, hls_net *net, hls_suggestion *list, int count, int cap)
{
    // net_closing is checked before each page, so shutdown stops further requests. Suggestions
    // already merged from earlier pages are still returned.
    for (const char *page : kick_top_pages) {
        if (net_closing(net))
            break;
        char url[256];
        // The full URL is kick_site_url followed by the page's path and query.
        snprintf(url, sizeof url, "%s%s", kick_site_url, page);
        char *body = directory_fetch(curl, net, url, nullptr, platform_referer("kick"), "Kick top");
        count = merge_top_page(body, hls_parse_kick_top, list, count, cap);
    }
    return count;
}

int search_kick(CURL *curl, hls_net *net, const char *query, hls_suggestion *out, int cap)
{
    char url[256];
    // The query goes into the URL as given. A URL of 256 bytes or more gives 0 without a request.
    int n = snprintf(url, sizeof url, "%s/api/search?searched_word=%s", kick_site_url, query);
    if (n < 0 || (size_t)n >= sizeof url)
        return 0;
    char *body = directory_fetch(curl, net, url, nullptr, platform_referer("kick"), "Kick search");
    int count = hls_parse_kick_search(body, out, cap);
    free(body);
    return count;
}

int fetch_youtube_top(CURL *curl, hls_net *net, hls_suggestion *list, int count, int cap)
{
    char url[256];
    // The browse endpoint with prettyPrint=false, fed youtube_top_body.
    snprintf(url, sizeof url, "%s/browse?prettyPrint=false", youtube_api_url);
    char *body = directory_fetch(curl, net, url, youtube_top_body, platform_referer("youtube"), "YouTube top");
    return merge_top_page(body, hls_parse_youtube_top, list, count, cap);
}

int search_youtube(CURL *curl, hls_net *net, const char *query, hls_suggestion *out, int cap)
{
    // A leading '@' is dropped, so "@name" searches for "name".
    if (query[0] == '@')
        query++;
    char url[256], post[512];
    snprintf(url, sizeof url, "%s/search?prettyPrint=false", youtube_api_url);
    // snprintf turns each "%%" in youtube_search_format into a single "%" in the post body. Only
    // the query substitutes for %s.
    int n = snprintf(post, sizeof post, youtube_search_format, query);
    if (n < 0 || (size_t)n >= sizeof post)
        return 0;
    char *body = directory_fetch(curl, net, url, post, platform_referer("youtube"), "YouTube search");
    int count = hls_parse_youtube_search(body, out, cap);
    free(body);
    return count;
}

// The video renderer of a shelf item, whichever of its three wrappings it comes in.
const json_value *shelf_item_renderer(const json_value *item)
{
    // Tries richItemRenderer.content.videoRenderer, then gridVideoRenderer, then videoRenderer;
    // the first one present wins. An item with none of them is skipped by the caller.
    const json_value *vr = path(item, {"richItemRenderer", "content", "videoRenderer"});
    if (!vr)
        vr = json_object_get(item, "gridVideoRenderer");
    if (!vr)
        vr = json_object_get(item, "videoRenderer");
    return vr;
}

// Appends one shelf's live items to out after count and returns the new count. An item counts as
// live when its view text says "watching", when it has a live badge, or when the whole shelf is
// the live shelf.
int parse_youtube_shelf_items(const json_value *shelf, bool live_shelf, hls_suggestion *out, int count, int cap)
{
    const json_value *items = json_object_get(shelf, "contents");
    int n = json_array_length(items);
    for (int i = 0; i < n && has_room(out, count, cap); i++) {
        const json_value *vr = shelf_item_renderer(json_array_at(items, i));
        if (!vr)
            continue;
        int watching = 0;
        // Viewers are read before the live test, since the same call reports "watching".
        int viewers = parse_youtube_viewers(vr, &watching);
        if (!watching && !youtube_vr_is_live(vr) && !live_shelf)
            continue;
        // The channel is taken from the short byline, then the owner text, and the video id is the
        // last resort. A channel with a handle or id therefore wins over a single video.
        const char *channel = youtube_vr_channel(vr, "shortBylineText");
        if (!channel)
            channel = youtube_vr_channel(vr, "ownerText");
        if (!channel)
            channel = json_string_get(json_object_get(vr, "videoId"));
        // Every item that reaches here is listed as live (the final 1).
        count = add_suggestion(out, count, cap, "youtube", channel, viewers, 1);
    }
    return count;
}

} // namespace

// One row per platform, naming its top-list and search functions.
const hls_directory_ops hls_directories[3] = {
    {"twitch", fetch_twitch_top, search_twitch},
    {"kick", fetch_kick_top, search_kick},
    {"youtube", fetch_youtube_top, search_youtube},
};

// Each page entry goes through add_suggestion with its own platform, channel, viewers and live
// flag. Whether an entry is taken or refused is up to add_suggestion, and the returned count
// reflects that.
int merge_suggestions(hls_suggestion *list, int count, int cap, const hls_suggestion *page, int page_count)
{
    for (int i = 0; i < page_count; i++)
        count = add_suggestion(list, count, cap, page[i].platform, page[i].channel, page[i].viewers, page[i].live);
    return count;
}

// Shared shape of all five parsers: refuse null out or cap <= 0, parse, walk the expected path,
// stop when out is full, free the tree and return the count. An edge without a login is still
// offered to add_suggestion.
int hls_parse_twitch_top(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *edges = path(root, {"data", "streams", "edges"});
    int count = 0, n = json_array_length(edges);
    for (int i = 0; i < n && has_room(out, count, cap); i++) {
        const json_value *node = json_object_get(json_array_at(edges, i), "node");
        const char *login = json_string_get(path(node, {"broadcaster", "login"}));
        count = add_suggestion(out, count, cap, "twitch", login, read_count(json_object_get(node, "viewersCount")), 1);
    }
    json_free(root);
    return count;
}

// The name prefers content.login and falls back to the suggestion's plain text. Viewers are always
// 0 here, and live comes from content.isLive.
int hls_parse_twitch_suggest(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *edges = path(root, {"data", "searchSuggestions", "edges"});
    int count = 0, n = json_array_length(edges);
    for (int i = 0; i < n && has_room(out, count, cap); i++) {
        const json_value *node = json_object_get(json_array_at(edges, i), "node");
        const json_value *content = json_object_get(node, "content");
        const char *name = json_string_get(json_object_get(content, "login"));
        if (!name)
            name = json_string_get(json_object_get(node, "text"));
        count = add_suggestion(out, count, cap, "twitch", name, 0, read_flag(json_object_get(content, "isLive")));
    }
    json_free(root);
    return count;
}

// Reads the data array of one top page, using channel.slug and viewer_count per item. Each item is
// marked live.
int hls_parse_kick_top(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *data = json_object_get(root, "data");
    int count = 0, n = json_array_length(data);
    for (int i = 0; i < n && has_room(out, count, cap); i++) {
        const json_value *item = json_array_at(data, i);
        const char *slug = json_string_get(path(item, {"channel", "slug"}));
        count = add_suggestion(out, count, cap, "kick", slug, read_count(json_object_get(item, "viewer_count")), 1);
    }
    json_free(root);
    return count;
}

// Channels flagged is_banned are skipped. The rest get 0 viewers and the live flag from is_live.
int hls_parse_kick_search(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *channels = json_object_get(root, "channels");
    int count = 0, n = json_array_length(channels);
    for (int i = 0; i < n && has_room(out, count, cap); i++) {
        const json_value *item = json_array_at(channels, i);
        if (read_flag(json_object_get(item, "is_banned")))
            continue;
        const char *slug = json_string_get(json_object_get(item, "slug"));
        count = add_suggestion(out, count, cap, "kick", slug, 0, read_flag(json_object_get(item, "is_live")));
    }
    json_free(root);
    return count;
}

// Walks tabs, then each tab's rich grid entries, then only the entries that wrap a shelf. Other
// grid entries are skipped.
int hls_parse_youtube_top(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *tabs = path(root, {"contents", "twoColumnBrowseResultsRenderer", "tabs"});
    int count = 0, tab_count = json_array_length(tabs);
    for (int t = 0; t < tab_count && has_room(out, count, cap); t++) {
        const json_value *entries =
            path(json_array_at(tabs, t), {"tabRenderer", "content", "richGridRenderer", "contents"});
        int n = json_array_length(entries);
        for (int i = 0; i < n && has_room(out, count, cap); i++) {
            const json_value *shelf =
                path(json_array_at(entries, i), {"richSectionRenderer", "content", "richShelfRenderer"});
            if (!shelf)
                continue;
            // The shelf title is the text of the first run of title.runs. An exact "Live Now"
            // makes every item of that shelf count as live.
            const char *title = json_string_get(json_object_get(json_array_at(path(shelf, {"title", "runs"}), 0), "text"));
            bool live_shelf = title && strcmp(title, "Live Now") == 0;
            count = parse_youtube_shelf_items(shelf, live_shelf, out, count, cap);
        }
    }
    json_free(root);
    return count;
}

// Reads videoRenderer items of every item section in the search results; other item kinds are
// skipped.
int hls_parse_youtube_search(const char *json_text, hls_suggestion *out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    json_value *root = parse_object(json_text);
    const json_value *sections =
        path(root, {"contents", "twoColumnSearchResultsRenderer", "primaryContents", "sectionListRenderer", "contents"});
    int count = 0, section_count = json_array_length(sections);
    for (int s = 0; s < section_count && has_room(out, count, cap); s++) {
        const json_value *items = path(json_array_at(sections, s), {"itemSectionRenderer", "contents"});
        int n = json_array_length(items);
        for (int i = 0; i < n && has_room(out, count, cap); i++) {
            const json_value *vr = json_object_get(json_array_at(items, i), "videoRenderer");
            if (!vr)
                continue;
            int watching = 0;
            int viewers = parse_youtube_viewers(vr, &watching);
            // "watching" in the view text settles liveness; only without it are the badges
            // checked.
            int live = watching ? 1 : youtube_vr_is_live(vr);
            const char *owner = youtube_vr_channel(vr, "ownerText");
            const char *channel = owner;
            // An owner handle ("@name") is kept. Otherwise the video id replaces the owner when
            // present. For example, an owner from "/channel/UCx" gives "UCx", which the videoId
            // then overrides. A null owner with no videoId stays null.
            if (!owner || owner[0] != '@') {
                const char *vid = json_string_get(json_object_get(vr, "videoId"));
                if (vid)
                    channel = vid;
            }
            count = add_suggestion(out, count, cap, "youtube", channel, viewers, live);
        }
    }
    json_free(root);
    return count;
}

// The number is taken from the first run that holds a digit. It starts at that run's first
// character: digits accumulate, commas are skipped, and any other character ends it. "1,234
// watching" gives 1234. A run starting with a letter breaks at once and the next run is tried.
// Every run is still checked for "watching".
int parse_youtube_viewers(const json_value *vr, int *is_watching)
{
    *is_watching = 0;
    const json_value *runs = path(vr, {"viewCountText", "runs"});
    int n = json_array_length(runs);
    int value = 0;
    bool found_digit = false;
    for (int i = 0; i < n; i++) {
        const char *text = json_string_get(json_object_get(json_array_at(runs, i), "text"));
        if (!text)
            continue;
        if (strstr(text, "watching"))
            *is_watching = 1;
        if (found_digit)
            continue;
        for (const char *p = text; *p; p++) {
            if (*p >= '0' && *p <= '9') {
                found_digit = true;
                // Later digits are dropped once another would pass the int range.
                if (value <= 214748363)
                    value = value * 10 + (*p - '0');
            } else if (*p != ',') {
                break;
            }
        }
    }
    return value;
}

// Live when any badge's metadataBadgeRenderer.style is exactly BADGE_STYLE_TYPE_LIVE_NOW. No
// badges gives 0.
int youtube_vr_is_live(const json_value *vr)
{
    const json_value *badges = json_object_get(vr, "badges");
    int n = json_array_length(badges);
    for (int i = 0; i < n; i++) {
        const char *style = json_string_get(path(json_array_at(badges, i), {"metadataBadgeRenderer", "style"}));
        if (style && strcmp(style, "BADGE_STYLE_TYPE_LIVE_NOW") == 0)
            return 1;
    }
    return 0;
}

// Uses canonicalBaseUrl of the byline's first run. "/@name" gives "@name" and "/channel/UCx" gives
// "UCx", both as pointers into the string json_string_get returned, not copies. Any other form or
// a missing field gives null.
const char *youtube_vr_channel(const json_value *vr, const char *byline_key)
{
    const json_value *run = json_array_at(path(vr, {byline_key, "runs"}), 0);
    const char *canon = json_string_get(path(run, {"navigationEndpoint", "browseEndpoint", "canonicalBaseUrl"}));
    if (!canon)
        return nullptr;
    if (strncmp(canon, "/@", 2) == 0)
        return canon + 1;
    if (strncmp(canon, "/channel/", 9) == 0)
        return canon + 9;
    return nullptr;
}
