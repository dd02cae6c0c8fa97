// Text machinery shared by the chat worker and the chat pane: a strict UTF-8 decoder, the
// width of a character in terminal cells (so that the worker's column count and the chat
// screen agree where lines break), the check of a platform emote id, and the parsers that
// find emote occurrences in a Kick message or from a Twitch "emotes" tag.
//
// Everything here is pure: no state, no allocation, no output; any thread may call it.
#pragma once

#include <cstdint>

// The longest Kick message text or Twitch tag value that the span parsers look at.
enum { emote_text_limit = 0x100000 };

// One emote occurrence: the byte range [start, end) of its text in the message and the
// platform's emote id (1 to 79 bytes, NUL-terminated).
struct emote_span {
    int start;
    int end;
    char id[80];
};

// Decodes the UTF-8 character at text (size bytes available). Returns its length 1 to 4 and
// stores the code point in *code, or returns 0 for an invalid or incomplete sequence (then
// *code is not written). Overlong forms, surrogates and values above U+10FFFF are invalid.
int emote_utf8(const char *text, int size, uint32_t *code);

// Cells that a code point takes: -1 for C0/C1 controls and DEL, 0 for combining and other
// zero-width characters, 2 for wide (CJK, Hangul, fullwidth, most emoji), else 1.
int emote_char_width(uint32_t code);

// The one rule for outside text (chat, remote error texts) that reaches a screen or a
// terminal. Looks at the character at text (size > 0 bytes available), sets *used to the
// bytes it takes (1 for a byte that is not UTF-8) and returns what stands in its place:
// ' ' for a C0 or C1 control or DEL, '?' for a byte that is not UTF-8 and, when slots is
// nonzero, '?' for the chat's picture placeholders U+E000 to U+E07F; 0 keeps the character
// (its code point then in *code). A raw 0x9B is invalid here, so no terminal sees a CSI.
char scrub_char(const char *text, int size, int slots, int *used, uint32_t *code);

// Applies scrub_char to size bytes of text, writing into out (cap >= 1 bytes) at most cap - 1
// bytes and a NUL, never ending inside a character. Returns the bytes written. out may be
// text itself: the result is never longer than the text.
int scrub_text(char *out, int cap, const char *text, int size, int slots);

// 1 when size is 1 to 79 and the first size bytes of id are all in the platform's id
// alphabet (digits for Kick when kick is nonzero; letters, digits, '_' and '-' for Twitch).
int emote_id(const char *id, int size, int kick);

// Finds Kick's inline "[emote:ID:NAME]" notations in a NUL-terminated message. Writes at
// most max_spans spans in text order and returns how many; malformed notations are skipped.
int kick_emotes(const char *text, emote_span *spans, int max_spans);

// Turns the value of a Twitch IRC "emotes" tag (may be null) into spans over the
// NUL-terminated message text, sorted by start. All or nothing: returns 0 when there are
// no emotes or when anything in the tag or the text is wrong; spans written before such a
// failure must be ignored.
int twitch_emotes(const char *text, const char *tags, emote_span *spans, int max_spans);
