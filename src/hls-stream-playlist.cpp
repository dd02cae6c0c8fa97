// HLS text into records: the master playlist into labelled variants sorted best first, a
// media playlist into its segments; and resolve_channel_variant, which turns a channel into
// the media playlist URL to play.
#include "hls-stream-internal.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One line of a playlist: it ends before the first CR or LF, and exactly one terminator
// character is skipped, so CR LF yields an empty line after it.
struct line_reader {
    // Cursor into the playlist text; each call moves it past one line and its terminator, and the
    // text itself is never modified.
    const char *p;
    bool next(const char **line, int *len)
    {
        // A terminator at the very end yields no extra empty line: for "a\n", the first call
        // returns "a" and the second returns false.
        if (!*p)
            return false;
        const char *start = p;
        while (*p && *p != '\r' && *p != '\n')
            p++;
        *line = start;
        *len = (int)(p - start);
        if (*p)
            p++;
        return true;
    }
};

// Compares only within len because lines are not NUL-terminated at their end. A tag written with
// its colon, such as "#EXT-X-MEDIA:", therefore does not match "#EXT-X-MEDIA-SEQUENCE:".
bool has_prefix(const char *line, int len, const char *tag)
{
    int n = (int)strlen(tag);
    return len >= n && memcmp(line, tag, (size_t)n) == 0;
}

bool line_contains(const char *line, int len, const char *word)
{
    // memmem searches only the first len bytes, so a match never reaches into the following line.
    return memmem(line, (size_t)len, word, strlen(word)) != nullptr;
}

// The value text of an attribute ("NAME=" given with its '='), copied with at most 63
// bytes so that number parsing never runs past the line. The name counts only at the start
// of the line or right after ',' or ':', and only with something after its '='.
bool attr_value(const char *line, int len, const char *name, char *out)
{
    int n = (int)strlen(name);
    // Requiring i + n < len leaves at least one byte after the '='.
    for (int i = 0; i + n < len; i++) {
        // The boundary check keeps "BANDWIDTH=" from matching inside "AVERAGE-BANDWIDTH=", because
        // there it follows '-'.
        if ((i == 0 || line[i - 1] == ',' || line[i - 1] == ':') && memcmp(line + i, name, (size_t)n) == 0) {
            int v = len - (i + n);
            if (v > 63)
                v = 63;
            memcpy(out, line + i + n, (size_t)v);
            out[v] = '\0';
            return true;
        }
    }
    return false;
}

// The text after a tag's colon, copied as above.
void tag_value(const char *line, int len, const char *tag, char *out)
{
    int n = (int)strlen(tag);
    // Callers check has_prefix first, so len - n is never negative here.
    int v = len - n > 63 ? 63 : len - n;
    memcpy(out, line + n, (size_t)v);
    out[v] = '\0';
}

int parse_bandwidth_attr(const char *line, int len)
{
    char value[64];
    if (!attr_value(line, len, "BANDWIDTH=", value))
        return 0;
    // strtol stops at the next ',': "BANDWIDTH=6000000,RESOLUTION=..." gives 6000000. Zero,
    // negative or out-of-range values count as absent.
    long bw = strtol(value, nullptr, 10);
    return bw >= 1 && bw <= 999999999 ? (int)bw : 0;
}

int parse_resolution_height(const char *line, int len)
{
    char value[64];
    if (!attr_value(line, len, "RESOLUTION=", value))
        return 0;
    // Skips the width digits: "1920x1080" reaches 'x' and yields 1080. A value without 'x' or 'X'
    // gives 0.
    const char *p = value;
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p != 'x' && *p != 'X')
        return 0;
    long h = strtol(p + 1, nullptr, 10);
    return h >= 1 && h <= 9999 ? (int)h : 0;
}

int parse_frame_rate(const char *line, int len)
{
    char value[64];
    if (!attr_value(line, len, "FRAME-RATE=", value))
        return 0;
    double x = strtod(value, nullptr);
    // Rounds to the nearest integer, so 29.97 becomes 30 and 59.94 becomes 60. Values outside (1,
    // 240) give 0.
    return x > 1 && x < 240 ? (int)(x + 0.5) : 0;
}

void format_variant_label(hls_variant *v)
{
    // Examples: height 720 at 60 fps gives "720p60", at 30 fps "720p"; no resolution and 160000
    // bandwidth gives "160k"; no resolution and bandwidth of 999 or less, including 0, gives
    // "video". The fps suffix appears only above 44.
    if (v->audio_only)
        snprintf(v->label, sizeof v->label, "audio");
    else if (v->height == 0 && v->bandwidth <= 999)
        snprintf(v->label, sizeof v->label, "video");
    else if (v->height == 0)
        snprintf(v->label, sizeof v->label, "%dk", v->bandwidth / 1000);
    else if (v->fps > 44)
        snprintf(v->label, sizeof v->label, "%dp%d", v->height, v->fps);
    else
        snprintf(v->label, sizeof v->label, "%dp", v->height);
}

void parse_stream_inf(const char *line, int len, hls_variant *cur)
{
    // Clears the previous variant's url and fields, so nothing carries over between STREAM-INF
    // lines.
    memset(cur, 0, sizeof *cur);
    cur->bandwidth = parse_bandwidth_attr(line, len);
    cur->height = parse_resolution_height(line, len);
    cur->fps = parse_frame_rate(line, len);
    // The variant counts as audio-only when the text "audio_only" appears anywhere on the line.
    cur->audio_only = line_contains(line, len, "audio_only") ? 1 : 0;
    format_variant_label(cur);
}

// Each label once, with the variant of the highest bandwidth (the earliest among equals);
// at most the first 12 distinct labels.
void insert_master_variant(hls_variant_list *out, const hls_variant *cur)
{
    for (int i = 0; i < out->count; i++) {
        if (strcmp(out->items[i].label, cur->label) == 0) {
            // Only a strictly higher bandwidth replaces the entry, so among equal bandwidths the
            // earliest variant stays.
            if (cur->bandwidth > out->items[i].bandwidth)
                out->items[i] = *cur;
            return;
        }
    }
    // Once the list is full, variants with new labels are dropped silently.
    if (out->count < hls_variant_limit)
        out->items[out->count++] = *cur;
}

// Order: video before audio-only, then greater height, then higher fps, then higher bandwidth.
bool variant_better(const hls_variant &a, const hls_variant &b)
{
    if (a.audio_only != b.audio_only)
        return a.audio_only < b.audio_only;
    if (a.height != b.height)
        return a.height > b.height;
    if (a.fps != b.fps)
        return a.fps > b.fps;
    return a.bandwidth > b.bandwidth;
}

// Stable insertion sort, best first.
void sort_variants(hls_variant_list *list)
{
    // Because variant_better is strict, an item never moves past an equal one, which keeps the
    // sort stable.
    for (int i = 1; i < list->count; i++) {
        hls_variant v = list->items[i];
        int j = i;
        while (j > 0 && variant_better(v, list->items[j - 1])) {
            list->items[j] = list->items[j - 1];
            j--;
        }
        list->items[j] = v;
    }
}

bool starts_with_extm3u(const char *text)
{
    // A line terminator must follow directly: "#EXTM3UX", or "#EXTM3U" at the very end of the
    // text, is rejected.
    return strncmp(text, "#EXTM3U", 7) == 0 && (text[7] == '\r' || text[7] == '\n');
}

// A key is supported only with METHOD=NONE (ending the line or followed by ',').
bool is_unsupported_key(const char *line, int len)
{
    // METHOD= may appear anywhere on the line. "METHOD=NONE" passes; "METHOD=NONEX",
    // "METHOD=AES-128" and a key without METHOD= are unsupported.
    const char *m = (const char *)memmem(line, (size_t)len, "METHOD=", 7);
    if (!m)
        return true;
    const char *value = m + 7;
    int left = (int)(line + len - value);
    if (left < 4 || memcmp(value, "NONE", 4) != 0)
        return true;
    return !(left == 4 || value[4] == ',');
}

bool is_unsupported_media_tag(const char *line, int len)
{
    if (has_prefix(line, len, "#EXT-X-KEY:"))
        return is_unsupported_key(line, len);
    // Init sections, byte ranges and a variant tag inside a media playlist all mark it
    // unsupported.
    return has_prefix(line, len, "#EXT-X-MAP:") || has_prefix(line, len, "#EXT-X-BYTERANGE:") ||
           has_prefix(line, len, "#EXT-X-STREAM-INF:");
}

// Parsing state: the media sequence number and the duration of an EXTINF still waiting for its URI
// line.
struct media_state {
    int64_t sequence;
    double duration;
    bool have_extinf;
};

void parse_media_tag(const char *line, int len, hls_media_playlist *out, media_state *st)
{
    char value[64];
    if (has_prefix(line, len, "#EXT-X-MEDIA-SEQUENCE:")) {
        tag_value(line, len, "#EXT-X-MEDIA-SEQUENCE:", value);
        char *end;
        errno = 0;
        // An empty value or a value with no digits (for example "#EXT-X-MEDIA-SEQUENCE:") leaves
        // the sequence at 0; so do overflow and negative values. The 9e18 ceiling leaves room to
        // add segment counts later without overflowing int64_t.
        long long seq = strtoll(value, &end, 10);
        bool digits = false;
        for (const char *p = value; p < end; p++)
            digits = digits || (*p >= '0' && *p <= '9');
        if (digits && errno != ERANGE && seq >= 0 && seq <= 9000000000000000000LL)
            st->sequence = seq;
    } else if (has_prefix(line, len, "#EXT-X-TARGETDURATION:")) {
        tag_value(line, len, "#EXT-X-TARGETDURATION:", value);
        double x = strtod(value, nullptr);
        // Values outside (0.2, 60) keep the 2.0 default set by the caller.
        if (x > 0.2 && x < 60)
            out->target_duration = x;
    } else if (has_prefix(line, len, "#EXT-X-ENDLIST")) {
        out->endlist = 1;
    } else if (has_prefix(line, len, "#EXTINF:")) {
        tag_value(line, len, "#EXTINF:", value);
        // strtod stops at the ',' before any title; the duration is stored without a range check.
        st->duration = strtod(value, nullptr);
        st->have_extinf = true;
    }
}

bool append_segment(const char *base_url, const char *line, int len, hls_media_playlist *out, int *cap,
                    const media_state *st)
{
    // The URL is resolved before the array grows, so a failed resolve leaves the array as it was.
    char *url = resolve_url_ref(base_url, line, len);
    if (!url)
        return false;
    if (out->count == *cap) {
        // Capacity goes 0, 16, 32, 64 and so on. When realloc fails, the old array stays in out
        // for the caller to free.
        int grown_cap = *cap ? *cap * 2 : 16;
        hls_playlist_seg *grown = (hls_playlist_seg *)realloc(out->segs, sizeof(hls_playlist_seg) * (size_t)grown_cap);
        if (!grown) {
            free(url);
            return false;
        }
        out->segs = grown;
        *cap = grown_cap;
    }
    // Segment k gets sequence + k: with MEDIA-SEQUENCE 100, the third segment gets 102.
    out->segs[out->count] = {url, st->duration, st->sequence + out->count};
    out->count++;
    return true;
}

} // namespace

int hls_parse_master_variants(const char *master_url, const char *playlist, hls_variant_list *out)
{
    if (!out)
        return 0;
    // out is zeroed before the argument checks, so it is defined on every return path.
    memset(out, 0, sizeof *out);
    if (!master_url || !playlist || !*playlist)
        return 0;
    hls_variant cur = {};
    bool want_uri = false;
    line_reader lines = {playlist};
    const char *line;
    int len;
    while (lines.next(&line, &len)) {
        if (len == 0)
            continue;
        if (has_prefix(line, len, "#EXT-X-MEDIA:")) {
            // A separate audio rendition with its own URI cannot be played through one variant, so
            // the whole list is discarded. resolve_channel_variant then falls back to the master
            // playlist.
            if (line_contains(line, len, "TYPE=AUDIO") && line_contains(line, len, "URI=")) {
                memset(out, 0, sizeof *out);
                return 0;
            }
        } else if (has_prefix(line, len, "#EXT-X-STREAM-INF:")) {
            parse_stream_inf(line, len, &cur);
            want_uri = true;
        } else if (line[0] != '#') {
            if (want_uri) {
                // A URI that cannot be resolved or does not fit is dropped, never cut short.
                char *url = resolve_url_ref(master_url, line, len);
                if (url && strlen(url) < sizeof cur.url) {
                    memcpy(cur.url, url, strlen(url) + 1);
                    insert_master_variant(out, &cur);
                }
                free(url);
            }
            want_uri = false;
        }
    }
    if (out->count > 1)
        sort_variants(out);
    return out->count > 0 ? 1 : 0;
}

char *hls_pick_best_variant(const char *master_url, const char *playlist)
{
    hls_variant_list list;
    if (!hls_parse_master_variants(master_url, playlist, &list))
        return nullptr;
    int i = hls_select_variant(&list, "best");
    // Returns null when the selection finds nothing or picks an audio-only variant; the caller
    // frees the copy.
    if (i < 0 || list.items[i].audio_only)
        return nullptr;
    return strdup(list.items[i].url);
}

void hls_media_playlist_free(hls_media_playlist *pl)
{
    if (!pl)
        return;
    for (int i = 0; i < pl->count; i++)
        free(pl->segs[i].url);
    free(pl->segs);
    memset(pl, 0, sizeof *pl);
    pl->target_duration = 0.0;
}

int hls_parse_media_playlist(const char *base_url, const char *text, hls_media_playlist *out)
{
    if (!out)
        return 0;
    memset(out, 0, sizeof *out);
    if (!base_url || !text || !starts_with_extm3u(text))
        return 0;
    // 2.0 seconds is used when no valid TARGETDURATION tag appears.
    out->target_duration = 2.0;
    media_state st = {0, 0.0, false};
    int cap = 0;
    line_reader lines = {text};
    const char *line;
    int len;
    while (lines.next(&line, &len)) {
        if (len == 0)
            continue;
        if (line[0] == '#') {
            if (is_unsupported_media_tag(line, len)) {
                // Returns success with the unsupported flag set and keeps the segments gathered so
                // far, so callers must check unsupported as well as the return value.
                out->unsupported = 1;
                return 1;
            }
            parse_media_tag(line, len, out, &st);
        } else if (st.have_extinf) {
            if (!append_segment(base_url, line, len, out, &cap, &st)) {
                hls_media_playlist_free(out);
                return 0;
            }
            st.have_extinf = false;
        }
    }
    // An ENDLIST with no segments still succeeds. An empty live list fails and leaves out zeroed;
    // segs is still null there, since nothing was allocated.
    if (out->count > 0 || out->endlist)
        return 1;
    memset(out, 0, sizeof *out);
    return 0;
}

char *resolve_channel_variant(CURL *curl, hls_net *net, hls_stream *s, const char *platform, const char *channel,
                              const char *quality, hls_variant_list *variants_out, char *active_quality,
                              int *need_fallback, char *err, int err_cap)
{
    const char *referer = platform_referer(platform);
    *need_fallback = 0;
    if (variants_out)
        memset(variants_out, 0, sizeof *variants_out);
    active_quality[0] = '\0';
    if (err && err_cap > 0)
        err[0] = '\0';

    // An unknown platform uses Twitch's resolver. The master URL is owned here from this point.
    char *master_url = find_master_resolver(platform)(curl, net, s, channel, err, err_cap);
    if (!master_url)
        return nullptr;
    // A null status pointer means the HTTP status is not reported back.
    char *body = fetch_text(curl, net, s, master_url, nullptr, referer, nullptr, err, err_cap, "HLS playlist");
    if (!body) {
        free(master_url);
        return nullptr;
    }
    if (!starts_with_extm3u(body)) {
        free(body);
        free(master_url);
        snprintf(err, (size_t)err_cap, "invalid HLS playlist");
        return nullptr;
    }
    hls_variant_list list;
    int parsed = hls_parse_master_variants(master_url, body, &list);
    free(body);
    // Audio renditions, or a text with no variant lines, end here. variants_out and active_quality
    // stay empty, and the master URL itself is returned.
    if (!parsed) {
        *need_fallback = 1;  // the player reads this master itself
        return master_url;
    }
    free(master_url);
    // The list is copied out only after a variant is chosen, so a failed choice leaves
    // variants_out zeroed.
    int i = hls_select_variant(&list, quality);
    if (i < 0) {
        snprintf(err, (size_t)err_cap, "no playable HLS variant");
        return nullptr;
    }
    if (variants_out)
        *variants_out = list;
    // active_quality is assumed to hold 32 bytes, the size of hls_stream's quality field.
    snprintf(active_quality, 32, "%s", list.items[i].label);
    return strdup(list.items[i].url);
}
