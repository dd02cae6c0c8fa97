// What the parts of the stream engine share with each other (and with its tests): the
// engine and stream records, their locks, and the steps one part calls in another.
#pragma once

#include "hls-stream.h"
#include "timing-trace.h"

#include <curl/curl.h>
#include <mpv/stream_cb.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

constexpr int hls_text_limit = 0x200000;   // largest text response body
constexpr int hls_ring_size = 0x800000;    // bytes in each stream's ring buffer
constexpr int hls_stream_limit = 32;       // stream slots of the engine
constexpr int hls_curl_pool_limit = 8;     // idle HTTP handles kept
constexpr int hls_event_cap = 4;           // events queued per stream
constexpr int hls_prefetch_cap = 16;       // prefetch jobs queued and results kept

// A prefetch request and its finished result (the background thread's work).
struct prefetch_job {
    char platform[16];
    char channel[101];
    char quality[32];
};

struct prefetch_result {
    char platform[16];
    char channel[101];
    hls_variant_list *variants;  // owned until the shell takes the result
};

struct hls_net {
    CURLSH *share;                      // DNS and TLS-session cache of every engine request
    pthread_mutex_t share_locks[8];     // one per libcurl lock-data kind
    int share_locks_made;
    pthread_mutex_t lock;               // the engine lock
    pthread_cond_t done_cond;           // a stream's references dropped or its worker finished
    pthread_cond_t prefetch_cond;       // wakes the background thread
    bool lock_made, done_cond_made, prefetch_cond_made;
    hls_wake_fn wake;
    void *wake_user;
    uint64_t next_id;                   // the last stream number given out
    int closing;
    CURL *pool[hls_curl_pool_limit];    // idle handles, used as a stack
    int pool_count;
    hls_stream *streams[hls_stream_limit];
    pthread_t prefetch_thread;
    bool prefetch_running;
    prefetch_job prefetch_q[hls_prefetch_cap];
    int prefetch_q_count;
    prefetch_result prefetch_done[hls_prefetch_cap];
    int prefetch_done_count;
    int popular_requested;
    int popular_loaded;
    hls_suggestion popular[hls_popular_limit];
    int popular_count;
    int search_pending;
    char search_req_platform[16];
    char search_req_query[101];
    char search_done_platform[16];
    char search_done_query[101];
    hls_suggestion search_done[hls_search_limit];
    int search_done_count;
    int popular_fetching;               // the background thread is loading the directory
};

struct hls_stream {
    hls_net *net;
    uint64_t id;                  // the number in "vellicor-hls://N"
    int refs;                     // engine lock: the shell's and every open player's
    int worker_done;              // engine lock: the worker has finished
    pthread_t thread;
    bool thread_started;
    pthread_mutex_t lock;         // the stream lock
    pthread_cond_t readable;      // bytes entered the ring, or cancel / end
    pthread_cond_t writable;      // a reader freed room, or cancel; the worker's sleep
    unsigned char *ring;          // hls_ring_size bytes
    int ring_head;                // next write position
    int ring_tail;                // next read position
    int ring_used;                // bytes buffered
    int cancelled;
    int eof;
    int allow_kick_fallback;
    char platform[16];
    char channel[101];
    char quality[32];             // "best" when none was given
    char cached_url[4096];        // worker only after the start
    hls_variant_list variants;
    hls_event events[hls_event_cap];
    int event_head;
    int event_count;
};

// The transfer-progress callback's view of a request: abort when the stream is cancelled
// or the engine is closing. Either may be null.
struct progress_ctx {
    hls_stream *stream;
    hls_net *net;
};

// Milliseconds of a monotonic clock.
uint64_t hls_now_ms();

// Locks and conditions (engine part).
bool hls_mutex_init(pthread_mutex_t *m);
bool hls_cond_init(pthread_cond_t *c);
// Waits at most ms milliseconds; the caller holds m.
void hls_cond_wait_ms(pthread_cond_t *c, pthread_mutex_t *m, int ms);
// Starts a thread with a name; false when it cannot be created.
bool hls_thread_start(pthread_t *thread, const char *name, void *(*body)(void *), void *arg);

// The engine (hls-stream.cpp).
void push_event(hls_stream *s, hls_event_kind kind, const char *platform, const char *channel,
                const char *quality, const char *variant_url, const char *err);
CURL *acquire_curl(hls_net *net);
void release_curl(hls_net *net, CURL *curl);
int stream_cancelled(hls_stream *s);
int net_closing(hls_net *net);
void notify_wake(hls_net *net);
void stream_cancel(hls_stream *s);
// The cancel step, then one holder fewer (the shell's stop, a player's close).
void release_stream(hls_stream *s);
hls_stream *alloc_hls_stream(hls_net *net, const char *platform, const char *channel,
                             const char *cached_url, const char *quality, int allow_kick_fallback);
int register_hls_stream(hls_net *net, hls_stream *s);
void reap_finished_streams(hls_net *net);
void free_stream_struct(hls_stream *s);
// Marks the stream ended (eof, readers wake) and then finished (worker_done): the worker's
// last touch of shared state.
void finish_stream(hls_stream *s);

// The player protocol and the ring (hls-stream-ring.cpp).
int mpv_open_cb(void *user_data, char *uri, mpv_stream_cb_info *info);
int64_t mpv_read_cb(void *cookie, char *buf, uint64_t nbytes);
void mpv_cancel_cb(void *cookie);
void mpv_close_cb(void *cookie);
// Appends len bytes to the ring, waiting while it is full. false when the stream was
// cancelled (the bytes copied before stay).
bool ring_write(hls_stream *s, const char *data, size_t len);
// Parses the stream number of "vellicor-hls://N"; 0 for a malformed URI, no digits, the
// number 0 or a number that does not fit 64 bits.
uint64_t parse_stream_uri(const char *uri);

// One segment download's route into the ring: only the body of a 200 answer (or of the
// 206 answer to a resume) reaches it, and a resumed download skips what is already there.
struct segment_sink {
    hls_stream *stream;
    CURL *curl;
    int64_t offset;        // bytes of this segment already in the ring before the request
    int64_t delivered;     // bytes of this segment in the ring now
    int64_t skip;          // bytes of the body still to drop (a 200 answer to a resume)
    int64_t range_start;   // start of the answer's Content-Range, -1 when absent
    int decided;           // the status has been looked at
    int accepted;          // the body goes into the ring
    int rejected_status;   // the status that made the body be refused, else 0
    int trace_bytes;       // mark the first bytes that reach the ring (benchmark timing)
};
size_t write_segment_cb(char *data, size_t size, size_t count, void *user);
size_t segment_header_cb(char *data, size_t size, size_t count, void *user);

// HTTP (hls-stream-http.cpp).
// Sets one option unless an earlier one failed: chains keep the first failure's code.
template <typename T>
CURLcode set_curl_option(CURLcode rc, CURL *curl, CURLoption option, T value)
{
    return rc != CURLE_OK ? rc : curl_easy_setopt(curl, option, value);
}
// CURLE_OK, or the code of the first option that could not be set.
CURLcode setup_common_curl(CURL *curl, hls_net *net, const char *url, const char *referer,
                           progress_ctx *pctx);
char *fetch_text(CURL *curl, hls_net *net, hls_stream *s, const char *url, const char *post,
                 const char *referer, int *http_status, char *err, int err_cap, const char *label);
int valid_http_url(const char *url);
char *resolve_url_ref(const char *base, const char *ref, int len);

typedef char *(*hls_resolve_fn)(CURL *curl, hls_net *net, hls_stream *s, const char *channel,
                                char *err, int err_cap);
struct hls_master_resolver {
    const char *name;
    hls_resolve_fn resolve;
};
extern const hls_master_resolver hls_master_resolvers[3];
// The resolver for a platform name (Twitch's for an unknown one).
hls_resolve_fn find_master_resolver(const char *platform);

// Playlists and channel resolution (hls-stream-playlist.cpp).
char *resolve_channel_variant(CURL *curl, hls_net *net, hls_stream *s, const char *platform,
                              const char *channel, const char *quality,
                              hls_variant_list *variants_out, char *active_quality,
                              int *need_fallback, char *err, int err_cap);

// The stream worker (hls-stream-worker.cpp).
void *stream_worker_fn(void *arg);
// Index of the segment to start at: the newest, or the one before when it is short.
int pick_initial_segment(const hls_media_playlist *pl);

// The background thread (hls-stream-prefetch.cpp).
void *prefetch_worker_fn(void *arg);
// Adds one channel to out[0..count) under the platform's naming rule, or merges it into the
// entry already there (highest viewers, live when any source said so); the new count.
int add_suggestion(hls_suggestion *out, int count, int cap, const char *platform, const char *raw_channel,
                   int viewers, int live);
// Stable sort by viewers, most first.
void sort_suggestions(hls_suggestion *list, int count);
// Fills out[0..cap) from each platform's list (best first) so that every platform keeps a
// fair share of the places: a platform with fewer entries than its share leaves the rest to
// the others. Lists are taken in order; the number written.
int share_suggestions(const hls_suggestion *const *lists, const int *counts, int list_count, hls_suggestion *out,
                      int cap);

// Directory and search fetchers (hls-stream-directory.cpp).
struct json_value;
typedef int (*hls_parse_fn)(const char *json_text, hls_suggestion *out, int cap);
struct hls_directory_ops {
    const char *name;
    int (*fetch_top)(CURL *curl, hls_net *net, hls_suggestion *list, int count, int cap);
    int (*search)(CURL *curl, hls_net *net, const char *query, hls_suggestion *out, int cap);
};
// Twitch, Kick, YouTube: also the order in which the directory is merged.
extern const hls_directory_ops hls_directories[3];
// Merges page[0..page_count) into list with add_suggestion; the new count.
int merge_suggestions(hls_suggestion *list, int count, int cap, const hls_suggestion *page, int page_count);
// Answer readers: suggestions written into out (at most cap); 0 for anything but a JSON object.
int hls_parse_twitch_top(const char *json_text, hls_suggestion *out, int cap);
int hls_parse_twitch_suggest(const char *json_text, hls_suggestion *out, int cap);
int hls_parse_kick_top(const char *json_text, hls_suggestion *out, int cap);
int hls_parse_kick_search(const char *json_text, hls_suggestion *out, int cap);
int hls_parse_youtube_top(const char *json_text, hls_suggestion *out, int cap);
int hls_parse_youtube_search(const char *json_text, hls_suggestion *out, int cap);
// A YouTube video renderer's viewer count (the leading digits of its viewer text) and
// whether that text says "watching".
int parse_youtube_viewers(const json_value *vr, int *is_watching);
// 1 when the renderer carries the live badge.
int youtube_vr_is_live(const json_value *vr);
// "@handle" or the channel id that the renderer's byline links to, borrowed from the tree.
const char *youtube_vr_channel(const json_value *vr, const char *byline_key);

// Copies src into dst[cap] through scrub_text: truncated, never splitting a UTF-8 sequence
// (texts that may carry a server's words).
void copy_clean_text(char *dst, size_t cap, const char *src);
