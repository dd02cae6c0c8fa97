// YouTube channel values: handles ("@name", lower case), channel ids (24 characters beginning
// "UC") and video ids (11 characters); how they are recognised in typed input and URL paths,
// validated when stored, turned into live-page URLs, and read from YouTube's answers.
//
// Results are 1 for yes or success and 0 otherwise. Channel outputs are at most 100 bytes and
// a NUL (callers give 101 bytes); a failed parse may leave partial output. No state, no
// allocation, no printing: any thread may call anything here.
#pragma once

struct json_value;

// 1 for a handle character: an ASCII letter, a digit, '_', '-' or '.'.
int yt_is_handle_char(unsigned char c);

// 1 when s holds exactly len == 11 id characters (letters, digits, '_', '-').
int yt_is_video_id(const char *s, int len);

// 1 when s holds exactly len == 24 id characters beginning "UC".
int yt_is_channel_id(const char *s, int len);

// 1 when a channel value looks deliberately cased: it starts with '-' or holds an upper-case
// letter. Helps tell an 11-character video id from a lower-case handle written without "@".
int yt_id_looks_explicit(const char *channel);

// Checks a stored channel value of exactly len bytes: a lower-case "@handle", or 1 to 100
// handle characters without "@" (a channel id, a video id, or a handle missing its "@").
int yt_valid_channel(const char *channel, int len);

// Normalises a channel value from a directory or search answer: "@Name" becomes "@name"; a
// channel id or a video id is copied unchanged; anything else fails.
int yt_normalize_channel(const char *raw, char *out);

// Parses typed input that is not a URL: "@Name" and a bare "Name" give "@name"; a channel id
// or a video id is kept as it is.
int yt_parse_bare(const char *input, char *channel);

// Parses the path of a YouTube URL (the text after the host and its "/"). short_host is 1 for
// the short-link host, whose path is a video id, and 0 for the main web host, which takes
// "watch?v=ID", "live/ID", "channel/UC...", "@Name" and "c/Name".
int yt_parse_url_path(const char *path, int short_host, char *channel);

// Writes the https URL of the channel's live page into out (256 bytes, truncated).
void yt_live_page_url(const char *channel, char *out);

// Reads the video id of a URL-resolve answer (endpoint.watchEndpoint.videoId) into vid
// (12 bytes). 0, with vid untouched, when it is missing or not a video id.
int yt_extract_video_id(const json_value *json, char *vid);

// Finds the HLS manifest address in a player answer. On success *hls_out points into the
// answer's tree (valid while the tree lives) and 1 is returned. Otherwise 0 with a message in
// err (err_cap bytes, always NUL-terminated); *not_found_out (when not null) becomes 1 when
// YouTube said the video does not exist. YouTube's own reason text is part of some messages,
// with control characters turned into spaces, so it is safe to print on a terminal.
int yt_extract_player_hls(const json_value *json, const char **hls_out, int *not_found_out, char *err,
                          int err_cap);
