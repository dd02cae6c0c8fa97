// JSON codec: strict reader into a tree of heap values, accessors, compact ASCII writer.
//
// Layout of the tree: every value is exactly one heap block. A string keeps its decoded
// bytes right behind the value header; an array its element pointers; an object its member
// array followed by the bytes of all its keys. The reader collects the elements of the
// containers it is inside on scratch stacks that live for one parse, and allocates a
// container once its closing bracket is read, so nothing is reallocated while it grows.
//
// Numbers never go through the C library's locale-dependent conversions: the grammar is
// checked here first, integers are accumulated digit by digit, and reals are converted and
// printed with std::from_chars / std::to_chars, which always use '.'.

#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

struct json_member {
    char *key;
    json_value *value;
};

struct json_text {
    char *data;
    int length;
};

struct json_items {
    json_value **items;
    int count;
};

struct json_members {
    json_member *members;
    int count;
};

struct json_value {
    json_type type;
    union {
        int boolean;
        long long integer;
        double real;
        json_text text;
        json_items array;
        json_members object;
    } u;
};

namespace {

// A text buffer (decoded strings, writer output) holds at most 1 GiB including its NUL.
constexpr long long buf_limit = 1LL << 30;
// No container may hold more entries than this.
constexpr size_t container_limit = size_t(1) << 30;
// Objects up to this many members check each new key against the earlier ones; larger
// objects are checked once, by sorting their keys, when they close.
constexpr size_t linear_key_check = 16;

struct json_buf {
    char *data = nullptr;
    int size = 0;
    int cap = 0;
    int failed = 0;
};

// Makes room for n more bytes plus the terminating NUL.
bool buf_grow(json_buf *buf, size_t n) {
    if (buf->failed)
        return false;
    long long need = (long long)buf->size + (long long)n + 1;
    if (need <= buf->cap)
        return true;
    long long cap = buf->cap;
    while (cap < need) {
        if (cap > buf_limit - 1) {
            buf->failed = 1;
            return false;
        }
        cap = cap ? cap * 2 : 64;
    }
    char *data = (char *)realloc(buf->data, (size_t)cap);
    if (!data) {
        buf->failed = 1;
        return false;
    }
    buf->data = data;
    buf->cap = (int)cap;
    return true;
}

void buf_put(json_buf *buf, const char *bytes, size_t n) {
    if (!buf_grow(buf, n))
        return;
    memcpy(buf->data + buf->size, bytes, n);
    buf->size += (int)n;
    buf->data[buf->size] = '\0';
}

void buf_puts(json_buf *buf, const char *text) { buf_put(buf, text, strlen(text)); }

void buf_utf8(json_buf *buf, unsigned long cp) {
    char out[4];
    size_t n;
    if (cp < 0x80) {
        out[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        out[0] = (char)(0xF0 | (cp >> 18));
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    buf_put(buf, out, n);
}

// A growable array of plain values for the reader's scratch stacks.
template <typename T> struct scratch {
    static_assert(std::is_trivially_copyable_v<T>);
    T *data = nullptr;
    size_t size = 0;
    size_t cap = 0;

    scratch() = default;
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    ~scratch() { free(data); }

    bool reserve(size_t extra) {
        if (cap - size >= extra)
            return true;
        size_t want = cap ? cap * 2 : 256;
        while (want - size < extra)
            want *= 2;
        T *grown = (T *)realloc(data, want * sizeof(T));
        if (!grown)
            return false;
        data = grown;
        cap = want;
        return true;
    }
    bool push(const T &item) {
        if (!reserve(1))
            return false;
        data[size++] = item;
        return true;
    }
};

// A member of an object that is still being read. Its key is `key_length` bytes at `key`:
// an offset into the text when the key has no escapes, else (top bit set) into the stack
// of decoded keys.
struct pending_member {
    json_value *value;
    uint32_t key;
    uint32_t key_length;
};
constexpr uint32_t decoded_key = 0x80000000u;

struct json_parser {
    const char *text;
    int size;
    int pos;
    int depth;
    scratch<json_value *> items;     // elements of the open arrays, innermost last
    scratch<pending_member> members; // members of the open objects, innermost last
    scratch<char> keys;              // keys of those members that had escapes
    json_buf decoded;                // the escaped string being decoded
};

json_value *parse_value(json_parser *p);

json_value *alloc_value(json_type type, size_t extra = 0) {
    json_value *v = (json_value *)malloc(sizeof(json_value) + extra);
    if (v) {
        memset(v, 0, sizeof *v);
        v->type = type;
    }
    return v;
}

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_ws(json_parser *p) {
    const char *s = p->text;
    int pos = p->pos;
    // Compact text has no whitespace at all, pretty-printed text long runs of indentation.
    if (pos < p->size && (unsigned char)s[pos] > ' ')
        return;
#ifdef __SSE2__
    while (p->size - pos >= 16) {
        __m128i x = _mm_loadu_si128((const __m128i *)(s + pos));
        __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))));
        unsigned other = ~(unsigned)_mm_movemask_epi8(ws) & 0xFFFF;
        if (other) {
            p->pos = pos + __builtin_ctz(other);
            return;
        }
        pos += 16;
    }
#endif
    while (pos < p->size && is_ws((unsigned char)s[pos]))
        pos++;
    p->pos = pos;
}

json_value *parse_literal(json_parser *p) {
    static constexpr struct {
        const char *word;
        int length;
        json_type type;
        int boolean;
    } literals[] = {{"true", 4, json_bool, 1}, {"false", 5, json_bool, 0}, {"null", 4, json_null, 0}};
    for (const auto &literal : literals) {
        if (p->size - p->pos >= literal.length &&
            memcmp(p->text + p->pos, literal.word, (size_t)literal.length) == 0) {
            p->pos += literal.length;
            json_value *v = alloc_value(literal.type);
            if (v && literal.type == json_bool)
                v->u.boolean = literal.boolean;
            return v;
        }
    }
    return nullptr;
}

// --- numbers ---

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_digits(json_parser *p) {
    while (p->pos < p->size && is_digit(p->text[p->pos]))
        p->pos++;
}

// Checks the number grammar from the current byte and moves past it. Sets *fraction when
// it has a fraction or an exponent, and *int_end to the end of its integer digits.
bool scan_number(json_parser *p, bool *fraction, int *int_end) {
    if (p->text[p->pos] == '-')
        p->pos++;
    if (p->pos >= p->size)
        return false;
    if (p->text[p->pos] == '0')
        p->pos++;
    else if (is_digit(p->text[p->pos]))
        skip_digits(p);
    else
        return false;
    *int_end = p->pos;
    *fraction = false;
    if (p->pos < p->size && p->text[p->pos] == '.') {
        p->pos++;
        if (p->pos >= p->size || !is_digit(p->text[p->pos]))
            return false;
        skip_digits(p);
        *fraction = true;
    }
    if (p->pos < p->size && (p->text[p->pos] == 'e' || p->text[p->pos] == 'E')) {
        p->pos++;
        if (p->pos < p->size && (p->text[p->pos] == '+' || p->text[p->pos] == '-'))
            p->pos++;
        if (p->pos >= p->size || !is_digit(p->text[p->pos]))
            return false;
        skip_digits(p);
        *fraction = true;
    }
    return true;
}

// Converts the digits [digits, end) to a signed 64-bit value; false when it does not fit.
bool parse_int_span(const char *digits, const char *end, bool negative, long long *out) {
    const uint64_t limit = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    uint64_t acc = 0;
    if (end - digits <= 18) {
        for (; digits < end; digits++)
            acc = acc * 10 + (uint64_t)(*digits - '0');
    } else {
        for (; digits < end; digits++) {
            uint64_t d = (uint64_t)(*digits - '0');
            if (acc > (limit - d) / 10)
                return false;
            acc = acc * 10 + d;
        }
    }
    if (!negative)
        *out = (long long)acc;
    else
        *out = acc == (uint64_t(1) << 63) ? INT64_MIN : -(long long)acc;
    return true;
}

// Whether a valid number that is out of the double range is too small (rather than too
// large): the decimal position of its first significant digit, shifted by its exponent.
bool underflows(const char *s, const char *end) {
    if (*s == '-')
        s++;
    long long magnitude = 0;
    const char *p = s;
    while (p < end && is_digit(*p))
        p++;
    if (*s != '0') {
        magnitude = p - s;
    } else if (p < end && *p == '.') {
        for (p++; p < end && *p == '0'; p++)
            magnitude--;
    }
    while (p < end && *p != 'e' && *p != 'E')
        p++;
    long long exponent = 0;
    if (p < end) {
        p++;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            p++;
        for (; p < end; p++)
            exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent <= 0;
}

json_value *parse_number(json_parser *p) {
    const int start = p->pos;
    bool fraction;
    int int_end;
    if (!scan_number(p, &fraction, &int_end))
        return nullptr;
    const char *s = p->text + start;
    const char *end = p->text + p->pos;
    const bool negative = *s == '-';
    if (!fraction) {
        long long integer;
        if (parse_int_span(s + negative, p->text + int_end, negative, &integer)) {
            json_value *v = alloc_value(json_int);
            if (v)
                v->u.integer = integer;
            return v;
        }
    }
    double real = 0;
    auto [ptr, ec] = std::from_chars(s, end, real);
    if (ec == std::errc::result_out_of_range && underflows(s, end))
        real = negative ? -0.0 : 0.0;
    else if (ec != std::errc() || ptr != end || !std::isfinite(real))
        return nullptr;
    json_value *v = alloc_value(json_real);
    if (v)
        v->u.real = real;
    return v;
}

// --- strings ---

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The well-formed UTF-8 sequence of two to four bytes at s[0] (n bytes left): its length,
// with its code point in *cp; 0 when there is none (a stray or missing continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF).
size_t utf8_sequence(const unsigned char *s, size_t n, unsigned long *cp) {
    const unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF && n >= 2 && continuation(s[1])) {
        *cp = (unsigned long)(c & 0x1F) << 6 | (s[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && continuation(s[1]) && continuation(s[2])) {
        *cp = (unsigned long)(c & 0x0F) << 12 | (unsigned long)(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
        return *cp >= 0x800 && (*cp < 0xD800 || *cp > 0xDFFF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && continuation(s[1]) && continuation(s[2]) && continuation(s[3])) {
        *cp = (unsigned long)(c & 0x07) << 18 | (unsigned long)(s[1] & 0x3F) << 12 |
              (unsigned long)(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
        return *cp >= 0x10000 && *cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// Object keys must be well-formed UTF-8. String values may hold any byte (a platform's text
// with a broken byte is still worth showing), but the writer turns each such byte into
// U+FFFD, so two keys that differ only in broken bytes would be written as one key twice.
bool valid_utf8(const char *text, size_t length) {
    const unsigned char *s = (const unsigned char *)text;
    for (size_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            i++;
            continue;
        }
        unsigned long cp;
        size_t used = utf8_sequence(s + i, length - i, &cp);
        if (!used)
            return false;
        i += used;
    }
    return true;
}

// First index at or after pos holding a double quote, a backslash or a control byte.
int scan_plain(const char *s, int pos, int size) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (size - pos >= 16) {
        __m128i x = _mm_loadu_si128((const __m128i *)(s + pos));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
        int mask = _mm_movemask_epi8(hit);
        if (mask)
            return pos + __builtin_ctz((unsigned)mask);
        pos += 16;
    }
#endif
    for (; pos < size; pos++) {
        unsigned char c = (unsigned char)s[pos];
        if (c == '"' || c == '\\' || c < 0x20)
            return pos;
    }
    return size;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse_hex4(json_parser *p, unsigned long *out) {
    if (p->size - p->pos < 4)
        return false;
    unsigned long value = 0;
    for (int i = 0; i < 4; i++) {
        int d = hex_digit(p->text[p->pos + i]);
        if (d < 0)
            return false;
        value = value << 4 | (unsigned long)d;
    }
    p->pos += 4;
    *out = value;
    return true;
}

// After "\u": one escape, or a surrogate pair of two.
bool parse_unicode_escape(json_parser *p) {
    unsigned long cp;
    if (!parse_hex4(p, &cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
        return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        unsigned long low;
        if (p->size - p->pos < 2 || p->text[p->pos] != '\\' || p->text[p->pos + 1] != 'u')
            return false;
        p->pos += 2;
        if (!parse_hex4(p, &low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    buf_utf8(&p->decoded, cp);
    return !p->decoded.failed;
}

// At a backslash: decodes one escape into the decode buffer.
bool parse_escape(json_parser *p) {
    p->pos++;
    if (p->pos >= p->size)
        return false;
    char c = p->text[p->pos++];
    char out;
    switch (c) {
    case '"': case '\\': case '/': out = c; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'u': return parse_unicode_escape(p);
    default: return false;
    }
    buf_put(&p->decoded, &out, 1);
    return !p->decoded.failed;
}

// Reads a string (value or key) at the current double quote. The decoded bytes are left in
// *out / *length: in the text itself when it has no escapes, else in the decode buffer,
// which the next string overwrites.
bool parse_raw_string(json_parser *p, const char **out, size_t *length) {
    if (p->pos >= p->size || p->text[p->pos] != '"')
        return false;
    int start = ++p->pos;
    p->pos = scan_plain(p->text, p->pos, p->size);
    if (p->pos < p->size && p->text[p->pos] == '"') {
        *out = p->text + start;
        *length = (size_t)(p->pos - start);
        p->pos++;
        return *length < buf_limit;
    }
    json_buf *buf = &p->decoded;
    buf->size = 0;
    buf_put(buf, p->text + start, (size_t)(p->pos - start));
    for (;;) {
        if (p->pos >= p->size || (unsigned char)p->text[p->pos] < 0x20 || buf->failed)
            return false;
        if (p->text[p->pos] == '"')
            break;
        if (!parse_escape(p))
            return false;
        start = p->pos;
        p->pos = scan_plain(p->text, p->pos, p->size);
        buf_put(buf, p->text + start, (size_t)(p->pos - start));
    }
    p->pos++;
    *out = buf->data;
    *length = (size_t)buf->size;
    return true;
}

json_value *parse_string(json_parser *p) {
    const char *bytes;
    size_t length;
    if (!parse_raw_string(p, &bytes, &length))
        return nullptr;
    json_value *v = alloc_value(json_string, length + 1);
    if (!v)
        return nullptr;
    v->u.text.data = (char *)(v + 1);
    v->u.text.length = (int)length;
    memcpy(v->u.text.data, bytes, length);
    v->u.text.data[length] = '\0';
    return v;
}

// --- containers ---
// On failure the elements already read stay on the scratch stacks; json_parse_text frees
// whatever is left there.

bool append_item(json_parser *p, size_t base, json_value *item) {
    if (p->items.size - base >= container_limit || !p->items.push(item)) {
        json_free(item);
        return false;
    }
    return true;
}

json_value *parse_array(json_parser *p) {
    p->pos++;
    skip_ws(p);
    if (p->pos >= p->size)
        return nullptr;
    const size_t base = p->items.size;
    if (p->text[p->pos] != ']') {
        for (;;) {
            json_value *item = parse_value(p);
            if (!item || !append_item(p, base, item))
                return nullptr;
            skip_ws(p);
            if (p->pos >= p->size)
                return nullptr;
            char c = p->text[p->pos++];
            if (c == ']')
                break;
            if (c != ',')
                return nullptr;
        }
    } else {
        p->pos++;
    }
    const size_t count = p->items.size - base;
    json_value *v = alloc_value(json_array, count * sizeof(json_value *));
    if (!v)
        return nullptr;
    if (count) {
        v->u.array.items = (json_value **)(v + 1);
        memcpy(v->u.array.items, p->items.data + base, count * sizeof(json_value *));
    }
    v->u.array.count = (int)count;
    p->items.size = base;
    return v;
}

const char *key_bytes(const json_parser *p, const pending_member &m) {
    return m.key & decoded_key ? p->keys.data + (m.key & ~decoded_key) : p->text + m.key;
}

// Whether the object whose members start at `base` already has this key.
bool has_key(const json_parser *p, size_t base, const char *key, size_t length) {
    for (size_t i = base; i < p->members.size; i++) {
        const pending_member &m = p->members.data[i];
        if (m.key_length == length && memcmp(key_bytes(p, m), key, length) == 0)
            return true;
    }
    return false;
}

// The same answer as comparing every pair of keys, in O(n log n) whatever the keys are:
// sort by length and bytes (the first eight bytes compared as one number), then compare
// neighbours.
bool has_duplicate_key(const json_parser *p, size_t base, size_t count) {
    struct sort_key {
        uint64_t prefix;
        uint32_t length;
        uint32_t index;
    };
    sort_key *order = (sort_key *)malloc(count * sizeof(sort_key));
    if (!order)
        return true;
    const pending_member *members = p->members.data + base;
    for (size_t i = 0; i < count; i++) {
        const unsigned char *key = (const unsigned char *)key_bytes(p, members[i]);
        uint64_t prefix = 0;
        for (uint32_t k = 0; k < 8; k++)
            prefix = prefix << 8 | (k < members[i].key_length ? key[k] : 0);
        order[i] = {prefix, members[i].key_length, (uint32_t)i};
    }
    auto compare = [&](const sort_key &a, const sort_key &b) {
        if (a.length != b.length)
            return a.length < b.length;
        if (a.prefix != b.prefix || a.length <= 8)
            return a.prefix < b.prefix;
        return memcmp(key_bytes(p, members[a.index]) + 8, key_bytes(p, members[b.index]) + 8, a.length - 8) < 0;
    };
    std::sort(order, order + count, compare);
    bool duplicate = false;
    for (size_t i = 1; i < count && !duplicate; i++)
        duplicate = !compare(order[i - 1], order[i]);
    free(order);
    return duplicate;
}

bool append_member(json_parser *p, size_t base, pending_member member) {
    if (p->members.size - base >= container_limit || !p->members.push(member)) {
        json_free(member.value);
        return false;
    }
    return true;
}

// Reads `"key": value` and puts it on the member stack.
bool parse_member(json_parser *p, size_t base) {
    const char *key;
    size_t length;
    if (!parse_raw_string(p, &key, &length) || !valid_utf8(key, length))
        return false;
    if (p->members.size - base < linear_key_check && has_key(p, base, key, length))
        return false;
    uint32_t where;
    if (!p->decoded.data || key != p->decoded.data) {
        where = (uint32_t)(key - p->text);
    } else {
        // Decoded from escapes: copied now, as the next string reuses the decode buffer.
        if (!p->keys.reserve(length))
            return false;
        where = (uint32_t)p->keys.size | decoded_key;
        memcpy(p->keys.data + p->keys.size, key, length);
        p->keys.size += length;
    }
    skip_ws(p);
    if (p->pos >= p->size || p->text[p->pos] != ':')
        return false;
    p->pos++;
    json_value *value = parse_value(p);
    return value && append_member(p, base, {value, where, (uint32_t)length});
}

json_value *parse_object(json_parser *p) {
    p->pos++;
    skip_ws(p);
    if (p->pos >= p->size)
        return nullptr;
    const size_t base = p->members.size;
    const size_t key_base = p->keys.size;
    if (p->text[p->pos] != '}') {
        for (;;) {
            if (!parse_member(p, base))
                return nullptr;
            skip_ws(p);
            if (p->pos >= p->size)
                return nullptr;
            char c = p->text[p->pos++];
            if (c == '}')
                break;
            if (c != ',')
                return nullptr;
            skip_ws(p);
        }
    } else {
        p->pos++;
    }
    const size_t count = p->members.size - base;
    if (count > linear_key_check && has_duplicate_key(p, base, count))
        return nullptr;
    size_t key_space = 0;
    for (size_t i = base; i < p->members.size; i++)
        key_space += p->members.data[i].key_length + 1;
    json_value *v = alloc_value(json_object, count * sizeof(json_member) + key_space);
    if (!v)
        return nullptr;
    if (count) {
        json_member *members = (json_member *)(v + 1);
        char *key = (char *)(members + count);
        for (size_t i = 0; i < count; i++) {
            const pending_member &m = p->members.data[base + i];
            memcpy(key, key_bytes(p, m), m.key_length);
            key[m.key_length] = '\0';
            members[i] = {key, m.value};
            key += m.key_length + 1;
        }
        v->u.object.members = members;
    }
    v->u.object.count = (int)count;
    p->members.size = base;
    p->keys.size = key_base;
    return v;
}

json_value *parse_value(json_parser *p) {
    skip_ws(p);
    if (p->pos >= p->size || p->depth >= json_max_depth)
        return nullptr;
    p->depth++;
    json_value *v = nullptr;
    switch (p->text[p->pos]) {
    case '"': v = parse_string(p); break;
    case '[': v = parse_array(p); break;
    case '{': v = parse_object(p); break;
    case 't': case 'f': case 'n': v = parse_literal(p); break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': v = parse_number(p); break;
    default: break;
    }
    p->depth--;
    return v;
}

// --- writer ---

void encode_escape(json_buf *buf, unsigned long unit) {
    static const char hex[] = "0123456789abcdef";
    char out[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
    buf_put(buf, out, 6);
}

// Writes the UTF-8 sequence at s[0] (n bytes left) as \u escapes; returns the bytes used.
// A byte that does not start a well-formed sequence becomes U+FFFD on its own.
size_t encode_utf8_escape(json_buf *buf, const unsigned char *s, size_t n) {
    unsigned long cp;
    size_t used = utf8_sequence(s, n, &cp);
    if (!used) {
        encode_escape(buf, 0xFFFD);
        return 1;
    }
    if (cp < 0x10000) {
        encode_escape(buf, cp);
    } else {
        encode_escape(buf, 0xD800 + ((cp - 0x10000) >> 10));
        encode_escape(buf, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    return used;
}

void encode_string(json_buf *buf, const char *text, size_t length) {
    const unsigned char *s = (const unsigned char *)text;
    buf_put(buf, "\"", 1);
    size_t i = 0;
    while (i < length) {
        size_t run = i;
        while (run < length && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '"' && s[run] != '\\')
            run++;
        buf_put(buf, text + i, run - i);
        i = run;
        if (i >= length)
            break;
        const unsigned char c = s[i];
        switch (c) {
        case '"': buf_put(buf, "\\\"", 2); break;
        case '\\': buf_put(buf, "\\\\", 2); break;
        case '\b': buf_put(buf, "\\b", 2); break;
        case '\t': buf_put(buf, "\\t", 2); break;
        case '\n': buf_put(buf, "\\n", 2); break;
        case '\f': buf_put(buf, "\\f", 2); break;
        case '\r': buf_put(buf, "\\r", 2); break;
        default:
            if (c >= 0x80) {
                i += encode_utf8_escape(buf, s + i, length - i);
                continue;
            }
            encode_escape(buf, c); // other controls and DEL
        }
        i++;
    }
    buf_put(buf, "\"", 1);
}

void encode_value(json_buf *buf, const json_value *v) {
    char number[40];
    if (buf->failed)
        return;
    switch (v ? v->type : json_null) {
    case json_null: buf_puts(buf, "null"); break;
    case json_bool: buf_puts(buf, v->u.boolean ? "true" : "false"); break;
    case json_int: {
        auto r = std::to_chars(number, number + sizeof number, v->u.integer);
        buf_put(buf, number, (size_t)(r.ptr - number));
        break;
    }
    case json_real: {
        // Exactly what "%.17g" prints in the C locale, whatever the process locale is.
        auto r = std::to_chars(number, number + sizeof number, v->u.real, std::chars_format::general, 17);
        buf_put(buf, number, (size_t)(r.ptr - number));
        break;
    }
    case json_string: encode_string(buf, v->u.text.data, (size_t)v->u.text.length); break;
    case json_array:
        buf_put(buf, "[", 1);
        for (int i = 0; i < v->u.array.count; i++) {
            if (i)
                buf_put(buf, ",", 1);
            encode_value(buf, v->u.array.items[i]);
        }
        buf_put(buf, "]", 1);
        break;
    case json_object:
        buf_put(buf, "{", 1);
        for (int i = 0; i < v->u.object.count; i++) {
            const json_member &m = v->u.object.members[i];
            if (i)
                buf_put(buf, ",", 1);
            encode_string(buf, m.key, strlen(m.key));
            buf_put(buf, ":", 1);
            encode_value(buf, m.value);
        }
        buf_put(buf, "}", 1);
        break;
    }
}

} // namespace

json_value *json_parse_text(const char *text, int size) {
    if (!text || size < 0 || memchr(text, '\0', (size_t)size))
        return nullptr;
    json_parser p{text, size, 0, 0, {}, {}, {}, {}};
    json_value *root = parse_value(&p);
    if (root) {
        skip_ws(&p);
        if (p.pos != p.size) {
            json_free(root);
            root = nullptr;
        }
    }
    if (!root) {
        for (size_t i = 0; i < p.items.size; i++)
            json_free(p.items.data[i]);
        for (size_t i = 0; i < p.members.size; i++)
            json_free(p.members.data[i].value);
    }
    free(p.decoded.data);
    return root;
}

void json_free(json_value *value) {
    if (!value)
        return;
    if (value->type == json_array)
        for (int i = 0; i < value->u.array.count; i++)
            json_free(value->u.array.items[i]);
    else if (value->type == json_object)
        for (int i = 0; i < value->u.object.count; i++)
            json_free(value->u.object.members[i].value);
    free(value);
}

int json_is_null(const json_value *value) { return value && value->type == json_null; }
int json_is_object(const json_value *value) { return value && value->type == json_object; }
int json_is_string(const json_value *value) { return value && value->type == json_string; }
int json_is_int(const json_value *value) { return value && value->type == json_int; }

const json_value *json_object_get(const json_value *value, const char *key) {
    if (!value || value->type != json_object || !key)
        return nullptr;
    for (int i = 0; i < value->u.object.count; i++)
        if (strcmp(value->u.object.members[i].key, key) == 0)
            return value->u.object.members[i].value;
    return nullptr;
}

const char *json_string_get(const json_value *value) {
    return value && value->type == json_string ? value->u.text.data : nullptr;
}

int json_bool_get(const json_value *value, int *out) {
    if (!value || value->type != json_bool)
        return 0;
    *out = value->u.boolean;
    return 1;
}

int json_int_get(const json_value *value, long long *out) {
    if (!value || value->type != json_int)
        return 0;
    *out = value->u.integer;
    return 1;
}

int json_array_length(const json_value *value) {
    return value && value->type == json_array ? value->u.array.count : 0;
}

const json_value *json_array_at(const json_value *value, int index) {
    if (!value || value->type != json_array || index < 0 || index >= value->u.array.count)
        return nullptr;
    return value->u.array.items[index];
}

char *json_encode_compact(const json_value *value) {
    json_buf buf;
    encode_value(&buf, value);
    if (buf.failed) {
        free(buf.data);
        return nullptr;
    }
    return buf.data;
}
