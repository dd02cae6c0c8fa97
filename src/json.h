// JSON reader, read-only value tree and compact ASCII writer.
//
// The reader is strict: exactly one well-formed JSON value per text, unique keys within
// each object, at most json_max_depth levels of nesting, finite numbers only. Any failure
// gives null and leaves nothing allocated. Every accessor accepts a null or wrongly typed
// value and answers 0 / null, so lookups can be chained without intermediate checks.
// There is no global state: any thread may parse, read, write and free its own trees.
#pragma once

enum json_type : unsigned {
    json_null = 0,
    json_bool = 1,
    json_int = 2,
    json_real = 3,
    json_string = 4,
    json_array = 5,
    json_object = 6,
};

// Complete only inside the codec; other modules hold pointers and use the accessors.
struct json_value;

constexpr int json_max_depth = 64;

// Parses exactly `size` bytes (no NUL terminator needed) as one JSON text. Returns a new
// tree to be released with json_free, or null on any error.
json_value *json_parse_text(const char *text, int size);

// Frees a whole tree; null is ignored.
void json_free(json_value *value);

// 1 when the value is non-null and of that type. An absent member is not a JSON null.
int json_is_null(const json_value *value);
int json_is_object(const json_value *value);
int json_is_string(const json_value *value);
int json_is_int(const json_value *value);

// The member whose key equals `key` byte for byte; null when absent or not an object.
const json_value *json_object_get(const json_value *value, const char *key);

// The decoded NUL-terminated text of a string value; null for anything else.
const char *json_string_get(const json_value *value);

// Store a boolean / an integer in *out and return 1; return 0 and leave *out alone when
// the value is of another type (reals are never converted to integers).
int json_bool_get(const json_value *value, int *out);
int json_int_get(const json_value *value, long long *out);

// Element count of an array (0 for anything else) and element `index` (null when out of
// range or not an array).
int json_array_length(const json_value *value);
const json_value *json_array_at(const json_value *value, int index);

// A new NUL-terminated compact ASCII text of the value (null encodes as "null"), to be
// released with free(); null when memory runs out or the text would pass 1 GiB.
char *json_encode_compact(const json_value *value);
