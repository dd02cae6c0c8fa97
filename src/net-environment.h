// Connection settings that every libcurl handle of every process mode takes from the
// environment: the CA file, and the connect-to entry through which tests reach their local
// fake servers while the program keeps its real service URLs.
#pragma once

#include <curl/curl.h>

// The platforms' services, each named once for the stream engine and the workers. The
// program keeps these real addresses; tests redirect them with VELLICOR_CONNECT_TO.
inline constexpr char twitch_gql_url[] = "https://gql.twitch.tv/gql";
inline constexpr char twitch_usher_url[] = "https://usher.ttvnw.net/api/v2/channel/hls";
inline constexpr char kick_site_url[] = "https://kick.com";
inline constexpr char kick_channels_url[] = "https://kick.com/api/v2/channels";
inline constexpr char kick_web_api_url[] = "https://web.kick.com";
inline constexpr char youtube_site_url[] = "https://www.youtube.com";
inline constexpr char youtube_api_url[] = "https://www.youtube.com/youtubei/v1";
// The chat services (WebSocket): Twitch IRC, and Kick's Pusher host for a cluster name.
inline constexpr char twitch_chat_url[] = "wss://irc-ws.chat.twitch.tv";
inline constexpr char pusher_host_pattern[] = "wss://ws-%s.pusher.com";
// The Twitch web client identifier sent with GraphQL requests.
inline constexpr char twitch_client_id[] = "kimne78kx3ncx6brgo4mv6wki5h1ko";

// The YouTube clients that InnerTube requests name, as the "context" member of a JSON body.
// Macros, so that the request formats built from them stay literals the compiler checks.
#define YOUTUBE_WEB_CONTEXT                                                                                   \
    "\"context\":{\"client\":{\"clientName\":\"WEB\",\"clientVersion\":\"2.20261130.09.00\",\"hl\":\"en\","  \
    "\"gl\":\"US\"}}"
#define YOUTUBE_ANDROID_CONTEXT                                                                               \
    "\"context\":{\"client\":{\"clientName\":\"ANDROID\",\"clientVersion\":\"20.10.38\","                    \
    "\"androidSdkVersion\":34,\"hl\":\"en\",\"gl\":\"US\"}}"

// Request formats that the stream engine and the resolve worker both send.
inline constexpr char twitch_access_format[] =
    "{\"operationName\":\"PlaybackAccessToken\",\"query\":\"query PlaybackAccessToken($login: String!) "
    "{ streamPlaybackAccessToken(channelName: $login, params: {platform: \\\"web\\\", playerBackend: "
    "\\\"mediaplayer\\\", playerType: \\\"embed\\\"}) { value signature } }\",\"variables\":{\"login\":\"%s\"}}";
// usher URL, channel, escaped signature, escaped token.
inline constexpr char twitch_playlist_format[] =
    "%s/%s.m3u8?allow_source=true&allow_audio_only=true&playlist_include_framerate=true"
    "&supported_codecs=h264&platform=web&fast_bread=true&sig=%s&token=%s";
inline constexpr char youtube_resolve_format[] = "{\"url\":\"%s\"," YOUTUBE_WEB_CONTEXT "}";
inline constexpr char youtube_player_format[] = "{\"videoId\":\"%s\"," YOUTUBE_ANDROID_CONTEXT "}";

// The CA file curl's own tools would use: CURL_CA_BUNDLE, then SSL_CERT_FILE, when set and
// not empty; null leaves libcurl's default bundle (the system's store). Verification stays on.
const char *net_ca_file(void);

// VELLICOR_CONNECT_TO as a libcurl connect-to list, made once and kept for the whole run;
// null when the variable is unset or empty.
curl_slist *net_connect_to(void);

// Applies both to a handle: CURLE_OK, or the code of the option that failed.
CURLcode net_apply_environment(CURL *curl);

// The headers of a JSON POST: the content type, and with twitch_client the Twitch web client
// identifier that the GraphQL service asks for. Null when memory runs out.
curl_slist *net_json_headers(int twitch_client);

// snprintf into a fixed buffer that must hold the whole text: false when it does not (a
// request cut short must never be sent).
bool format_fits(char *out, size_t cap, const char *format, ...) __attribute__((format(printf, 3, 4)));

// 1 when url is an absolute http or https URL with a host and without user information, fit
// to be fetched; 0 when not; -1 when memory runs out. Spaces and control bytes are refused;
// raw bytes of 0x80 or more too unless high_bytes is nonzero.
int net_url_check(const char *url, int high_bytes);

// ref (len bytes, not NUL-terminated) resolved against base, as a malloc'ed string that
// passes net_url_check with the same high_bytes; null when any step fails.
char *net_url_resolve(const char *base, const char *ref, int len, int high_bytes);
