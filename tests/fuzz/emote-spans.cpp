// The strict UTF-8 reader and character widths over any bytes, and the emote span parsers
// over any message: Kick's inline notation and the Twitch "emotes" tag. The input is the
// tag value, a NUL byte, then the message.
#include "emote-spans.h"
#include "fuzz.h"

#include <cstring>

namespace {

// The one UTF-8 form of a code point.
int encode(uint32_t code, unsigned char *out)
{
    if (code < 0x80) {
        out[0] = (unsigned char)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (unsigned char)(0xC0 | code >> 6);
        out[1] = (unsigned char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = (unsigned char)(0xE0 | code >> 12);
        out[1] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
        out[2] = (unsigned char)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | code >> 18);
    out[1] = (unsigned char)(0x80 | (code >> 12 & 0x3F));
    out[2] = (unsigned char)(0x80 | (code >> 6 & 0x3F));
    out[3] = (unsigned char)(0x80 | (code & 0x3F));
    return 4;
}

void check_spans(const char *text, const emote_span *spans, int count, int max_spans, int kick)
{
    int length = (int)strlen(text);
    FUZZ_CHECK(count >= 0 && count <= max_spans);
    for (int i = 0; i < count; i++) {
        FUZZ_CHECK(spans[i].start >= 0 && spans[i].start < spans[i].end && spans[i].end <= length);
        FUZZ_CHECK(i == 0 || spans[i].start >= spans[i - 1].end);
        FUZZ_CHECK(emote_id(spans[i].id, (int)strnlen(spans[i].id, sizeof spans[i].id), kick));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    int total = size > emote_text_limit ? emote_text_limit : (int)size;
    for (int i = 0; i < total;) {
        uint32_t code = 0xFFFFFFFF;
        int n = emote_utf8(bytes + i, total - i, &code);
        FUZZ_CHECK(n >= 0 && n <= 4 && n <= total - i);
        if (n == 0) {
            FUZZ_CHECK(code == 0xFFFFFFFF);
            i++;
            continue;
        }
        // Only the shortest form of a scalar value is accepted.
        unsigned char again[4];
        FUZZ_CHECK(code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF));
        FUZZ_CHECK(encode(code, again) == n && memcmp(again, bytes + i, (size_t)n) == 0);
        int width = emote_char_width(code);
        FUZZ_CHECK(width >= -1 && width <= 2);
        i += n;
    }

    fuzz_input in{data, size};
    std::string tags = in.until('\0');
    std::string text = in.rest();
    emote_span spans[64];
    for (int max_spans : {1, 64}) {
        check_spans(text.c_str(), spans, kick_emotes(text.c_str(), spans, max_spans), max_spans, 1);
        check_spans(text.c_str(), spans, twitch_emotes(text.c_str(), tags.c_str(), spans, max_spans), max_spans, 0);
    }
    emote_id(tags.c_str(), (int)tags.size(), 0);
    emote_id(tags.c_str(), (int)tags.size(), 1);
    return 0;
}
