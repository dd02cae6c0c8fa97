// The resolve worker: a command-line mode that resolves a channel to its live HLS playlist URL
// and prints it. It has its own blocking requests on the main thread, apart from the stream
// engine, and ends the process with a "dovrel: " line on the first error.
#include "workers.h"

#include "emote-spans.h"
#include "json.h"
#include "net-environment.h"
#include "platform.h"
#include "youtube.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

namespace {

constexpr char user_agent[] = "Mozilla/5.0 (X11; Linux x86_64) dovrel/1.0";

constexpr int response_limit = 0x100000;
constexpr size_t twitch_token_limit = 65536;
constexpr size_t twitch_signature_limit = 1024;

constexpr char short_usage[] = "usage: dovrel [--url] [--x11-name NAME] [twitch|kick|youtube] CHANNEL";
constexpr char long_usage[] =
    "Usage: dovrel [--url] [--direct] [--x11-name NAME] [twitch|kick|youtube] CHANNEL\n"
    "       dovrel [--url] [--direct] [--x11-name NAME] CHANNEL_URL\n"
    "Bare names use Twitch. Plays best-quality live HLS in mpv.\n"
    "--url prints the resolved HLS URL without starting mpv.\n"
    "--direct resolves to the highest-bandwidth HLS variant playlist.";

struct playback_options {
    const char *platform;
    const char *instance;
    char channel[101];
    int print_url;
    int direct;
};

struct http_response {
    char data[response_limit + 1];
    int size;
};

struct stream_resolver {
    const char *name;
    char *(*resolve)(CURL *curl, const char *channel);
};

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    fputs("dovrel: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

__attribute__((format(printf, 1, 2))) char *format_string(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *text = length < 0 ? nullptr : static_cast<char *>(malloc((size_t)length + 1));
    if (!text)
        fail("out of memory");
    va_start(args, format);
    int written = vsnprintf(text, (size_t)length + 1, format, args);
    va_end(args);
    if (written != length)
        fail("out of memory");
    return text;
}

char *copy_string(const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        fail("out of memory");
    return copy;
}

// Writes one line to standard output; a line that cannot be written is an error, not a
// success with nothing printed.
void print_line(const char *text)
{
    if (puts(text) == EOF || fflush(stdout) != 0)
        fail("standard output: %s", strerror(errno));
}

void check_curl(CURLcode code)
{
    if (code != CURLE_OK)
        fail("%s", curl_easy_strerror(code));
}

// ---- command line -------------------------------------------------------------------------

[[noreturn]] void usage_failure()
{
    fail("%s", short_usage);
}

// Fills the options from argv; returns 0 when the long usage was printed instead.
int playback_arguments(int argc, char **argv, playback_options *o)
{
    *o = {"twitch", nullptr, "", 0, 0};
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--url") == 0) {
            o->print_url = 1;
        } else if (strcmp(arg, "--direct") == 0) {
            o->direct = 1;
        } else if (strcmp(arg, "--x11-name") == 0 && i + 1 < argc) {
            o->instance = argv[++i];
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            print_line(long_usage);
            return 0;
        } else {
            fail("unknown or incomplete option: %s", arg);
        }
    }
    // From here on nothing is an option: a video id such as "-AbCdEfGhIj" may follow the
    // platform word.
    int left = argc - i;
    const char *input = argv[i];
    if (left == 2) {
        o->platform = argv[i];
        input = argv[i + 1];
        if (!platform_find(o->platform))
            usage_failure();
    } else if (left != 1) {
        usage_failure();
    }
    if (!platform_parse_input(&o->platform, input, o->channel))
        fail("invalid channel name or URL");
    return 1;
}

// ---- requests -----------------------------------------------------------------------------

size_t receive_http(char *data, size_t size, size_t count, void *user)
{
    http_response *response = static_cast<http_response *>(user);
    if (size != 0 && ((size_t)response_limit - (size_t)response->size) / size < count)
        return 0;
    size_t length = size * count;
    memcpy(response->data + response->size, data, length);
    response->size += (int)length;
    response->data[response->size] = '\0';
    return length;
}

void configure_request(CURL *curl, const char *url, http_response *response)
{
    curl_easy_reset(curl);
    check_curl(curl_easy_setopt(curl, CURLOPT_URL, url));
    check_curl(curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent));
    check_curl(curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""));
    check_curl(curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L));
    check_curl(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L));
    check_curl(curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L));
    check_curl(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    check_curl(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    check_curl(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    check_curl(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L));
    check_curl(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive_http));
    check_curl(curl_easy_setopt(curl, CURLOPT_WRITEDATA, response));
    check_curl(net_apply_environment(curl));
}

curl_slist *playback_headers(int twitch_client)
{
    curl_slist *headers = net_json_headers(twitch_client);
    if (!headers)
        fail("out of memory");
    return headers;
}

// The body of a finished transfer as a new string, or null for an allowed 404.
char *response_text(CURL *curl, const http_response *response, int allow_404, const char *label)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 404 && allow_404)
        return nullptr;
    if (status == 404)
        fail("%s: channel offline or unavailable (HTTP 404)", label);
    if (status == 401 || status == 403)
        fail("%s: access denied (HTTP %ld); login or a browser challenge may be required", label, status);
    if (status != 200)
        fail("%s: HTTP %ld", label, status);
    if (memchr(response->data, '\0', (size_t)response->size))
        fail("%s: unexpected NUL in response", label);
    return copy_string(response->data);
}

char *request_http(CURL *curl, const char *url, const char *post, int twitch_client, int allow_404,
                   const char *label)
{
    http_response *response = static_cast<http_response *>(calloc(1, sizeof(http_response)));
    if (!response)
        fail("out of memory");
    configure_request(curl, url, response);
    curl_slist *headers = nullptr;
    if (post) {
        headers = playback_headers(twitch_client);
        check_curl(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
        check_curl(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post));
    }
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    check_curl(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr));
    if (code == CURLE_WRITE_ERROR)
        fail("%s: %s (response limit: 1 MiB)", label, curl_easy_strerror(code));
    if (code != CURLE_OK)
        fail("%s: %s", label, curl_easy_strerror(code));
    char *text = response_text(curl, response, allow_404, label);
    free(response);
    return text;
}

char *request(CURL *curl, const char *url, const char *label)
{
    return request_http(curl, url, nullptr, 0, 0, label);
}

json_value *request_json_http(CURL *curl, const char *url, const char *post, int twitch_client, int allow_404,
                              const char *label)
{
    char *text = request_http(curl, url, post, twitch_client, allow_404, label);
    if (!text)
        return nullptr;
    json_value *root = json_parse_text(text, (int)strlen(text));
    free(text);
    if (!json_is_object(root))
        fail("%s: invalid JSON object", label);
    return root;
}

json_value *request_json(CURL *curl, const char *url, const char *post, const char *label)
{
    return request_json_http(curl, url, post, post != nullptr, 0, label);
}

// An absolute http or https URL without user information, fit to be fetched. It is printed
// to a terminal, so it must be plain ASCII as a URL is: a raw byte of 0x80 or more (a C1
// control such as 0x9B among them) is refused like any other control byte.
int valid_url(const char *url)
{
    int ok = net_url_check(url, 0);
    if (ok < 0)
        fail("out of memory");
    return ok;
}

// ---- resolvers ----------------------------------------------------------------------------

char *twitch_playlist(CURL *curl, const char *channel, const char *token, const char *signature)
{
    char *encoded_token = curl_easy_escape(curl, token, (int)strlen(token));
    char *encoded_signature = curl_easy_escape(curl, signature, (int)strlen(signature));
    if (!encoded_token || !encoded_signature)
        fail("out of memory");
    char *url = format_string(twitch_playlist_format, twitch_usher_url, channel, encoded_signature, encoded_token);
    curl_free(encoded_token);
    curl_free(encoded_signature);
    return url;
}

char *resolve_twitch(CURL *curl, const char *channel)
{
    char *body = format_string(twitch_access_format, channel);
    json_value *root = request_json(curl, twitch_gql_url, body, "Twitch API");
    free(body);
    if (json_array_length(json_object_get(root, "errors")) > 0 || json_object_get(root, "error"))
        fail("Twitch API rejected the playback request; login or client integrity may be required");
    const json_value *access = json_object_get(json_object_get(root, "data"), "streamPlaybackAccessToken");
    if (json_is_null(access))
        fail("Twitch channel is offline or unavailable");
    const char *token = json_string_get(json_object_get(access, "value"));
    const char *signature = json_string_get(json_object_get(access, "signature"));
    if (!token || !*token || !signature || !*signature || strlen(token) > twitch_token_limit ||
        strlen(signature) > twitch_signature_limit)
        fail("Twitch API: missing or invalid playback token");
    char *url = twitch_playlist(curl, channel, token, signature);
    json_free(root);
    return url;
}

char *resolve_kick(CURL *curl, const char *channel)
{
    char *url = format_string("%s/%s/livestream", kick_channels_url, channel);
    json_value *root = request_json(curl, url, nullptr, "Kick API");
    free(url);
    const json_value *data = json_object_get(root, "data");
    if (json_is_null(data))
        fail("Kick channel is offline");
    const char *playback = json_string_get(json_object_get(data, "playback_url"));
    if (!valid_url(playback))
        fail("Kick API: missing or invalid playback URL");
    char *result = copy_string(playback);
    json_free(root);
    return result;
}

// The HLS manifest URL of a video, or null when allow_missing is set and the player says the
// video does not exist.
char *youtube_player_hls(CURL *curl, const char *vid, int allow_missing)
{
    char *url = format_string("%s/player?prettyPrint=false", youtube_api_url);
    char *body = format_string(youtube_player_format, vid);
    json_value *root = request_json_http(curl, url, body, 0, 0, "YouTube API");
    free(url);
    free(body);
    const char *hls = nullptr;
    int not_found = 0;
    char err[256];
    // The answer is freed before a failure ends the process: the error text is a copy.
    if (!yt_extract_player_hls(root, &hls, &not_found, err, sizeof err)) {
        json_free(root);
        if (allow_missing && not_found)
            return nullptr;
        scrub_text(err, (int)sizeof err, err, (int)strlen(err), 0); // the reason quotes the remote answer
        fail("%s", err);
    }
    if (!valid_url(hls)) {
        json_free(root);
        fail("YouTube API: invalid HLS manifest URL");
    }
    char *result = copy_string(hls);
    json_free(root);
    return result;
}

// Asks which video a live page shows; 0 only for an allowed 404.
int resolve_youtube_live_id(CURL *curl, const char *page_url, int allow_404, char vid[12])
{
    char *url = format_string("%s/navigation/resolve_url?prettyPrint=false", youtube_api_url);
    char *body = format_string(youtube_resolve_format, page_url);
    json_value *root = request_json_http(curl, url, body, 0, allow_404, "YouTube API");
    free(url);
    free(body);
    if (!root)
        return 0;
    if (!yt_extract_video_id(root, vid))
        fail("YouTube channel is offline");
    json_free(root);
    return 1;
}

char *resolve_youtube(CURL *curl, const char *channel)
{
    char page[256];
    char vid[12];
    yt_live_page_url(channel, page);
    int video_shaped = yt_is_video_id(channel, (int)strlen(channel));
    if (video_shaped && yt_id_looks_explicit(channel)) {
        // Cannot be a stored handle: a video first, and a handle only when no such video exists.
        if (char *url = youtube_player_hls(curl, channel, 1))
            return url;
    } else if (video_shaped) {
        // May be a handle stored without its "@" or a lower-case video id.
        if (!resolve_youtube_live_id(curl, page, 1, vid))
            return youtube_player_hls(curl, channel, 0);
        return youtube_player_hls(curl, vid, 0);
    }
    resolve_youtube_live_id(curl, page, 0, vid);
    return youtube_player_hls(curl, vid, 0);
}

constexpr stream_resolver stream_resolvers[] = {
    {"twitch", resolve_twitch},
    {"kick", resolve_kick},
    {"youtube", resolve_youtube},
};

const stream_resolver *find_resolver(const char *platform)
{
    for (const stream_resolver &row : stream_resolvers)
        if (strcmp(row.name, platform) == 0)
            return &row;
    return &stream_resolvers[0];
}

// ---- master playlist ----------------------------------------------------------------------

int line_contains(const char *line, size_t length, const char *word)
{
    size_t word_length = strlen(word);
    for (size_t i = 0; i + word_length <= length; i++)
        if (memcmp(line + i, word, word_length) == 0)
            return 1;
    return 0;
}

// BANDWIDTH= of a stream line, where the name follows ',' or ':' and a value follows; 0 when
// absent or outside 1..999999999.
long parse_stream_bandwidth(const char *line, size_t length)
{
    static const char name[] = "BANDWIDTH=";
    const size_t name_length = sizeof name - 1;
    for (size_t i = 1; i + name_length < length; i++) {
        if ((line[i - 1] != ',' && line[i - 1] != ':') || memcmp(line + i, name, name_length) != 0)
            continue;
        size_t p = i + name_length;
        while (p < length && (line[p] == ' ' || line[p] == '\t'))
            p++;
        int negative = p < length && line[p] == '-';
        if (p < length && (line[p] == '+' || line[p] == '-'))
            p++;
        long value = 0;
        for (; p < length && line[p] >= '0' && line[p] <= '9'; p++) {
            value = value * 10 + (line[p] - '0');
            if (value > 999999999)
                return 0;
        }
        return negative || value < 1 ? 0 : value;
    }
    return 0;
}

// ref (length bytes, not NUL-terminated) resolved against base; null when that fails or the
// result is not an acceptable URL.
char *resolve_relative_url(const char *base, const char *ref, size_t length)
{
    return length > 0 && length <= INT_MAX ? net_url_resolve(base, ref, (int)length, 0) : nullptr;
}

// The URL of the master's highest-bandwidth video variant, or null to keep the master URL (a
// separate audio rendition, no usable variant). Unlike the engine's "best" (height, then frame
// rate) it needs no labels: the player is handed one URL and bandwidth alone orders them.
char *best_hls_variant(const char *master_url, const char *playlist)
{
    const char *best = nullptr;
    size_t best_length = 0;
    long best_bandwidth = -1, bandwidth = -1;
    int expect_uri = 0;
    for (const char *line = playlist; *line;) {
        size_t length = strcspn(line, "\r\n");
        if (length >= 13 && memcmp(line, "#EXT-X-MEDIA:", 13) == 0) {
            if (line_contains(line, length, "TYPE=AUDIO") && line_contains(line, length, "URI="))
                return nullptr;
        } else if (length >= 18 && memcmp(line, "#EXT-X-STREAM-INF:", 18) == 0) {
            expect_uri = 1;
            bandwidth = line_contains(line, length, "audio_only") ? -1 : parse_stream_bandwidth(line, length);
        } else if (length > 0 && line[0] != '#') {
            if (expect_uri && bandwidth > best_bandwidth) {
                best = line;
                best_length = length;
                best_bandwidth = bandwidth;
            }
            expect_uri = 0;
        }
        line += length;
        if (*line)
            line++;
    }
    return best ? resolve_relative_url(master_url, best, best_length) : nullptr;
}

int is_hls_playlist(const char *text)
{
    return strncmp(text, "#EXTM3U", 7) == 0 && (text[7] == '\r' || text[7] == '\n');
}

int resolve_playback(const playback_options *o)
{
    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
        fail("%s", curl_easy_strerror(code));
    CURL *curl = curl_easy_init();
    if (!curl)
        fail("out of memory");
    char *url = find_resolver(o->platform)->resolve(curl, o->channel);
    char *playlist = request(curl, url, "HLS playlist");
    curl_easy_cleanup(curl);
    if (!is_hls_playlist(playlist)) {
        free(playlist);
        free(url);
        fail("invalid HLS playlist");
    }
    if (o->direct) {
        if (char *variant = best_hls_variant(url, playlist)) {
            free(url);
            url = variant;
        }
    }
    free(playlist);
    curl_global_cleanup();
    if (!o->print_url) {
        free(url);
        fail("player launch is only supported on Unix; use --url");
    }
    print_line(url);
    free(url);
    return 0;
}

} // namespace

int stream_worker_main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    playback_options options;
    if (!playback_arguments(argc, argv, &options))
        return 0;
    return resolve_playback(&options);
}
