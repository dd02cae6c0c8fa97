// Connection settings that every libcurl handle of every process mode takes from the
// environment: the CA file, and the connect-to entry through which tests reach their local
// fake servers while the program keeps its real service URLs.
#pragma once

#include <curl/curl.h>

// The platforms' web services, shared by the stream engine and the resolve worker. The
// program keeps these real addresses; tests redirect them with VELLICOR_CONNECT_TO.
inline constexpr char twitch_gql_url[] = "https://gql.twitch.tv/gql";
inline constexpr char twitch_usher_url[] = "https://usher.ttvnw.net/api/v2/channel/hls";
inline constexpr char kick_channels_url[] = "https://kick.com/api/v2/channels";
inline constexpr char youtube_api_url[] = "https://www.youtube.com/youtubei/v1";
// The Twitch web client identifier sent with GraphQL requests.
inline constexpr char twitch_client_id[] = "kimne78kx3ncx6brgo4mv6wki5h1ko";

// The CA file curl's own tools would use: CURL_CA_BUNDLE, then SSL_CERT_FILE, when set and
// not empty; null leaves libcurl's default bundle (the system's store). Verification stays on.
const char *net_ca_file(void);

// VELLICOR_CONNECT_TO as a libcurl connect-to list, made once and kept for the whole run;
// null when the variable is unset or empty.
curl_slist *net_connect_to(void);

// Applies both to a handle: CURLE_OK, or the code of the option that failed.
CURLcode net_apply_environment(CURL *curl);
