// The worker thread of one stream: finds the media playlist to play, reports ready,
// fallback or error, then follows the live playlist and downloads every new segment into
// the stream's ring until the stream is stopped, the broadcast ends or the data stops.
#include "hls-stream-internal.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct worker_state {
    hls_stream *s;
    CURL *pl_curl;               // API requests and playlists
    CURL *seg_curl;              // segments
    hls_media_playlist pl;       // the latest fetch; empty after a failed one
    char platform[16];           // the stream's platform, "kick" after a switch
    char active_q[32];
    char err[256];
    char *variant;               // the media playlist being played (or handed to the player)
    int switched_kick;
    int started;
    int fail_streak;             // failed segments (other than 404/410) and refreshes in a row
    int empty_polls;             // passes in a row that brought no data
    int64_t next_seq;            // the next segment to download; -1 before the start
    uint64_t last_data_at;       // last segment received, or the start of playback
    int64_t resume_seq;          // a segment cut off mid-transfer, -1 when none
    int64_t resume_offset;       // how much of it is already in the ring
    int first_segment_in;        // a whole segment has reached the ring
};

// The freshest bytes first: the newest segment, or the one before when it is shorter than
// a second.
constexpr double min_secs = 1.0;

void store_stream_variants(hls_stream *s, const hls_variant_list *list)
{
    if (list->count <= 0)
        return;
    pthread_mutex_lock(&s->lock);
    s->variants = *list;
    pthread_mutex_unlock(&s->lock);
}

void wait_cancellable(hls_stream *s, int ms)
{
    pthread_mutex_lock(&s->lock);
    if (!s->cancelled)
        hls_cond_wait_ms(&s->writable, &s->lock, ms);
    pthread_mutex_unlock(&s->lock);
}

// An event whose playlist URL does not fit would hand the shell (and the player) another
// address; it is reported as an error instead.
bool event_url_fits(const char *url)
{
    return strlen(url) < sizeof(hls_event{}.variant_url);
}

void push_url_event(worker_state *w, hls_event_kind kind)
{
    hls_stream *s = w->s;
    if (!event_url_fits(w->variant)) {
        push_event(s, hls_event_error, w->platform, s->channel, nullptr, nullptr, "HLS playlist: URL too long");
        return;
    }
    if (w->switched_kick)
        push_event(s, hls_event_kick_switch, "kick", s->channel, w->active_q, w->variant, nullptr);
    push_event(s, kind, w->platform, s->channel, w->active_q, w->variant, nullptr);
}

int fetch_media_playlist(CURL *curl, hls_stream *s, const char *variant_url, const char *referer,
                         hls_media_playlist *pl, int *http_status, char *err, int err_cap)
{
    char *text = fetch_text(curl, s->net, s, variant_url, nullptr, referer, http_status, err, err_cap, "HLS media");
    if (!text)
        return 0;
    int ok = hls_parse_media_playlist(variant_url, text, pl);
    free(text);
    if (!ok)
        snprintf(err, (size_t)err_cap, "invalid HLS media playlist");
    return ok;
}

int resolve_initial_variant(worker_state *w, int *need_fallback)
{
    hls_stream *s = w->s;
    w->switched_kick = 0;
    *need_fallback = 0;
    w->active_q[0] = '\0';
    if (s->cached_url[0]) {
        w->variant = strdup(s->cached_url);
        snprintf(w->active_q, sizeof w->active_q, "%s", s->quality);
        if (!w->variant)
            snprintf(w->err, sizeof w->err, "out of memory");
        return w->variant ? 1 : 0;
    }
    hls_variant_list list;
    w->variant = resolve_channel_variant(w->pl_curl, s->net, s, w->platform, s->channel, s->quality, &list,
                                         w->active_q, need_fallback, w->err, sizeof w->err);
    if (w->variant) {
        store_stream_variants(s, &list);
        return 1;
    }
    if (stream_cancelled(s) || !s->allow_kick_fallback || strcmp(w->platform, "twitch") != 0)
        return 0;
    char kick_err[256];
    w->variant = resolve_channel_variant(w->pl_curl, s->net, s, "kick", s->channel, s->quality, &list, w->active_q,
                                         need_fallback, kick_err, sizeof kick_err);
    if (!w->variant)
        return 0;  // the Twitch text stands
    store_stream_variants(s, &list);
    snprintf(w->platform, sizeof w->platform, "kick");
    w->switched_kick = 1;
    return 1;
}

// Resolves and fetches the first media playlist and queues the first events. 1 to play.
int open_initial_playlist(worker_state *w)
{
    hls_stream *s = w->s;
    for (int attempt = 0; attempt < 2; attempt++) {
        bool from_cache = s->cached_url[0] != '\0';
        int need_fallback = 0;
        if (!resolve_initial_variant(w, &need_fallback)) {
            if (!stream_cancelled(s))
                push_event(s, hls_event_error, w->platform, s->channel, nullptr, nullptr, w->err);
            return 0;
        }
        if (need_fallback) {
            push_url_event(w, hls_event_fallback);
            return 0;
        }
        trace_mark("stream %llu resolved", (unsigned long long)s->id);
        if (!fetch_media_playlist(w->pl_curl, s, w->variant, platform_referer(w->platform), &w->pl, nullptr, w->err,
                                  sizeof w->err)) {
            if (from_cache && !stream_cancelled(s)) {
                // A stale cached address: forget it and resolve the channel.
                free(w->variant);
                w->variant = nullptr;
                s->cached_url[0] = '\0';
                continue;
            }
            if (!stream_cancelled(s))
                push_event(s, hls_event_error, w->platform, s->channel, nullptr, nullptr, w->err);
            return 0;
        }
        if (w->pl.unsupported) {
            push_url_event(w, hls_event_fallback);
            return 0;
        }
        trace_mark("stream %llu ready", (unsigned long long)s->id);
        push_url_event(w, hls_event_ready);
        return 1;
    }
    return 0;
}

} // namespace

int pick_initial_segment(const hls_media_playlist *pl)
{
    int last = pl->count - 1;
    if (last <= 0)
        return 0;
    double d = pl->segs[last].duration;
    if (d <= 0)
        d = pl->target_duration;
    if (d <= 0)
        return last;
    return d >= min_secs ? last : last - 1;
}

namespace {

// Downloads one segment into the ring and gives its HTTP status (0 when the transfer
// failed). A segment cut off earlier continues where it stopped, so no byte reaches the
// ring twice.
int download_segment(worker_state *w, const hls_playlist_seg *seg, const char *referer, bool *resumed)
{
    hls_stream *s = w->s;
    int64_t offset = w->resume_seq == seg->seq ? w->resume_offset : 0;
    *resumed = offset > 0;
    segment_sink sink = {};
    sink.stream = s;
    sink.curl = w->seg_curl;
    sink.offset = offset;
    sink.delivered = offset;
    sink.range_start = -1;
    if (!w->first_segment_in && trace_enabled()) {
        sink.trace_bytes = 1;
        trace_mark("stream %llu first request %lld", (unsigned long long)s->id, (long long)seg->seq);
    }
    progress_ctx pctx = {s, s->net};
    CURLcode set = setup_common_curl(w->seg_curl, s->net, seg->url, referer, &pctx);
    set = set_curl_option(set, w->seg_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set = set_curl_option(set, w->seg_curl, CURLOPT_LOW_SPEED_TIME, 15L);
    set = set_curl_option(set, w->seg_curl, CURLOPT_WRITEFUNCTION, write_segment_cb);
    set = set_curl_option(set, w->seg_curl, CURLOPT_WRITEDATA, &sink);
    set = set_curl_option(set, w->seg_curl, CURLOPT_HEADERFUNCTION, segment_header_cb);
    set = set_curl_option(set, w->seg_curl, CURLOPT_HEADERDATA, &sink);
    char range[32];
    if (offset > 0) {
        snprintf(range, sizeof range, "%lld-", (long long)offset);
        set = set_curl_option(set, w->seg_curl, CURLOPT_RANGE, range);
    }
    if (set != CURLE_OK)
        return 0; // a transfer that cannot be set up fails like one that breaks off
    CURLcode rc = curl_easy_perform(w->seg_curl);
    long status = 0;
    curl_easy_getinfo(w->seg_curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && (status == 200 || (status == 206 && sink.accepted))) {
        w->resume_seq = -1;
        return 200;
    }
    if (sink.rejected_status > 0)
        return sink.rejected_status;  // an error page: refused before it reached the ring
    if (rc == CURLE_OK)
        return (int)status;           // an error answer without a body
    if (sink.delivered > 0) {
        w->resume_seq = seg->seq;
        w->resume_offset = sink.delivered;
    }
    return 0;
}

// One pass over the current playlist. 1 when at least one segment arrived.
int download_playlist_pass(worker_state *w, const char *referer)
{
    hls_media_playlist *pl = &w->pl;
    if (pl->count <= 0)
        return 0;
    int64_t first = pl->segs[0].seq, last = pl->segs[pl->count - 1].seq;
    if (!w->started || w->next_seq < first || w->next_seq > last + 2) {
        // First pass, or the playlist jumped: (re)join the live edge.
        w->next_seq = pl->segs[pick_initial_segment(pl)].seq;
        w->started = 1;
    }
    int got = 0;
    for (int i = 0; i < pl->count; i++) {
        const hls_playlist_seg *seg = &pl->segs[i];
        if (stream_cancelled(w->s))
            break;
        if (seg->seq < w->next_seq)
            continue;
        bool resumed = false;
        int status = download_segment(w, seg, referer, &resumed);
        if (status == 200) {
            if (!w->first_segment_in)
                trace_mark("stream %llu first segment in", (unsigned long long)w->s->id);
            w->first_segment_in = 1;
            w->next_seq = seg->seq + 1;
            w->fail_streak = 0;
            w->empty_polls = 0;
            w->last_data_at = hls_now_ms();
            got = 1;
            continue;
        }
        if (stream_cancelled(w->s))
            break;
        // Gone, or a resume the server cannot serve: go on with the next segment.
        if (status == 404 || status == 410 || (resumed && (status == 206 || status == 416))) {
            w->next_seq = seg->seq + 1;
            w->resume_seq = -1;
        } else {
            w->fail_streak++;
        }
        break;
    }
    return got;
}

// Fetches the playlist again, or re-resolves the channel when it stays unavailable.
// 1 to go on, 0 to end the stream.
int refresh_media_playlist(worker_state *w)
{
    hls_stream *s = w->s;
    const char *referer = platform_referer(w->platform);
    hls_media_playlist_free(&w->pl);
    int status = 0;
    if (fetch_media_playlist(w->pl_curl, s, w->variant, referer, &w->pl, &status, w->err, sizeof w->err))
        return w->pl.unsupported ? 0 : 1;
    w->fail_streak++;
    bool gone = status == 401 || status == 403 || status == 404 || status == 410;
    if (!gone && w->fail_streak <= 2) {
        wait_cancellable(s, 500);
        return 1;
    }
    hls_variant_list list;
    int need_fallback = 0;
    char *url = resolve_channel_variant(w->pl_curl, s->net, s, w->platform, s->channel, s->quality, &list,
                                        w->active_q, &need_fallback, w->err, sizeof w->err);
    if (!url || need_fallback || !event_url_fits(url)) {
        free(url);
        return 0;
    }
    store_stream_variants(s, &list);
    free(w->variant);
    w->variant = url;
    push_event(s, hls_event_ready, w->platform, s->channel, w->active_q, w->variant, nullptr);
    w->fail_streak = 0;
    w->empty_polls = 0;
    // The no-data clock keeps running: a channel that resolves while its playlists stay
    // unavailable must still end.
    return 1;
}

void run_stream_loop(worker_state *w)
{
    hls_stream *s = w->s;
    while (!stream_cancelled(s)) {
        const char *referer = platform_referer(w->platform);
        double target = w->pl.target_duration;
        int got = download_playlist_pass(w, referer);
        if (w->pl.endlist || stream_cancelled(s))
            return;
        if (got) {
            if (w->fail_streak > 2)
                return;
            wait_cancellable(s, 500);
        } else {
            long stall_ms = (long)(target * 4000);
            stall_ms = stall_ms > 30000 ? 30000 : stall_ms < 15000 ? 15000 : stall_ms;
            if (hls_now_ms() - w->last_data_at >= (uint64_t)stall_ms || w->fail_streak > 2)
                return;
            int delay = w->empty_polls <= 1 ? 400 : 600;
            w->empty_polls++;
            wait_cancellable(s, delay);
        }
        if (stream_cancelled(s) || !refresh_media_playlist(w))
            return;
    }
}

} // namespace

void *stream_worker_fn(void *arg)
{
    worker_state w = {};
    w.s = (hls_stream *)arg;
    w.pl_curl = acquire_curl(w.s->net);
    w.seg_curl = acquire_curl(w.s->net);
    w.next_seq = -1;
    w.resume_seq = -1;
    snprintf(w.platform, sizeof w.platform, "%s", w.s->platform);
    if (!w.pl_curl || !w.seg_curl) {
        push_event(w.s, hls_event_error, w.platform, w.s->channel, nullptr, nullptr, "out of memory");
    } else if (open_initial_playlist(&w)) {
        w.last_data_at = hls_now_ms();
        run_stream_loop(&w);
    }
    hls_media_playlist_free(&w.pl);
    free(w.variant);
    release_curl(w.s->net, w.pl_curl);
    release_curl(w.s->net, w.seg_curl);
    finish_stream(w.s);
    return nullptr;
}
