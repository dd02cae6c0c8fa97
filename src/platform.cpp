/*
 * Turns typed names, handles, channel and video URLs, and directory answers into a canonical
 * platform name and a lower-cased channel of at most 100 bytes. A constant table holds one row per
 * platform with that platform's checking and parsing functions, and YouTube's rows hand off to the
 * yt_ functions. The public functions find a row by name or alias through platform_find and then
 * call that row's function. platform_parse_input first strips an http or https scheme and tries
 * host_table, so a recognised host decides the platform before any row rule runs.
 */
#include "platform.h"

#include "youtube.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Limit on every channel this module writes, so output buffers need channel_max + 1 = 101 bytes.
constexpr int channel_max = 100;

int is_simple_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes measured when a length must be 1 to 100: enough to tell "too long" without reading
// past what matters.
int measure(const char *s)
{
    // strnlen stops at 102, so any result above 100 means the text is too long: a 500-byte input
    // measures 102 and is refused without reading it all.
    return static_cast<int>(strnlen(s, channel_max + 2));
}

// Copies len bytes lower-cased with a NUL; each must be in the simple class, or a '.' when
// dots are allowed.
int copy_lower_simple(const char *src, int len, int allow_dot, char *out)
{
    for (int i = 0; i < len; i++) {
        char c = src[i];
        // Stops at the first byte outside the class and returns 0, leaving the bytes already
        // copied in out.
        if (!is_simple_char(static_cast<unsigned char>(c)) && !(allow_dot && c == '.'))
            return 0;
        out[i] = lower(c);
    }
    out[len] = '\0';
    return 1;
}

// Twitch and Kick store channels as lower-case letters, digits, '_' and '-', not starting '-'.
int valid_simple_channel(const char *channel, int len)
{
    // Checks the stored form, so upper-case letters fail here although the normalising functions
    // would lower them.
    if (!channel || len < 1 || len > channel_max || channel[0] == '-')
        return 0;
    for (int i = 0; i < len; i++) {
        char c = channel[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return 0;
    }
    return 1;
}

int normalize_simple_channel(const char *raw, char *out)
{
    if (!raw || !raw[0] || raw[0] == '-')
        return 0;
    int len = measure(raw);
    // The first byte was already checked against '-', and measure caps the scan, so only the
    // length is left to check before copying.
    if (len > channel_max)
        return 0;
    return copy_lower_simple(raw, len, 0, out);
}

// A bare Twitch or Kick name, also the path after the site's host: an optional leading '#'
// (IRC channel names) and one optional trailing '/'.
int parse_simple_path(const char *name, char *out)
{
    if (!name)
        return 0;
    if (name[0] == '#')
        name++;
    int len = measure(name);
    if (len == 0)
        return 0;
    // Only one trailing '/' is dropped: "#name/" gives "name", while "/" alone or "#/" leaves
    // length 0 and is refused by the next check.
    if (name[len - 1] == '/')
        len--;
    if (len < 1 || len > channel_max || name[0] == '-')
        return 0;
    return copy_lower_simple(name, len, 0, out);
}

int parse_yt_long_path(const char *path, char *channel)
{
    return yt_parse_url_path(path, 0, channel);
}

int parse_yt_short_path(const char *path, char *channel)
{
    return yt_parse_url_path(path, 1, channel);
}

// The host names and referers are the services' real ones; tests redirect connections, not
// names.
constexpr platform_spec platform_table[] = {
    {platform_twitch, "twitch", nullptr, "https://player.twitch.tv/", 1, 0, 0, valid_simple_channel,
     normalize_simple_channel, parse_simple_path},
    {platform_kick, "kick", nullptr, "https://kick.com/", 0, 0, 0, valid_simple_channel, normalize_simple_channel,
     parse_simple_path},
    {platform_youtube, "youtube", "yt", "https://www.youtube.com/", 0, 1, 1, yt_valid_channel,
     yt_normalize_channel, yt_parse_bare},
};
// Only the row count is checked; platform_parse_input still indexes this table by platform_id, so
// rows must stay in id order.
static_assert(sizeof platform_table / sizeof platform_table[0] == platform_count);

struct platform_host {
    const char *host; // host name and "/", without scheme and without "www."
    platform_id id;
    int (*parse_path)(const char *path, char *channel);
};

// Each host ends in '/', so "twitch.tvx/..." does not match "twitch.tv/" and the path handed on
// starts just after the slash.
constexpr platform_host host_table[] = {
    {"twitch.tv/", platform_twitch, parse_simple_path},
    {"kick.com/", platform_kick, parse_simple_path},
    {"youtube.com/", platform_youtube, parse_yt_long_path},
    {"youtu.be/", platform_youtube, parse_yt_short_path},
};

int starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The text after word when text starts with it and a blank follows; else null.
const char *match_prefix_word(const char *text, const char *word)
{
    if (!word || !starts_with(text, word))
        return nullptr;
    const char *rest = text + std::strlen(word);
    // Needs a blank after the word, so "twitchy" does not match "twitch". The returned pointer is
    // at that blank and the caller skips the blanks.
    return is_blank(*rest) ? rest : nullptr;
}

// The URL path after host when rest (after any scheme) names that host, bare or with a
// "www." or "m." prefix; else null.
const char *strip_url_host(const char *rest, const char *host)
{
    if (starts_with(rest, "www."))
        rest += 4;
    else if (starts_with(rest, "m."))
        rest += 2;
    return starts_with(rest, host) ? rest + std::strlen(host) : nullptr;
}

} // namespace

const platform_spec *platform_at(int index)
{
    return index >= 0 && index < static_cast<int>(platform_count) ? &platform_table[index] : nullptr;
}

const platform_spec *platform_default(void)
{
    for (const platform_spec &row : platform_table)
        if (row.is_default)
            return &row;
    // Reached only when no row has is_default set. The table sets it on Twitch, so this does not
    // happen now.
    return &platform_table[0];
}

const platform_spec *platform_find(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    for (const platform_spec &row : platform_table)
        if (std::strcmp(row.name, name) == 0 || (row.alias && std::strcmp(row.alias, name) == 0))
            return &row;
    return nullptr;
}

const char *platform_canonical(const char *name)
{
    const platform_spec *row = platform_find(name);
    return row ? row->name : nullptr;
}

const char *platform_referer(const char *name)
{
    const platform_spec *row = platform_find(name);
    // An unknown or null name gets the default row's referer rather than null.
    return (row ? row : platform_default())->referer;
}

const platform_spec *platform_parse_prefix(const char **text)
{
    if (!text || !*text)
        return nullptr;
    for (const platform_spec &row : platform_table) {
        const char *rest = match_prefix_word(*text, row.name);
        // The alias may be null, and match_prefix_word returns null for a null word, so rows
        // without an alias just fail this try.
        if (!rest)
            rest = match_prefix_word(*text, row.alias);
        if (!rest)
            continue;
        while (is_blank(*rest))
            rest++;
        *text = rest;
        return &row;
    }
    return nullptr;
}

const platform_spec *platform_auto_detect(const char *input)
{
    if (!input || input[0] != '@')
        return nullptr;
    for (const platform_spec &row : platform_table)
        if (row.leading_at)
            return &row;
    return nullptr;
}

void platform_format_entry(const char *platform, const char *channel, char *out, int cap)
{
    if (!out || cap < 1)
        return;
    if (!channel)
        channel = "";
    const platform_spec *row = platform_find(platform);
    // The default platform is shown as the bare channel, the form platform_parse_input reads back
    // as the default platform when no word is given.
    if (!row || row->is_default)
        std::snprintf(out, static_cast<size_t>(cap), "%s", channel);
    else
        std::snprintf(out, static_cast<size_t>(cap), "%s %s", row->name, channel);
}

int platform_valid_channel(const char *platform, const char *channel)
{
    const platform_spec *row = platform_find(platform);
    if (!row || !channel || !channel[0])
        return 0;
    // Reads at most 101 bytes; 101 means longer than channel_max.
    int len = static_cast<int>(strnlen(channel, channel_max + 1));
    if (len > channel_max)
        return 0;
    return row->valid_channel(channel, len);
}

int platform_normalize_suggestion(const char *platform, const char *raw, char *out)
{
    const platform_spec *row = platform_find(platform);
    if (!row || !raw)
        return 0;
    return row->normalize_suggestion(raw, out);
}

int platform_normalize_search(const char *platform, const char *query, char *out)
{
    const platform_spec *row = platform_find(platform);
    if (!row)
        row = platform_default();
    if (!query || !query[0])
        return 0;
    // '@' is stripped only on a row with leading_at, and a row with allow_dot still refuses a
    // query starting with '.'.
    if (row->leading_at && query[0] == '@')
        query++;
    int len = measure(query);
    if (len < 1 || len > channel_max || query[0] == '-' || (row->allow_dot && query[0] == '.'))
        return 0;
    return copy_lower_simple(query, len, row->allow_dot, out);
}

int platform_parse_input(const char **platform, const char *input, char *channel)
{
    if (!platform || !input || !input[0])
        return 0;
    // No word means the default row. An unknown word fails before *platform is written.
    const platform_spec *row = *platform ? platform_find(*platform) : platform_default();
    if (!row)
        return 0;
    *platform = row->name;

    const char *rest = input;
    int scheme = 0;
    if (starts_with(input, "https://")) {
        rest = input + 8;
        scheme = 1;
    } else if (starts_with(input, "http://")) {
        rest = input + 7;
        scheme = 1;
    }

    // A known host decides the platform, whatever word came before it.
    for (const platform_host &host : host_table) {
        const char *path = strip_url_host(rest, host.host);
        if (path) {
            *platform = platform_table[host.id].name;
            return host.parse_path(path, channel);
        }
    }
    // A URL of an unknown host is refused rather than read as a bare name.
    if (scheme)
        return 0;

    // Runs when the default platform applies, given or implied, so "@name" and "twitch @name" both
    // go to the leading_at row. platform_auto_detect is non-null here because input starts with
    // '@' and the YouTube row sets leading_at.
    if (row->is_default && input[0] == '@') {
        *platform = platform_auto_detect(input)->name;
        return yt_parse_bare(input, channel);
    }
    return row->parse_bare(input, channel);
}

int parse_int_setting(const char *text, long min, long max, long *out)
{
    // The first byte must be '-' or a digit, so strtol's skipping of leading spaces and its '+'
    // are never accepted: " 5" and "+5" are refused. errno catches overflow and *end catches
    // trailing text such as "5x".
    if (!text || !(*text == '-' || (*text >= '0' && *text <= '9')))
        return 0;
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno || end == text || *end || value < min || value > max)
        return 0;
    *out = value;
    return 1;
}
