// Quality strings and the one rule by which a quality chooses a variant, shared by the
// engine and the shell.
#include "hls-stream.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The first (forwards) or last (backwards) video variant; 0 when there is none.
int find_video_variant(const hls_variant_list *list, bool backwards)
{
    for (int k = 0; k < list->count; k++) {
        int i = backwards ? list->count - 1 - k : k;
        if (!list->items[i].audio_only)
            return i;
    }
    return 0;
}

// An integer as strtol reads it (leading blanks, a sign, digits); an overlong run of digits
// saturates instead of wrapping into the accepted range.
long read_int(const char *text, const char **end)
{
    char *stop;
    long v = strtol(text, &stop, 10);
    *end = stop;
    return v;
}

// "720p", "1080p60": height h (1..9999) and wanted frame rate f (0 = no preference).
bool parse_quality_target(const char *q, int *h, int *f)
{
    const char *p;
    long height = read_int(q, &p);
    if (p == q || height < 1 || height > 9999 || *p != 'p')
        return false;
    *h = (int)height;
    *f = 0;
    p++;
    if (isdigit((unsigned char)*p)) {
        const char *end;
        long fps = read_int(p, &end);
        if (fps >= 1 && fps <= 239)
            *f = (int)fps;
    }
    return true;
}

int select_height_variant(const hls_variant_list *list, int h, int f)
{
    int choice = -1;
    for (int i = 0; i < list->count; i++) {
        const hls_variant &v = list->items[i];
        if (v.audio_only || v.height != h)
            continue;
        if (choice < 0 || (f != 0 && abs(v.fps - f) < abs(list->items[choice].fps - f)))
            choice = i;
    }
    if (choice >= 0)
        return choice;
    for (int i = 0; i < list->count; i++) {
        const hls_variant &v = list->items[i];
        if (!v.audio_only && v.height > 0 && v.height <= h)
            return i;
    }
    return find_video_variant(list, true);
}

} // namespace

int hls_valid_quality(const char *quality)
{
    if (!quality)
        return 1;
    size_t len = strnlen(quality, 32);
    if (len >= 32)
        return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)quality[i];
        if (!(isascii(c) && (isalnum(c) || c == '_')))
            return 0;
    }
    return 1;
}

// "best" is the first of the list sorted by height, then frame rate, then bandwidth: the order
// the quality menu shows, unlike the resolve worker's bare highest bandwidth (best_hls_variant).
int hls_select_variant(const hls_variant_list *list, const char *quality)
{
    if (!list || list->count <= 0)
        return -1;
    char q[32] = "";
    if (quality) {
        for (int i = 0; i < 31 && quality[i]; i++)
            q[i] = (char)tolower((unsigned char)quality[i]);
    }
    if (!q[0] || !strcmp(q, "best"))
        return find_video_variant(list, false);
    if (!strcmp(q, "worst"))
        return find_video_variant(list, true);
    if (!strcmp(q, "audio") || !strcmp(q, "audio_only")) {
        for (int i = 0; i < list->count; i++)
            if (list->items[i].audio_only)
                return i;
        return list->count - 1;
    }
    for (int i = 0; i < list->count; i++)
        if (!strcmp(list->items[i].label, q))
            return i;
    int h, f;
    if (!parse_quality_target(q, &h, &f))
        return 0;
    return select_height_variant(list, h, f);
}
