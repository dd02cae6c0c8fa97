/*
 * Recognises and checks YouTube channel values without state: typed text, URL paths and stored
 * values are reduced to a lower-case "@handle", a 24-character channel id or an 11-character video
 * id, copied into caller buffers by copy_handle and copy_id. yt_live_page_url turns a stored value
 * back into a URL, and the two extract functions read a video id and the HLS address from parsed
 * JSON answers, with error text written through put_error.
 */
#include "youtube.h"

#include "emote-spans.h"
#include "json.h"
#include "net-environment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int channel_max = 100;

int is_id_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int all_id_chars(const char *s, int len)
{
    for (int i = 0; i < len; i++)
        if (!is_id_char(static_cast<unsigned char>(s[i])))
            return 0;
    return 1;
}

// Writes "@" and the len bytes of src lower-cased: a handle of 1 to 99 handle characters that
// starts with neither '-' nor '.' and never has two dots in a row.
int copy_handle(const char *src, int len, char *out)
{
    if (len < 1 || len > channel_max - 1 || src[0] == '-' || src[0] == '.')
        return 0;
    out[0] = '@';
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (!yt_is_handle_char(c) || (c == '.' && i > 0 && src[i - 1] == '.'))
            return 0;
        out[i + 1] = lower(src[i]);
    }
    out[len + 1] = '\0';
    return 1;
}

// Always returns 1 so it can end a chain of && checks; the caller has checked len.
int copy_id(const char *id, int len, char *out)
{
    std::memcpy(out, id, static_cast<size_t>(len));
    out[len] = '\0';
    return 1;
}

int is_stop(char c)
{
    return c == '\0' || c == '?' || c == '#';
}

// What may follow a video id or handle segment: the end, a query or fragment, or one "/"
// before them.
int segment_tail_ok(const char *rest)
{
    return is_stop(rest[0]) || (rest[0] == '/' && is_stop(rest[1]));
}

// A channel segment may also be followed by its "/live" or "/streams" tab.
int channel_tail_ok(const char *rest)
{
    if (segment_tail_ok(rest))
        return 1;
    if (std::strncmp(rest, "/live", 5) == 0)
        return segment_tail_ok(rest + 5);
    if (std::strncmp(rest, "/streams", 8) == 0)
        return segment_tail_ok(rest + 8);
    return 0;
}

int segment_length(const char *path)
{
    return static_cast<int>(std::strcspn(path, "/?#"));
}

int copy_video_segment(const char *path, char *channel)
{
    int len = segment_length(path);
    if (!yt_is_video_id(path, len) || !segment_tail_ok(path + len))
        return 0;
    return copy_id(path, len, channel);
}

// Finds the first "v=" parameter of a watch URL's query; only that one counts.
int parse_watch_query(const char *query, char *channel)
{
    const char *p = query;
    for (;;) {
        if (*p == '\0' || *p == '#')
            return 0;
        if (p[0] == 'v' && p[1] == '=') {
            const char *value = p + 2;
            int len = static_cast<int>(std::strcspn(value, "#&"));
            return yt_is_video_id(value, len) && copy_id(value, len, channel);
        }
        if (*p == '&') {
            p++;
            continue;
        }
        p += std::strcspn(p, "&#");
        if (*p != '&')
            return 0;
        p++;
    }
}

// Writes prefix and at most text_max bytes of text into err, within err_cap bytes and NUL-
// terminated. The text comes from YouTube and ends up on a terminal and in the chat pane, so
// it gets the scrub of all outside text and no cut falls inside a UTF-8 character.
void put_error(char *err, int err_cap, const char *prefix, const char *text = "", size_t text_max = 0)
{
    if (!err || err_cap < 1)
        return;
    // The prefix is cut to room; the size given to scrub_text is the text's share plus one, so
    // err_cap 256, the 9-byte prefix "YouTube: " and text_max 200 give min(200, 246) + 1 = 201.
    size_t room = static_cast<size_t>(err_cap) - 1;
    size_t n = std::min(std::strlen(prefix), room);
    std::memcpy(err, prefix, n);
    scrub_text(err + n, static_cast<int>(std::min(text_max, room - n)) + 1, text, static_cast<int>(std::strlen(text)), 0);
}

} // namespace

int yt_is_handle_char(unsigned char c)
{
    return is_id_char(c) || c == '.';
}

int yt_is_video_id(const char *s, int len)
{
    return s && len == 11 && all_id_chars(s, len);
}

int yt_is_channel_id(const char *s, int len)
{
    return s && len == 24 && s[0] == 'U' && s[1] == 'C' && all_id_chars(s, len);
}

int yt_id_looks_explicit(const char *channel)
{
    if (!channel)
        return 0;
    if (channel[0] == '-')
        return 1;
    for (const char *p = channel; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            return 1;
    return 0;
}

int yt_valid_channel(const char *channel, int len)
{
    // ".." is refused anywhere. After "@" only lower-case letters, digits, '_', '.' and '-' pass,
    // not starting with '-' or '.'; a value without "@" may start with '-' only at 11 bytes, the
    // length of a video id.
    if (!channel || len < 1 || len > channel_max || std::strstr(channel, ".."))
        return 0;
    if (channel[0] == '@') {
        if (len == 1 || channel[1] == '-' || channel[1] == '.')
            return 0;
        for (int i = 1; i < len; i++) {
            char c = channel[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'))
                return 0;
        }
        return 1;
    }
    if (channel[0] == '.' || (channel[0] == '-' && len != 11))
        return 0;
    for (int i = 0; i < len; i++)
        if (!yt_is_handle_char(static_cast<unsigned char>(channel[i])))
            return 0;
    return 1;
}

int yt_normalize_channel(const char *raw, char *out)
{
    if (!raw || !raw[0] || std::strstr(raw, ".."))
        return 0;
    // strnlen stops at 102 bytes, so over-long input is not scanned to its end and still fails the
    // 100-byte limit. Unlike yt_parse_bare, a bare name without "@" fails here.
    int len = static_cast<int>(strnlen(raw, channel_max + 2));
    if (len > channel_max)
        return 0;
    if (raw[0] == '@')
        return copy_handle(raw + 1, len - 1, out);
    return (yt_is_video_id(raw, len) || yt_is_channel_id(raw, len)) && copy_id(raw, len, out);
}

int yt_parse_bare(const char *input, char *channel)
{
    if (!input)
        return 0;
    int len = static_cast<int>(strnlen(input, channel_max + 2));
    if (len < 1 || len > channel_max)
        return 0;
    if (input[0] == '@')
        return copy_handle(input + 1, len - 1, channel);
    // The id checks come before the handle fallback, so an 11-character bare name of id characters
    // such as "abcdefghijk" is kept as a video id, not turned into "@abcdefghijk".
    if (yt_is_channel_id(input, len) || yt_is_video_id(input, len))
        return copy_id(input, len, channel);
    return copy_handle(input, len, channel);
}

int yt_parse_url_path(const char *path, int short_host, char *channel)
{
    if (!path)
        return 0;
    // Prefixes are tried in this order; any other path, including an empty one, gives 0.
    if (short_host)
        return copy_video_segment(path, channel);
    if (std::strncmp(path, "watch?", 6) == 0)
        return parse_watch_query(path + 6, channel);
    if (std::strncmp(path, "live/", 5) == 0)
        return copy_video_segment(path + 5, channel);
    if (std::strncmp(path, "channel/", 8) == 0) {
        const char *id = path + 8;
        int len = segment_length(id);
        return yt_is_channel_id(id, len) && channel_tail_ok(id + len) && copy_id(id, len, channel);
    }
    const char *name = nullptr;
    if (path[0] == '@')
        name = path + 1;
    else if (std::strncmp(path, "c/", 2) == 0)
        name = path + 2; // a legacy custom name, which is now a handle
    if (!name)
        return 0;
    int len = segment_length(name);
    if (!channel_tail_ok(name + len))
        return 0;
    return copy_handle(name, len, channel);
}

void yt_live_page_url(const char *channel, char *out)
{
    if (!out)
        return;
    if (!channel)
        channel = "";
    // A value with "@" is used as is, a channel id takes the channel path, and every other value
    // gets "@" added; strnlen stops at 25 so a longer value fails the id length check.
    const char *format = "%s/@%s/live"; // a stored value without its "@" is a handle
    if (channel[0] == '@')
        format = "%s/%s/live";
    else if (yt_is_channel_id(channel, static_cast<int>(strnlen(channel, 25))))
        format = "%s/channel/%s/live";
    std::snprintf(out, 256, format, youtube_site_url, channel);
}

int yt_extract_video_id(const json_value *json, char *vid)
{
    const json_value *endpoint = json_object_get(json_object_get(json, "endpoint"), "watchEndpoint");
    const char *id = json_string_get(json_object_get(endpoint, "videoId"));
    // strnlen stops at 12, so an id longer than 11 characters fails the length check rather than
    // being cut; vid receives 11 characters and a NUL.
    if (!id || !vid || !yt_is_video_id(id, static_cast<int>(strnlen(id, 12))))
        return 0;
    return copy_id(id, 11, vid);
}

int yt_extract_player_hls(const json_value *json, const char **hls_out, int *not_found_out, char *err, int err_cap)
{
    const json_value *playability = json_object_get(json, "playabilityStatus");
    const char *status = json_string_get(json_object_get(playability, "status"));
    const char *reason = json_string_get(json_object_get(playability, "reason"));
    const char *hls = json_string_get(json_object_get(json_object_get(json, "streamingData"), "hlsManifestUrl"));
    const json_value *details = json_object_get(json, "videoDetails");
    if (hls_out)
        *hls_out = nullptr;
    if (not_found_out)
        *not_found_out = 0;

    // Status "OK" with a non-empty manifest address is success. Without the address, isLive picks
    // the message; live stays 0 unless json_bool_get sets it.
    if (status && std::strcmp(status, "OK") == 0) {
        if (hls && hls[0]) {
            if (hls_out)
                *hls_out = hls;
            return 1;
        }
        int live = 0;
        json_bool_get(json_object_get(details, "isLive"), &live);
        put_error(err, err_cap, live ? "YouTube API: missing HLS manifest URL" : "YouTube video is not a live stream");
        return 0;
    }
    // Any other status fails; "ERROR" also sets *not_found_out, and YouTube's reason, up to 200
    // bytes, is used when present.
    if (status && std::strcmp(status, "ERROR") == 0 && not_found_out)
        *not_found_out = 1;
    if (reason && reason[0])
        put_error(err, err_cap, "YouTube: ", reason, 200);
    else
        put_error(err, err_cap, "YouTube stream is offline or unavailable");
    return 0;
}
