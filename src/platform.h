// The three streaming platforms and every rule that turns text into a (platform, channel) pair.
//
// Whatever leaves this module is normalised: platforms as the canonical names "twitch", "kick"
// and "youtube", channels as at most 100 bytes of a restricted character set, so the stream
// engine and the chat worker can place them into URLs and JSON bodies without escaping.
// Functions that write a channel write at most 100 bytes and a NUL: callers give 101 bytes.
// A failed parse may leave partial output; treat the buffer as undefined after a 0 result.
// No state, no allocation, no printing: any thread may call anything here.
#pragma once

enum platform_id : unsigned {
    platform_twitch = 0,
    platform_kick = 1,
    platform_youtube = 2,
    platform_count = 3,
};

// One constant row per platform. Rows are never freed.
struct platform_spec {
    platform_id id;
    const char *name;     // canonical name
    const char *alias;    // a second accepted name, or null
    const char *referer;  // https origin with a final "/", sent with playlist and segment requests
    int is_default;       // set on exactly one row (Twitch)
    int allow_dot;        // '.' may occur in search queries
    int leading_at;       // channels may be handles written with a leading '@'
    // Checks a stored channel of exactly len bytes.
    int (*valid_channel)(const char *channel, int len);
    // Normalises a channel name from a directory or search answer into out (101 bytes).
    int (*normalize_suggestion)(const char *raw, char *out);
    // Parses typed input that is not a URL into channel (101 bytes).
    int (*parse_bare)(const char *input, char *channel);
};

// Row index for 0 to 2, else null.
const platform_spec *platform_at(int index);

// The row with is_default set (Twitch). Never null.
const platform_spec *platform_default(void);

// The first row whose name or alias equals name exactly (case-sensitive); null for a null or
// empty name or no match.
const platform_spec *platform_find(const char *name);

// The canonical name of platform_find's row ("yt" gives "youtube"), or null.
const char *platform_canonical(const char *name);

// The referer of platform_find's row, or the default row's referer when nothing matches.
const char *platform_referer(const char *name);

// When *text starts with a platform word followed by at least one space or TAB, returns that
// row and advances *text past the word and the blanks; otherwise null with *text unchanged.
const platform_spec *platform_parse_prefix(const char **text);

// The row for channels written with a leading '@' (YouTube) when input starts with '@'; else
// null. For input that came without a platform word.
const platform_spec *platform_auto_detect(const char *input);

// The text the channel entry shows for a pair, truncated to cap bytes with a NUL: the channel
// alone for the default platform or an unknown one, else "<canonical name> <channel>".
void platform_format_entry(const char *platform, const char *channel, char *out, int cap);

// 1 when channel may be stored and used for the named platform (name or alias).
int platform_valid_channel(const char *platform, const char *channel);

// Normalises a channel name from a directory or search answer with the platform's rule.
int platform_normalize_suggestion(const char *platform, const char *raw, char *out);

// Normalises a live channel search query; an unknown or null platform uses the default row.
int platform_normalize_search(const char *platform, const char *query, char *out);

// Parses typed input (a bare name, a handle, or a channel or video URL of a known site).
// On entry *platform is null (no platform word given) or a name or alias; on success it holds
// a canonical name from the table and channel (101 bytes) holds the normalised channel.
int platform_parse_input(const char **platform, const char *input, char *channel);

// A numeric setting (an environment value): 1 with the whole of text as a decimal integer in
// [min, max] in *out; 0 for null, empty, trailing bytes or out of range, so that a wrong
// value is never read in part.
int parse_int_setting(const char *text, long min, long max, long *out);
