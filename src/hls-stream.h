// The stream engine: resolves a channel on Twitch, Kick or YouTube to its live HLS stream,
// follows the media playlist and feeds the MPEG-TS segments to libmpv through the
// program's own read-only stream protocol "vellicor-hls".
//
// One engine (hls_net) lives for the whole run of the viewer. Each started stream
// (hls_stream) has its own worker thread and an 8 MiB ring buffer that libmpv reads; the
// shell polls each stream for its events. Everything the engine reports is copied into
// buffers the caller provides; the only thing it hands out is the stream handle.
#pragma once

#include <cstdint>

struct mpv_handle;

// Variants kept from one master playlist.
constexpr int hls_variant_limit = 12;
// Entries of the popular-channel directory and suggestions in one search answer.
constexpr int hls_popular_limit = 128;
constexpr int hls_search_limit = 16;

// One variant of a master playlist.
struct hls_variant {
    char label[32];   // "audio", "video", "%dk", "%dp" or "%dp%d"
    char url[2048];   // absolute URL of the variant's media playlist
    int bandwidth;    // bits per second, 1..999999999, or 0 when absent or out of range
    int height;       // picture height, 1..9999, or 0
    int fps;          // whole frames per second, 1..240, or 0
    int audio_only;   // 1 for an audio-only variant
};

// The variants of one stream, best first with distinct labels when made by the master
// parser. Passed and stored by value.
struct hls_variant_list {
    hls_variant items[hls_variant_limit];
    int count;
};

// 1 for null, "" or 1 to 31 ASCII letters, digits and '_'; otherwise 0.
int hls_valid_quality(const char *quality);

// The index of the variant that `quality` selects ("best", "worst", "audio", a label, or a
// height with "p" and an optional frame rate); the first variant when nothing matches; -1
// only for a null or empty list. A null quality counts as "".
int hls_select_variant(const hls_variant_list *list, const char *quality);

// One media segment of a media playlist.
struct hls_playlist_seg {
    char *url;         // absolute URL, owned by the playlist record
    double duration;   // seconds, from #EXTINF
    int64_t seq;       // media sequence number
};

// One parsed media playlist; release with hls_media_playlist_free.
struct hls_media_playlist {
    hls_playlist_seg *segs;
    int count;
    double target_duration;  // seconds; 2.0 when the playlist gives no usable value
    int endlist;             // #EXT-X-ENDLIST was seen
    int unsupported;         // parsing stopped at a feature the engine does not deliver itself
};

// Parses a master playlist into *out (cleared first), resolving URIs against master_url.
// 1 when at least one variant was found; 0 for no variant or a separate audio rendition.
int hls_parse_master_variants(const char *master_url, const char *playlist, hls_variant_list *out);

// The URL of the variant "best" selects, as a new string the caller frees; null when the
// master cannot be parsed or that variant is audio-only.
char *hls_pick_best_variant(const char *master_url, const char *playlist);

// Parses a media playlist into *out (cleared first). 1 when usable (segments, or the
// end-of-list tag, or `unsupported` set); the caller then frees it with
// hls_media_playlist_free.
int hls_parse_media_playlist(const char *base_url, const char *text, hls_media_playlist *out);
void hls_media_playlist_free(hls_media_playlist *pl);

// Called by the engine's threads, with no lock held, when a stream event or a background
// result is waiting. Must be safe from any thread.
typedef void (*hls_wake_fn)(void *user);

enum hls_event_kind : int32_t {
    hls_event_none = 0,
    hls_event_ready = 1,
    hls_event_kick_switch = 2,
    hls_event_fallback = 3,
    hls_event_error = 4,
};

// What a stream reports to the shell. Texts are NUL-terminated; unused ones are "".
struct hls_event {
    hls_event_kind kind;
    char platform[16];       // the platform in use ("kick" after a switch from Twitch)
    char channel[101];
    char quality[32];        // the active quality
    char variant_url[4096];  // the playlist URL being played, or to hand to the player
    char error[256];
};

// One channel suggestion from the popular directory or a search.
struct hls_suggestion {
    char platform[16];
    char channel[101];
    int viewers;
    int live;
};

struct hls_net;
struct hls_stream;

// Creates the engine and starts its background thread; null when the HTTP library or the
// engine's locks cannot be set up.
hls_net *hls_net_create(hls_wake_fn wake, void *wake_user);
// Cancels every stream and waits until every player has closed its streams.
void hls_net_destroy(hls_net *net);

// Registers the "vellicor-hls" protocol with a libmpv player. libmpv's result, or -1.
int hls_net_register_mpv(hls_net *net, mpv_handle *mpv);

// Starts a stream for (platform, channel); cached_url (null or "" for none) is played
// first when given; quality null or "" means "best". Writes "vellicor-hls://N" into
// uri_out (truncated to uri_cap) when given. The handle carries one reference for the
// caller, given back with hls_stream_stop.
hls_stream *hls_stream_start(hls_net *net, const char *platform, const char *channel,
                             const char *cached_url, const char *quality,
                             int allow_kick_fallback, char *uri_out, int uri_cap);
void hls_stream_stop(hls_stream *s);
// Moves the oldest queued event into *out: 1, or 0 when none is waiting. Never blocks.
int hls_stream_poll(hls_stream *s, hls_event *out);
// Copies the stream's variant list when it has one and returns its count; otherwise 0.
int hls_stream_copy_variants(hls_stream *s, hls_variant_list *out);

// Work of the background thread, asked for and collected from the main thread; none of
// these calls waits for the network. The wake callback runs when a result is there.

// Queues a job that resolves the channel's variant list ahead of time (quality null or ""
// means "best"). Ignored when 16 jobs wait, the same platform and channel waits already,
// or the engine is closing.
void hls_net_prefetch_url(hls_net *net, const char *platform, const char *channel, const char *quality);
// Moves the oldest finished job's platform, channel and variant list into the buffers: 1,
// or 0 when none is waiting.
int hls_net_take_prefetched(hls_net *net, char platform[16], char channel[101], hls_variant_list *out);
// Asks for the popular-channel directory; it is loaded once per engine.
void hls_net_load_popular(hls_net *net);
// Copies up to cap directory entries, most viewers first; 0 until it is loaded.
int hls_net_copy_popular(hls_net *net, hls_suggestion *out, int cap);
// Asks for a live channel search; only the newest request not yet taken is served.
void hls_net_search_channels(hls_net *net, const char *platform, const char *query);
// Copies the latest search answer, the platform and query it answers (buffers may be null)
// and up to cap suggestions; their number.
int hls_net_copy_search(hls_net *net, char *platform_out, char *query_out, hls_suggestion *out, int cap);
