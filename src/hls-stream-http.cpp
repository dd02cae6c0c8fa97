// The engine's HTTP layer: the options every transfer starts from, text requests with a
// size limit and cancellation, URL checks, and the three platforms' master resolvers.
#include "hls-stream-internal.h"

#include "json.h"
#include "net-environment.h"
#include "platform.h"
#include "youtube.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sent on every transfer through setup_common_curl.
constexpr char hls_user_agent[] = "Mozilla/5.0 (X11; Linux x86_64) vellicor/1.0";

// The body being received: data is NUL-terminated after size bytes, cap is its allocation, and
// overflow is set once the body would pass hls_text_limit.
struct text_buf {
    char *data;
    int size;
    int cap;
    int overflow;
};

// The format attribute lets the compiler check each call's arguments against its format. Null err
// or err_cap < 1 makes the call do nothing, and vsnprintf truncates long texts.
void set_err(char *err, int err_cap, const char *format, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, int err_cap, const char *format, ...)
{
    if (!err || err_cap < 1)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(err, (size_t)err_cap, format, args);
    va_end(args);
}

size_t write_text_cb(char *data, size_t size, size_t count, void *user)
{
    text_buf *buf = (text_buf *)user;
    size_t stored = (size_t)buf->size;
    // Dividing instead of multiplying tests size * count > hls_text_limit - stored without
    // overflowing size_t. Returning a count other than the bytes given makes libcurl stop the
    // transfer with a write error.
    if (size != 0 && ((size_t)hls_text_limit - stored) / size < count) {
        buf->overflow = 1;
        return 0;
    }
    size_t chunk = size * count;
    size_t need = stored + chunk + 1;
    if (need > (size_t)buf->cap) {
        // The buffer starts at 16 KiB and doubles until the chunk and the NUL fit, capped at
        // hls_text_limit + 1. For example, cap 16384 with 16000 stored and a 1000-byte chunk needs
        // 17001, so it grows to 32768.
        size_t cap = buf->cap ? (size_t)buf->cap * 2 : 16384;
        while (cap < need)
            cap *= 2;
        if (cap > (size_t)hls_text_limit + 1)
            cap = (size_t)hls_text_limit + 1;
        char *grown = (char *)realloc(buf->data, cap);
        // A failed realloc keeps the old buffer in buf, for fetch_text to free, and stops the
        // transfer without setting overflow.
        if (!grown)
            return 0;
        buf->data = grown;
        buf->cap = (int)cap;
    }
    memcpy(buf->data + stored, data, chunk);
    buf->size = (int)(stored + chunk);
    buf->data[buf->size] = '\0';
    return chunk;
}

// A nonzero return makes libcurl abort the transfer. The stream's cancellation is checked first,
// then the net's shutdown; either pointer may be null.
int curl_progress_cb(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    progress_ctx *ctx = (progress_ctx *)user;
    if (ctx->stream && stream_cancelled(ctx->stream))
        return 1;
    return ctx->net && net_closing(ctx->net) ? 1 : 0;
}

// Fetches and parses a JSON object; null with err written otherwise.
json_value *fetch_json(CURL *curl, hls_net *net, hls_stream *s, const char *url, const char *post,
                       const char *referer, int *http_status, char *err, int err_cap, const char *label)
{
    char *body = fetch_text(curl, net, s, url, post, referer, http_status, err, err_cap, label);
    if (!body)
        return nullptr;
    // fetch_text only returns a body whose strlen equals its received size, so strlen covers the
    // whole answer.
    json_value *root = json_parse_text(body, (int)strlen(body));
    free(body);
    // A parse failure and a non-object answer both produce the same labelled error.
    if (!json_is_object(root)) {
        json_free(root);
        set_err(err, err_cap, "%s: invalid JSON object", label);
        return nullptr;
    }
    return root;
}

char *copy_string(const char *text, char *err, int err_cap)
{
    char *copy = strdup(text);
    if (!copy)
        set_err(err, err_cap, "out of memory");
    return copy;
}

char *resolve_twitch_master(CURL *curl, hls_net *net, hls_stream *s, const char *channel, char *err, int err_cap)
{
    char body[512];
    // The access-token request body is built into 512 bytes. A failure is reported as a channel
    // name that is too long, with no request made.
    if (!format_fits(body, sizeof body, twitch_access_format, channel)) {
        set_err(err, err_cap, "Twitch API: channel name too long");
        return nullptr;
    }
    json_value *root = fetch_json(curl, net, s, twitch_gql_url, body, nullptr, nullptr, err, err_cap, "Twitch API");
    if (!root)
        return nullptr;
    char *url = nullptr;
    const json_value *errors = json_object_get(root, "errors");
    const json_value *access = json_object_get(json_object_get(root, "data"), "streamPlaybackAccessToken");
    const char *token = json_string_get(json_object_get(access, "value"));
    const char *sig = json_string_get(json_object_get(access, "signature"));
    // The checks run in order: API errors first, then a null token object meaning offline, then a
    // token and signature that must be non-empty and at most 64 KiB and 1 KiB.
    if (json_array_length(errors) > 0 || json_object_get(root, "error")) {
        set_err(err, err_cap, "Twitch API rejected playback request");
    } else if (json_is_null(access)) {
        set_err(err, err_cap, "Twitch channel is offline or unavailable");
    } else if (!token || !*token || strlen(token) > 65536 || !sig || !*sig || strlen(sig) > 1024) {
        set_err(err, err_cap, "Twitch API: missing playback token");
    } else {
        // Both values are URL-escaped by libcurl before going into the playlist URL. The exact
        // length is measured with snprintf(nullptr, 0), and n + 1 bytes are allocated for the NUL.
        char *enc_sig = curl_easy_escape(curl, sig, 0);
        char *enc_token = curl_easy_escape(curl, token, 0);
        const char *format = twitch_playlist_format;
        if (enc_sig && enc_token) {
            int n = snprintf(nullptr, 0, format, twitch_usher_url, channel, enc_sig, enc_token);
            url = n > 0 ? (char *)malloc((size_t)n + 1) : nullptr;
            if (url)
                snprintf(url, (size_t)n + 1, format, twitch_usher_url, channel, enc_sig, enc_token);
        }
        // A failed escape or a failed allocation both end here, so url stays null.
        if (!url)
            set_err(err, err_cap, "out of memory");
        curl_free(enc_sig);
        curl_free(enc_token);
    }
    json_free(root);
    return url;
}

char *resolve_kick_master(CURL *curl, hls_net *net, hls_stream *s, const char *channel, char *err, int err_cap)
{
    char url[256];
    if (!format_fits(url, sizeof url, "%s/%s/livestream", kick_channels_url, channel)) {
        set_err(err, err_cap, "Kick API: channel name too long");
        return nullptr;
    }
    json_value *root = fetch_json(curl, net, s, url, nullptr, nullptr, nullptr, err, err_cap, "Kick API");
    if (!root)
        return nullptr;
    char *result = nullptr;
    const json_value *data = json_object_get(root, "data");
    const char *playback = json_string_get(json_object_get(data, "playback_url"));
    // A null data object means offline. A present record needs a valid http(s) playback URL, which
    // is copied because the tree is freed next.
    if (json_is_null(data))
        set_err(err, err_cap, "Kick channel is offline");
    else if (!valid_http_url(playback))
        set_err(err, err_cap, "Kick API: missing or invalid playback URL");
    else
        result = copy_string(playback, err, err_cap);
    json_free(root);
    return result;
}

// Asks YouTube which video a page URL shows; 1 with the id in vid (12 bytes).
int youtube_resolve_live_vid(CURL *curl, hls_net *net, hls_stream *s, const char *page_url, char *vid,
                             int *status_out, char *err, int err_cap)
{
    char url[256], body[512];
    // Both the endpoint URL and the resolve body must fit, or no request is made.
    if (!format_fits(url, sizeof url, "%s/navigation/resolve_url?prettyPrint=false", youtube_api_url) ||
        !format_fits(body, sizeof body, youtube_resolve_format, page_url)) {
        set_err(err, err_cap, "YouTube API: channel name too long");
        return 0;
    }
    // status_out receives the HTTP status, which lets resolve_youtube_master tell a 404 from other
    // failures.
    json_value *root = fetch_json(curl, net, s, url, body, platform_referer("youtube"), status_out, err, err_cap,
                                  "YouTube API");
    if (!root)
        return 0;
    int ok = yt_extract_video_id(root, vid);
    if (!ok)
        set_err(err, err_cap, "YouTube channel is offline");
    json_free(root);
    return ok;
}

// Asks YouTube's player for a video's HLS manifest URL.
char *youtube_fetch_player_hls(CURL *curl, hls_net *net, hls_stream *s, const char *vid, int *not_found_out,
                               char *err, int err_cap)
{
    // Starts at 0, so callers see "not found" only when yt_extract_player_hls reports it.
    if (not_found_out)
        *not_found_out = 0;
    char url[256], body[384];
    if (!format_fits(url, sizeof url, "%s/player?prettyPrint=false", youtube_api_url) ||
        !format_fits(body, sizeof body, youtube_player_format, vid)) {
        set_err(err, err_cap, "YouTube API: video id too long");
        return nullptr;
    }
    json_value *root =
        fetch_json(curl, net, s, url, body, platform_referer("youtube"), nullptr, err, err_cap, "YouTube API");
    if (!root)
        return nullptr;
    char *result = nullptr;
    const char *hls = nullptr;
    // hls points into the tree, so it is checked and copied before json_free.
    if (yt_extract_player_hls(root, &hls, not_found_out, err, err_cap)) {
        if (valid_http_url(hls))
            result = copy_string(hls, err, err_cap);
        else
            set_err(err, err_cap, "YouTube API: invalid HLS manifest URL");
    }
    json_free(root);
    return result;
}

char *youtube_player_for_page(CURL *curl, hls_net *net, hls_stream *s, const char *page, char *err, int err_cap)
{
    // Room for a video id and its NUL.
    char vid[12];
    if (!youtube_resolve_live_vid(curl, net, s, page, vid, nullptr, err, err_cap))
        return nullptr;
    return youtube_fetch_player_hls(curl, net, s, vid, nullptr, err, err_cap);
}

// Three routes. An explicit-looking video id tries the player first and, only if the player says
// not found, tries the live page. An id-shaped name tries the live page first and, only on HTTP
// 404, tries the player. Anything else goes through the live page.
char *resolve_youtube_master(CURL *curl, hls_net *net, hls_stream *s, const char *channel, char *err,
                             int err_cap)
{
    char page[256];
    // The live page URL is built before choosing a route, since every route may need it.
    yt_live_page_url(channel, page);
    int len = (int)strlen(channel);
    if (yt_is_video_id(channel, len) && yt_id_looks_explicit(channel)) {
        int not_found = 0;
        char *url = youtube_fetch_player_hls(curl, net, s, channel, &not_found, err, err_cap);
        // Success, a player failure other than not found, or cancellation ends here with the
        // player's result and error text.
        if (url || !not_found || (s && stream_cancelled(s)))
            return url;
        // Not a video after all: a handle stored without its "@".
        return youtube_player_for_page(curl, net, s, page, err, err_cap);
    }
    if (yt_is_video_id(channel, len)) {
        // A handle without "@" or a lower-case video id: the live page decides.
        int status = 0;
        char vid[12];
        if (youtube_resolve_live_vid(curl, net, s, page, vid, &status, err, err_cap))
            return youtube_fetch_player_hls(curl, net, s, vid, nullptr, err, err_cap);
        // Any failure other than 404, including a transport error with status 0, keeps the
        // live-page error. Cancellation also stops before a second request.
        if (status != 404 || (s && stream_cancelled(s)))
            return nullptr;
        return youtube_fetch_player_hls(curl, net, s, channel, nullptr, err, err_cap);
    }
    return youtube_player_for_page(curl, net, s, page, err, err_cap);
}

} // namespace

const hls_master_resolver hls_master_resolvers[3] = {
    {"twitch", resolve_twitch_master},
    {"kick", resolve_kick_master},
    {"youtube", resolve_youtube_master},
};

// A null or unknown platform falls back to the first row, the Twitch resolver.
hls_resolve_fn find_master_resolver(const char *platform)
{
    for (const hls_master_resolver &row : hls_master_resolvers)
        if (platform && strcmp(platform, row.name) == 0)
            return row.resolve;
    return hls_master_resolvers[0].resolve;
}

CURLcode setup_common_curl(CURL *curl, hls_net *net, const char *url, const char *referer, progress_ctx *pctx)
{
    // Clears every option a pooled handle kept from its previous transfer before the common ones
    // are set.
    curl_easy_reset(curl);
    CURLcode rc = CURLE_OK;
    // Each option call is given the previous result and returns the new one. Only a final CURLE_OK
    // reaches net_apply_environment.
    if (net && net->share)
        rc = set_curl_option(rc, curl, CURLOPT_SHARE, net->share);
    rc = set_curl_option(rc, curl, CURLOPT_URL, url);
    rc = set_curl_option(rc, curl, CURLOPT_USERAGENT, hls_user_agent);
    if (referer && *referer)
        rc = set_curl_option(rc, curl, CURLOPT_REFERER, referer);
    rc = set_curl_option(rc, curl, CURLOPT_TCP_NODELAY, 1L);
    // NOSIGNAL keeps libcurl from using signals for timeouts, which a threaded program needs.
    rc = set_curl_option(rc, curl, CURLOPT_NOSIGNAL, 1L);
    rc = set_curl_option(rc, curl, CURLOPT_CONNECTTIMEOUT, 5L);
    rc = set_curl_option(rc, curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first request may be http, but redirects may only lead to https.
    rc = set_curl_option(rc, curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    rc = set_curl_option(rc, curl, CURLOPT_FOLLOWLOCATION, 1L);
    rc = set_curl_option(rc, curl, CURLOPT_MAXREDIRS, 5L);
    // Progress must be on for curl_progress_cb to run, and that callback is what makes
    // cancellation work.
    rc = set_curl_option(rc, curl, CURLOPT_NOPROGRESS, 0L);
    rc = set_curl_option(rc, curl, CURLOPT_XFERINFOFUNCTION, curl_progress_cb);
    rc = set_curl_option(rc, curl, CURLOPT_XFERINFODATA, pctx);
    // Peers are always verified: against the named CA file, or libcurl's default bundle.
    return rc != CURLE_OK ? rc : net_apply_environment(curl);
}

// Returns a malloc'd NUL-terminated body that the caller frees, or null with err written.
// http_status is 0 when no response arrived.
char *fetch_text(CURL *curl, hls_net *net, hls_stream *s, const char *url, const char *post, const char *referer,
                 int *http_status, char *err, int err_cap, const char *label)
{
    progress_ctx pctx = {s, net};
    text_buf buf = {};
    CURLcode set = setup_common_curl(curl, net, url, referer, &pctx);
    // An empty string accepts every encoding libcurl supports and has it decoded before
    // write_text_cb sees it.
    set = set_curl_option(set, curl, CURLOPT_ACCEPT_ENCODING, "");
    // 15 seconds for the whole transfer, on top of the 5-second connect limit.
    set = set_curl_option(set, curl, CURLOPT_TIMEOUT, 15L);
    set = set_curl_option(set, curl, CURLOPT_WRITEFUNCTION, write_text_cb);
    set = set_curl_option(set, curl, CURLOPT_WRITEDATA, &buf);
    if (set != CURLE_OK) {
        if (http_status)
            *http_status = 0;
        set_err(err, err_cap, "%s: cannot set up the request: %s", label, curl_easy_strerror(set));
        return nullptr;
    }
    curl_slist *headers = nullptr;
    if (post) {
        // Only a post to twitch_gql_url gets the Twitch variant of the JSON headers.
        curl_slist *list = net_json_headers(strcmp(url, twitch_gql_url) == 0);
        if (!list) {
            set_err(err, err_cap, "%s: out of memory", label);
            return nullptr;
        }
        headers = list;
        set = set_curl_option(set, curl, CURLOPT_HTTPHEADER, headers);
        set = set_curl_option(set, curl, CURLOPT_POSTFIELDS, post);
    }
    // The transfer runs only if every option was set; otherwise rc carries the setup failure.
    CURLcode rc = set != CURLE_OK ? set : curl_easy_perform(curl);
    // The header list and the body must not outlive this call inside the pooled handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    // When set failed, rc equals set, so the message names the setup step rather than the
    // transfer.
    if (rc != CURLE_OK) {
        free(buf.data);
        if (http_status)
            *http_status = 0;
        if (set != CURLE_OK)
            set_err(err, err_cap, "%s: cannot set up the request: %s", label, curl_easy_strerror(rc));
        else
            set_err(err, err_cap, "%s: %s", label, curl_easy_strerror(rc));
        return nullptr;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (http_status)
        *http_status = (int)status;
    // Only 200 is accepted. A null buffer (empty body) or a body with an embedded NUL is refused.
    if (status == 200) {
        if (buf.data && strlen(buf.data) == (size_t)buf.size)
            return buf.data;
        free(buf.data);
        set_err(err, err_cap, "%s: empty or invalid response", label);
        return nullptr;
    }
    free(buf.data);
    // 404 is reported as offline or unavailable, 401 and 403 as access denied, and any other
    // status by number.
    if (status == 404)
        set_err(err, err_cap, "%s: channel offline or unavailable (HTTP 404)", label);
    else if (status == 401 || status == 403)
        set_err(err, err_cap, "%s: access denied (HTTP %ld)", label, status);
    else
        set_err(err, err_cap, "%s: HTTP %ld", label, status);
    return nullptr;
}

// The engine's URLs never reach a terminal as they stand (errors pass the scrub), so it takes
// raw high bytes that a sloppy server leaves unencoded; the resolve worker prints its URL.
int valid_http_url(const char *url)
{
    // Accepted only when net_url_check returns exactly 1.
    return net_url_check(url, 1) == 1;
}

char *resolve_url_ref(const char *base, const char *ref, int len)
{
    // Resolves the first len bytes of ref against base through net_url_resolve.
    return net_url_resolve(base, ref, len, 1);
}
