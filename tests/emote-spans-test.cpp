/*
 * Checks the emote-spans helpers against tables of inputs and expected results: strict UTF-8
 * decoding, terminal cell widths, scrubbing of chat text, emote id alphabets, and finding emotes
 * in Kick's "[emote:id:name]" notation and in Twitch's emotes tag. Each table runs through its
 * function in a loop that prints the input on failure. Found spans are turned into span_expect
 * values (start, end past the last byte, id) so whole lists can be compared at once.
 */
#include "emote-spans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// length is the number of bytes consumed, where 0 means rejected. code is only compared when
// length is nonzero.
struct utf8_case {
    std::string bytes;
    int size; // -1: the whole string
    int length;
    uint32_t code;
};

TEST(EmoteUtf8, DecodesStrictly)
{
    // The table rejects overlong forms (C0 80, E0 80 80, F0 8F ..), surrogates (ED A0 80), values
    // above U+10FFFF, stray lead or continuation bytes, and sequences cut short by size. A NUL
    // byte is a valid one-byte character.
    const utf8_case cases[] = {
        {"", 0, 0, 0},
        {"A", -1, 1, 0x41},
        {std::string(1, '\0'), 1, 1, 0},
        {"\xC2\xA9", -1, 2, 0xA9},
        {"\xC0\x80", -1, 0, 0},
        {"\xC1\xBF", -1, 0, 0},
        {"\x80", -1, 0, 0},
        {"\xFF", -1, 0, 0},
        {"\xE0\x80\x80", -1, 0, 0},
        {"\xE0\xA0\x80", -1, 3, 0x800},
        {"\xED\x9F\xBF", -1, 3, 0xD7FF},
        {"\xED\xA0\x80", -1, 0, 0},
        {"\xEF\xBF\xBF", -1, 3, 0xFFFF},
        {"\xF0\x8F\xBF\xBF", -1, 0, 0},
        {"\xF0\x90\x80\x80", -1, 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", -1, 4, 0x10FFFF},
        {"\xF4\x90\x80\x80", -1, 0, 0},
        {"\xF5\x80\x80\x80", -1, 0, 0},
        {"\xC3", 1, 0, 0},
        {"\xE2\x82", 2, 0, 0},
        {"\xE2\x82\x41", -1, 0, 0},
        {"\xE2\x82\xAC", 2, 0, 0}, // complete in memory, but only two bytes available
        {"\xC3\xA9xyz", -1, 2, 0xE9},
        {"\xF0\x9F\x98\x80", -1, 4, 0x1F600},
        {"\xF0\x9F\x98\x80", -5, 0, 0}, // negative size
    };
    for (const auto &c : cases) {
        // A sentinel value shows that a rejected input leaves *code untouched.
        uint32_t code = 0xDEADBEEF;
        int size = c.size == -1 ? static_cast<int>(c.bytes.size()) : c.size;
        EXPECT_EQ(emote_utf8(c.bytes.data(), size, &code), c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(code, c.length ? c.code : 0xDEADBEEF) << testing::PrintToString(c.bytes);
    }
}

TEST(EmoteCharWidth, Table)
{
    // Per the table, -1 is for C0 and C1 controls and DEL. 0 is for combining marks, ZWJ,
    // variation selectors, the soft hyphen and U+FEFF. 2 is for Hangul leading jamo, CJK, Hangul
    // syllables, fullwidth forms, emoji blocks and planes 2 to 3. Everything else is 1, including
    // surrogates and values past U+10FFFF.
    const struct {
        uint32_t code;
        int width;
    } cases[] = {
        {0x0000, -1}, {0x001F, -1}, {0x007F, -1}, {0x0080, -1}, {0x009F, -1},
        {0x0020, 1},  {0x007E, 1},  {0x00A0, 1},  {0x00A9, 1},  {0x00AC, 1},
        {0x00AD, 0},  {0x0301, 0},  {0x200D, 0},  {0xFE0F, 0},  {0xE0100, 0},
        {0xE01EF, 0}, {0xE01F0, 1}, {0xFEFF, 0},
        {0x1100, 2},  {0x115F, 2},  {0x1160, 1},  {0x3000, 2},  {0x303E, 2},
        {0x303F, 1},  {0x3040, 1},  {0xAC00, 2},  {0xD7A3, 2},  {0xD7A4, 1},
        {0xFF01, 2},  {0x1F600, 2}, {0x1F004, 2}, {0x1FAFF, 2}, {0x20000, 2},
        {0x3FFFD, 2}, {0x3FFFE, 1},
        {0xE000, 1},  {0xE07F, 1},  {0xD800, 1},  {0x110000, 1}, {0xFFFFFFFF, 1},
        {0x0041, 1},  {0x00E9, 1},  {0x2603, 1}, // snowman: not in the wide list
    };
    for (const auto &c : cases)
        EXPECT_EQ(emote_char_width(c.code), c.width) << std::hex << c.code;
}

// cap is the whole output buffer including the terminating NUL. With slots at 1, U+E005 turns into
// '?' while U+E080 is kept; with 0, both are kept.
struct scrub_case {
    std::string text;
    int cap;
    int slots;
    std::string shown;
};

TEST(ScrubText, Table)
{
    const scrub_case cases[] = {
        {"plain \xC3\xA9t\xC3\xA9", 64, 0, "plain \xC3\xA9t\xC3\xA9"},
        {"a\033[2J\tb\r\nc\x7F", 64, 0, "a [2J b  c "},
        {"csi\xC2\x9B" "1m and raw \x9B" "2", 64, 0, "csi 1m and raw ?2"},
        {"bad \xC3 \xED\xA0\x80 end", 64, 0, "bad ? ??? end"},
        {"slot \xEE\x80\x85 kept", 64, 0, "slot \xEE\x80\x85 kept"},
        {"slot \xEE\x80\x85 hidden \xEE\x82\x80", 64, 1, "slot ? hidden \xEE\x82\x80"},
        {"abc\x7F" "def", 5, 0, "abc "},
        {"ab\xE2\x82\xAC", 5, 0, "ab"}, // no cut inside a character
        {"ab\xE2\x82\xAC", 6, 0, "ab\xE2\x82\xAC"},
        {"x", 1, 0, ""},
    };
    for (const scrub_case &c : cases) {
        // The buffer is prefilled with 'Z' so the string comparison also proves the function wrote
        // its own NUL.
        std::vector<char> out((size_t)c.cap, 'Z');
        int n = scrub_text(out.data(), c.cap, c.text.data(), (int)c.text.size(), c.slots);
        EXPECT_EQ(std::string(out.data()), c.shown) << c.text;
        EXPECT_EQ(n, (int)c.shown.size()) << c.text;
    }
    // In-place use: \x01 and the two-byte U+0085 each shrink to one space, so the output never
    // runs ahead of the input still being read.
    std::string in_place = "in\x01place\xC2\x85!";
    int n = scrub_text(in_place.data(), (int)in_place.size() + 1, in_place.data(), (int)in_place.size(), 0);
    EXPECT_EQ(std::string(in_place.data(), (size_t)n), "in place !");
}

TEST(EmoteId, Alphabets)
{
    // Ids may be up to 79 bytes long; an 80-byte id passes only when size stops at 79. In Kick
    // mode only digits are accepted. Otherwise letters, digits, '_' and '-' are accepted, but not
    // '.' or NUL. An empty id is always refused.
    const std::string digits79(79, '7');
    const std::string digits80(80, '7');
    const struct {
        std::string id;
        int size; // -1: the whole string
        int kick;
        int valid;
    } cases[] = {
        {digits79, -1, 1, 1},
        {digits80, -1, 1, 0},
        {digits80, 79, 1, 1}, // only the first size bytes count
        {"12a", -1, 1, 0},
        {"123", -1, 1, 1},
        {"emotesv2_abc-DEF9", -1, 0, 1},
        {"emotes.v2", -1, 0, 0},
        {"", 0, 0, 0},
        {"1", 0, 1, 0},
        {"abc", -1, 1, 0},
        {std::string("a\0b", 3), 3, 0, 0},
    };
    for (const auto &c : cases) {
        int size = c.size == -1 ? static_cast<int>(c.id.size()) : c.size;
        EXPECT_EQ(emote_id(c.id.data(), size, c.kick), c.valid) << c.id << " kick=" << c.kick;
    }
}

struct span_expect {
    int start;
    int end;
    std::string id;
};

// Copies the first count spans into comparable values so EXPECT_EQ can diff a whole list.
std::vector<span_expect> spans_of(const emote_span *spans, int count)
{
    std::vector<span_expect> out;
    for (int i = 0; i < count; i++)
        out.push_back({spans[i].start, spans[i].end, spans[i].id});
    return out;
}

bool operator==(const span_expect &a, const span_expect &b)
{
    return a.start == b.start && a.end == b.end && a.id == b.id;
}

// gtest uses this to print span lists readably when a comparison fails.
void PrintTo(const span_expect &s, std::ostream *os)
{
    *os << "{" << s.start << "-" << s.end << " " << s.id << "}";
}

// Per the table, the id must be digits only, up to 79 of them. The name must be 1 to 127 bytes and
// may hold spaces and ':' but not '['. After a broken opening, the scan restarts at the next
// "[emote:". The match is case-sensitive, and spans beyond max_spans are dropped while the earlier
// ones are kept. Example: a 127-byte name spans 9 + 127 + 1 = 137 bytes.
TEST(KickEmotes, Notation)
{
    const std::string name127(127, 'n');
    const std::string name128(128, 'n');
    const struct {
        std::string text;
        int max_spans;
        std::vector<span_expect> spans;
    } cases[] = {
        {"hi [emote:123:wave] there", 8, {{3, 19, "123"}}},
        {"[emote:1:a][emote:2:b]", 8, {{0, 11, "1"}, {11, 22, "2"}}},
        {"[emote:123:]", 8, {}},
        {"[emote::wave]", 8, {}},
        {"[emote:12a:wave]", 8, {}},
        {"[emote:1:x[y]", 8, {}},
        {"[emote:1:a b:c]", 8, {{0, 15, "1"}}},
        {"[emote:1:" + name127 + "]", 8, {{0, 9 + 127 + 1, "1"}}},
        {"[emote:1:" + name128 + "]", 8, {}},
        {"[emote:[emote:5:x]", 8, {{7, 18, "5"}}},
        {"[emote:1:a] [emote:2:b]", 1, {{0, 11, "1"}}},
        {"[emote:1:a]", 0, {}},
        {"[Emote:1:a]", 8, {}},
        {"[emote:1:a", 8, {}},
        {"[emote:" + std::string(79, '9') + ":a]", 8, {{0, 7 + 79 + 3, std::string(79, '9')}}},
        {"[emote:" + std::string(80, '9') + ":a]", 8, {}},
        {"no emotes here", 8, {}},
        {"", 8, {}},
    };
    for (const auto &c : cases) {
        emote_span spans[8];
        int n = kick_emotes(c.text.c_str(), spans, c.max_spans);
        EXPECT_EQ(spans_of(spans, n), c.spans) << c.text;
    }
}

// Text exactly emote_text_limit bytes long is still scanned, and one byte more gives no spans at
// all.
TEST(KickEmotes, TextOverLimitGivesNothing)
{
    std::string text = "[emote:1:a]";
    text.resize(emote_text_limit, 'x');
    emote_span spans[2];
    EXPECT_EQ(kick_emotes(text.c_str(), spans, 2), 1);
    text.push_back('x');
    EXPECT_EQ(kick_emotes(text.c_str(), spans, 2), 0);
}

// Tag positions are inclusive code-point indexes, turned into byte offsets with an exclusive end.
// Spans come out sorted by start. An overlap, an end past the last character, a reversed or
// non-numeric range, a trailing separator, invalid UTF-8 in the text, or more ranges than
// max_spans rejects the whole tag. For example, in "héllo Kappa" the K is code point 6 but byte 7.
// For an ACTION line, positions count from after "\001ACTION ", which adds 8 bytes, but only when
// the closing \001 is there.
TEST(TwitchEmotes, Positions)
{
    const std::string action = "\001ACTION waves Kappa\001";
    const struct {
        std::string text;
        const char *tags;
        int max_spans;
        std::vector<span_expect> spans;
    } cases[] = {
        {"Kappa hello", "25:0-4", 8, {{0, 5, "25"}}},
        {"Kappa Kappa", "25:0-4,6-10", 8, {{0, 5, "25"}, {6, 11, "25"}}},
        {"Kappa Kappa", "25:6-10/1902:0-4", 8, {{0, 5, "1902"}, {6, 11, "25"}}},
        {"Kappa Kappa", "25:0-4/26:5-5", 8, {{0, 5, "25"}, {5, 6, "26"}}}, // touching
        {"Kappa hello", "25:0-4/26:3-6", 8, {}},
        {"Kappa hello", "25:0-11", 8, {}},
        {"Kappa hello", "25:0-10", 8, {{0, 11, "25"}}},
        {"Kappa hello", "25:4-0", 8, {}},
        {"Kappa hello", "25:a-4", 8, {}},
        {"Kappa hello", "25:0-", 8, {}},
        {"Kappa hello", "25:0-4,", 8, {}},
        {"Kappa hello", "25:0-4/", 8, {}},
        {"Kappa hello", "25:0-4;", 8, {}},
        {"Kappa hello", "25", 8, {}},
        {"Kappa hello", ":0-4", 8, {}},
        {"Kappa hello", "2.5:0-4", 8, {}},
        {"Kappa hello", "", 8, {}},
        {"Kappa hello", nullptr, 8, {}},
        {"Kappa hello", "25:0-16384", 8, {}},
        {"Kappa hello", "25:00-04", 8, {{0, 5, "25"}}},
        {"h\xC3\xA9llo Kappa", "25:6-10", 8, {{7, 12, "25"}}},
        {"\xF0\x9F\x98\x80 Kappa", "25:2-6", 8, {{5, 10, "25"}}},
        {action, "25:6-10", 8, {{14, 19, "25"}}},
        {action.substr(0, action.size() - 1), "25:6-10", 8, {{6, 11, "25"}}},
        {"Kappa h\xFFllo", "25:0-4", 8, {}},
        {"Kappa hello", "25:0-4", 0, {}},
        {"a b c", "1:0-0,2-2,4-4", 3, {{0, 1, "1"}, {2, 3, "1"}, {4, 5, "1"}}},
        {"a b c", "1:0-0,2-2,4-4", 2, {}},
        {"a b c", "1:0-0/2:2-2/3:4-4", 2, {}},
        {"a b c", "1:0-0/2:2-2", 2, {{0, 1, "1"}, {2, 3, "2"}}},
    };
    for (const auto &c : cases) {
        emote_span spans[8];
        int n = twitch_emotes(c.text.c_str(), c.tags, spans, c.max_spans);
        EXPECT_EQ(spans_of(spans, n), c.spans)
            << testing::PrintToString(c.text) << " tags=" << (c.tags ? c.tags : "(null)")
            << " max=" << c.max_spans;
    }
}

// The text limit is 16384 bytes: position 16383 maps to span 16383-16384, and a 16385-byte text
// gives nothing.
TEST(TwitchEmotes, TextSizeLimit)
{
    std::string text(16384, 'a');
    emote_span spans[1];
    EXPECT_EQ(twitch_emotes(text.c_str(), "25:16383-16383", spans, 1), 1);
    EXPECT_EQ(spans[0].start, 16383);
    EXPECT_EQ(spans[0].end, 16384);
    text.push_back('a');
    EXPECT_EQ(twitch_emotes(text.c_str(), "25:0-4", spans, 1), 0);
}

} // namespace
