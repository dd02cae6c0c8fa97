// The JSON reader on any bytes; whatever it accepts must survive the writer and come back
// with the same values: encode, parse the encoding, encode again, and the two agree.
#include "fuzz.h"
#include "json.h"

#include <climits>
#include <cstring>

namespace {

// Reads every value of the tree through the accessors, as the program's readers do.
void walk(const json_value *value, int depth)
{
    FUZZ_CHECK(depth <= json_max_depth);
    long long integer = 0;
    int boolean = 0;
    json_int_get(value, &integer);
    json_bool_get(value, &boolean);
    if (const char *text = json_string_get(value))
        (void)strlen(text);
    json_object_get(value, "");
    json_object_get(value, "data");
    int length = json_array_length(value);
    FUZZ_CHECK(length >= 0);
    FUZZ_CHECK(json_array_at(value, length) == nullptr);
    for (int i = 0; i < length; i++) {
        const json_value *item = json_array_at(value, i);
        FUZZ_CHECK(item != nullptr);
        walk(item, depth + 1);
    }
}

// Two compact texts hold the same values: equal byte for byte outside numbers, and numbers
// of equal value (a real with an integral value is written like an integer and reads back
// as one, and the real -0 as the integer 0).
bool same_values(const char *a, const char *b)
{
    bool in_string = false;
    while (*a && *b) {
        if (!in_string && (*a == '-' || (*a >= '0' && *a <= '9'))) {
            char *end_a, *end_b;
            double x = strtod(a, &end_a), y = strtod(b, &end_b);
            if (end_b == b || x != y)
                return false;
            a = end_a;
            b = end_b;
            continue;
        }
        if (*a != *b)
            return false;
        if (*a == '"')
            in_string = !in_string;
        else if (in_string && *a == '\\') {
            a++, b++;
            if (*a != *b)
                return false;
        }
        a++, b++;
    }
    return *a == *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    json_value *tree = fuzz_json(data, size);
    if (!tree)
        return 0;
    walk(tree, 0);
    char *first = json_encode_compact(tree);
    FUZZ_CHECK(first != nullptr);
    for (const char *c = first; *c; c++)
        FUZZ_CHECK((unsigned char)*c >= 0x20 && (unsigned char)*c < 0x7F);
    json_value *again = json_parse_text(first, (int)strlen(first));
    FUZZ_CHECK(again != nullptr);
    char *second = json_encode_compact(again);
    FUZZ_CHECK(second != nullptr && same_values(first, second));
    free(second);
    json_free(again);
    free(first);
    json_free(tree);
    return 0;
}
