/*
 * Finds emote spans in chat text and offers UTF-8 helpers for decoding, display width, scrubbing
 * and emote id checks. kick_emotes scans the text for inline "[emote:id:name]" markers.
 * twitch_emotes instead reads a separate tags string of "id:first-last,…" groups split by '/',
 * whose positions count code points. It maps them to byte spans through a per-code-point offset
 * table built by twitch_offsets, then sorts the spans and rejects overlaps. Both fill a
 * caller-supplied emote_span array up to max_spans and return how many spans they wrote.
 */
#include "emote-spans.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both ends are inclusive, so a single code point is written as {c, c}; in_ranges relies on this.
struct code_range {
    uint32_t first;
    uint32_t last;
};

// Sorted, disjoint, and disjoint from each other: searched by bisection.
constexpr code_range zero_width[] = {
    {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF},   {0x05C1, 0x05C2},   {0x05C4, 0x05C5}, {0x05C7, 0x05C7},
    {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xE0100, 0xE01EF},
};

constexpr code_range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// A row whose first equals the previous last counts as an overlap, so {5,7},{7,9} fails.
template <int count>
constexpr bool sorted_and_disjoint(const code_range (&table)[count])
{
    for (int i = 0; i < count; i++)
        if (table[i].first > table[i].last || (i > 0 && table[i].first <= table[i - 1].last))
            return false;
    return true;
}

// Bisection needs this; a mistyped row would otherwise misplace whole blocks of characters.
static_assert(sorted_and_disjoint(zero_width) && sorted_and_disjoint(wide));
// The counts pin each table's size, so adding or dropping a row breaks the build until these are
// updated.
static_assert(sizeof zero_width / sizeof zero_width[0] == 19);
static_assert(sizeof wide / sizeof wide[0] == 56);

// strchr also matches the terminating '\0', which is why emote_id rejects '\0' separately.
constexpr const char kick_alphabet[] = "0123456789";
constexpr const char twitch_alphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

// Twitch positions count code points of a text of at most this many bytes.
constexpr int twitch_text_max = 16384;
// 0x3FFF is 16383, the last index of a twitch_text_max (16384) code point text.
constexpr int position_max = 0x3FFF;

// Length, payload bits and smallest value of the sequence a lead byte starts; 0 when the
// byte cannot start a multi-byte sequence.
int emote_utf8_prefix(unsigned char lead, uint32_t *bits, uint32_t *min)
{
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80; leads above
    // 0xF4 would exceed 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        *bits = lead & 0x1F;
        *min = 0x80;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *bits = lead & 0x0F;
        *min = 0x800;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *bits = lead & 0x07;
        *min = 0x10000;
        return 4;
    }
    return 0;
}

// Bisection over inclusive ranges: 0x0301 in zero_width tests row 9 {0x064B…} (hi=8), then row 4
// {0x05BF} (hi=3), then row 1 {0x0300, 0x036F}, a hit.
template <int count>
bool in_ranges(const code_range (&table)[count], uint32_t code)
{
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (code < table[mid].first)
            hi = mid - 1;
        else if (code > table[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// qsort comparator on start; (x>y)-(x<y) yields -1, 0 or 1 without the overflow a subtraction
// could hit.
int span_order(const void *a, const void *b)
{
    int x = static_cast<const emote_span *>(a)->start;
    int y = static_cast<const emote_span *>(b)->start;
    return (x > y) - (x < y);
}

// Writes size bytes plus a terminator, so id needs size+1 bytes; both callers pass at most 79.
void copy_id(emote_span *span, const char *id, int size)
{
    memcpy(span->id, id, size);
    span->id[size] = '\0';
}

// Fills offsets with the byte offset of each code point of the counted text (an IRC CTCP
// ACTION message counts only its action text), then the end of that text. Returns the
// number of code points, or -1 for invalid UTF-8.
int twitch_offsets(const char *text, int length, int *offsets)
{
    int begin = 0;
    int end = length;
    // The wrapper is stripped only when a closing \001 follows; "\001ACTION \001" (9 bytes) gives
    // begin = end = 8 and zero code points.
    if (length > 8 && memcmp(text, "\001ACTION ", 8) == 0 && text[length - 1] == '\001') {
        begin = 8;
        end = length - 1;
    }
    int points = 0;
    int pos = begin;
    while (pos < end) {
        uint32_t code;
        // Decoding is bounded by end, so a sequence cannot swallow the trailing \001.
        int n = emote_utf8(text + pos, end - pos, &code);
        if (n == 0)
            return -1;
        offsets[points++] = pos;
        pos += n;
    }
    // This sentinel lets twitch_range read offsets[last + 1] when last is the final code point;
    // offsets therefore needs points+1 entries.
    offsets[points] = end;
    return points;
}

// A decimal position of at most position_max (leading zeros allowed); null on failure,
// else the byte after it.
const char *parse_position(const char *p, int *value)
{
    // An empty number is rejected; the bound is checked after each digit, so v cannot overflow.
    if (*p < '0' || *p > '9')
        return nullptr;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > position_max)
            return nullptr;
        p++;
    }
    *value = v;
    return p;
}

// One "first-last" range of code points; null on failure, else the byte after it.
const char *twitch_range(const char *p, const int *offsets, int points, emote_span *span)
{
    // For "héllo" offsets are [0,1,3,4,5,6] with 5 points; "1-2" gives start 1 and end offsets[3]
    // = 4, covering "é" and the first "l".
    int first;
    int last;
    p = parse_position(p, &first);
    if (!p || *p != '-')
        return nullptr;
    p = parse_position(p + 1, &last);
    if (!p || first > last || last >= points)
        return nullptr;
    span->start = offsets[first];
    span->end = offsets[last + 1];
    return p;
}

// One "id:range,range..." group; null on failure, else the byte after it.
const char *twitch_emote_group(const char *p, const int *offsets, int points, emote_span *spans,
                               int max_spans, int *count)
{
    // Running out of spans fails the whole parse rather than truncating it.
    if (*count >= max_spans)
        return nullptr;
    // An id cannot contain '/' or ',', since emote_id rejects them, so a colon found past the
    // group's end still fails.
    const char *colon = strchr(p, ':');
    if (!colon || !emote_id(p, static_cast<int>(colon - p), 0))
        return nullptr;
    const char *id = p;
    int id_size = static_cast<int>(colon - p);
    p = colon;
    // p sits on ':' or ',', so p + 1 skips the separator. A span is filled before it is counted,
    // and only a fully valid range increments count.
    do {
        if (*count >= max_spans)
            return nullptr;
        emote_span *span = &spans[*count];
        p = twitch_range(p + 1, offsets, points, span);
        if (!p)
            return nullptr;
        copy_id(span, id, id_size);
        ++*count;
    } while (*p == ',');
    return p;
}

} // namespace

// Returns the bytes consumed (1–4), or 0 for empty, truncated, overlong, surrogate or out-of-range
// input. E2 82 AC builds 0x02, then 0x82, then 0x20AC, which passes min 0x800 and returns 3.
int emote_utf8(const char *text, int size, uint32_t *code)
{
    if (size <= 0)
        return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (s[0] < 0x80) {
        *code = s[0];
        return 1;
    }
    uint32_t value;
    uint32_t min;
    int length = emote_utf8_prefix(s[0], &value, &min);
    // Checking size first keeps the continuation loop inside the buffer.
    if (length == 0 || size < length)
        return 0;
    for (int i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (s[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

// Control characters give -1. zero_width is checked before wide, so it takes precedence.
int emote_char_width(uint32_t code)
{
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
        return -1;
    if (code < 0xAD) // below the first zero-width or wide character: the common case
        return 1;
    if (in_ranges(zero_width, code))
        return 0;
    if (in_ranges(wide, code))
        return 2;
    return 1;
}

// Returns the byte to write in place of the character, or 0 to copy it unchanged. *used is at
// least 1, so the caller advances even past an invalid byte.
char scrub_char(const char *text, int size, int slots, int *used, uint32_t *code)
{
    int n = emote_utf8(text, size, code);
    *used = n ? n : 1;
    if (!n)
        return '?';
    if (*code < 0x20 || (*code >= 0x7F && *code <= 0x9F))
        return ' ';
    if (slots && *code >= 0xE000 && *code <= 0xE07F)
        return '?';
    return 0;
}

// Keeps room for the terminator and stops before a character that does not fit whole. With cap 4,
// "ab" followed by a 3-byte character yields "ab".
int scrub_text(char *out, int cap, const char *text, int size, int slots)
{
    if (!out || cap < 1)
        return 0;
    int n = 0;
    for (int i = 0; text && i < size;) {
        int used = 0;
        uint32_t code = 0;
        char stand_in = scrub_char(text + i, size - i, slots, &used, &code);
        // length never exceeds used, so n never passes i; with memmove, out may be the same buffer
        // as text.
        int length = stand_in ? 1 : used;
        if (n + length > cap - 1)
            break;
        if (stand_in)
            out[n] = stand_in;
        else
            memmove(out + n, text + i, (size_t)used);
        n += length;
        i += used;
    }
    out[n] = '\0';
    return n;
}

// Accepts 1–79 characters, all from the alphabet chosen by kick.
int emote_id(const char *id, int size, int kick)
{
    if (!id || size < 1 || size > 79)
        return 0;
    const char *alphabet = kick ? kick_alphabet : twitch_alphabet;
    for (int i = 0; i < size; i++)
        if (id[i] == '\0' || !strchr(alphabet, id[i]))
            return 0;
    return 1;
}

int kick_emotes(const char *text, emote_span *spans, int max_spans)
{
    static constexpr char opening[] = "[emote:";
    static constexpr int opening_size = sizeof opening - 1;
    static constexpr int name_reach = 128; // the ']' lies at most this far after the ':'

    // strnlen reads at most emote_text_limit+1 bytes, so an overlong text is rejected without
    // scanning all of it.
    if (!text || !spans || max_spans <= 0 || strnlen(text, emote_text_limit + 1) > emote_text_limit)
        return 0;
    int count = 0;
    const char *cursor = text;
    while (count < max_spans) {
        const char *found = strstr(cursor, opening);
        if (!found)
            break;
        // After a failed match the search resumes just past "[emote:", so a later marker inside
        // the rejected one is still found.
        cursor = found + opening_size;
        const char *id = cursor;
        const char *p = id;
        while (*p >= '0' && *p <= '9')
            p++;
        int id_size = static_cast<int>(p - id);
        if (*p != ':')
            continue;
        const char *colon = p;
        p = colon + 1;
        // The name must be non-empty and may contain neither bracket.
        if (*p == '[' || *p == ']' || *p == '\0')
            continue;
        while (*p != '[' && *p != ']' && *p != '\0' && p - colon <= name_reach)
            p++;
        if (*p != ']' || p - colon > name_reach || id_size < 1 || id_size > 79)
            continue;
        emote_span *span = &spans[count++];
        // For "[emote:12:wave]" the span is 0–15 with id "12".
        span->start = static_cast<int>(found - text);
        span->end = static_cast<int>(p + 1 - text);
        copy_id(span, id, id_size);
        // Resuming after ']' keeps spans in ascending order and never overlapping.
        cursor = p + 1;
    }
    return count;
}

// All or nothing: invalid UTF-8, a malformed group, too many spans or overlapping spans make it
// return 0.
int twitch_emotes(const char *text, const char *tags, emote_span *spans, int max_spans)
{
    if (!text || !tags || !spans || tags[0] == '\0' ||
        strnlen(tags, emote_text_limit + 1) > emote_text_limit)
        return 0;
    size_t length = strnlen(text, twitch_text_max + 1);
    if (length > static_cast<size_t>(twitch_text_max))
        return 0;

    // 16385 ints live on the stack, one per possible code point plus the sentinel.
    int offsets[twitch_text_max + 1];
    int points = twitch_offsets(text, static_cast<int>(length), offsets);
    if (points < 0)
        return 0;

    int count = 0;
    const char *p = tags;
    for (;;) {
        p = twitch_emote_group(p, offsets, points, spans, max_spans, &count);
        if (!p)
            return 0;
        if (*p == '\0')
            break;
        // Groups are separated by exactly one '/'; a trailing '/' is rejected.
        if (*p != '/' || p[1] == '\0')
            return 0;
        p++;
    }

    // Groups may list ranges in any order, so the spans are sorted before checking. After sorting,
    // comparing neighbours finds any overlap, and touching spans are allowed.
    qsort(spans, count, sizeof *spans, span_order);
    for (int i = 1; i < count; i++)
        if (spans[i].start < spans[i - 1].end)
            return 0;
    return count;
}
