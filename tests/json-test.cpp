// JSON codec: what the strict reader accepts and rejects, the decoded values, the
// accessors on absent or mistyped values, and the compact writer's exact output.
// Every rejected text must leave nothing allocated: the sanitizer build reports leaks.
#include "json.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support.h"

namespace {

using namespace std::string_literals;

// Owns one parsed root for a scope: it parses on construction and frees on destruction, so each
// case releases its tree even when a check fails early. A null root is fine because
// json_free(nullptr) is tested below as allowed. Copying is deleted so no two trees free the same
// root.
struct tree {
    json_value *root;
    // The size is passed explicitly, so bytes after an embedded NUL are still handed to the
    // reader, which the NUL cases depend on.
    explicit tree(const std::string &text) : root(json_parse_text(text.data(), (int)text.size())) {}
    ~tree() { json_free(root); }
    tree(const tree &) = delete;
    tree &operator=(const tree &) = delete;
};

// Copies the writer's heap text into a std::string and releases it with free(). A null result
// becomes a visible marker string, so a comparison fails readably instead of building a string
// from null.
std::string encode(const json_value *value) {
    char *text = json_encode_compact(value);
    if (!text)
        return "<encode failed>";
    std::string result = text;
    free(text);
    return result;
}

// Parses and writes back; "<rejected>" when the reader fails.
std::string reencode(const std::string &text) {
    // The tree stays alive until encode has copied the text, and only then is the root freed.
    tree t(text);
    return t.root ? encode(t.root) : "<rejected>";
}

// For example, repeat("[", 3) gives "[[[", and times of 0 or less gives "".
std::string repeat(const std::string &part, int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += part;
    return out;
}

// nested_arrays(2, "1") gives "[[1]]": levels opening brackets, the inner text, then the matching
// closers.
std::string nested_arrays(int levels, const std::string &inner) {
    return repeat("[", levels) + inner + repeat("]", levels);
}

// Each case gives an input and the writer's compact output. The output also shows members kept in
// their written order ("z" before "a") and keys that differ only in case ("a", "A") staying
// separate.
TEST(JsonReader, AcceptsWellFormedTextsWithTheirStructureAndOrder) {
    const struct {
        std::string text, written;
    } cases[] = {
        {" 1 ", "1"},
        {"\t\r\n[ 1 , 2 ]\n", "[1,2]"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[[],{},[{}]]", "[[],{},[{}]]"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"[true,false,null]", "[true,false,null]"},
        {"{\"z\":1,\"a\":2,\"m\":{\"y\":[],\"b\":null}}", "{\"z\":1,\"a\":2,\"m\":{\"y\":[],\"b\":null}}"},
        {"{\"a\":1,\"A\":2}", "{\"a\":1,\"A\":2}"},
        {"{\"\":0}", "{\"\":0}"},
        {"\"\"", "\"\""},
        {"[1,[2,[3,[4]]],{\"k\":[5,6]}]", "[1,[2,[3,[4]]],{\"k\":[5,6]}]"},
        {nested_arrays(64, ""), nested_arrays(64, "")},
        {nested_arrays(63, "1"), nested_arrays(63, "1")},
        {std::string(40, ' ') + "[\n" + std::string(33, ' ') + "1\r\n\t]" + std::string(17, '\n'), "[1]"},
        {repeat("{\"a\":", 63) + "1" + repeat("}", 63), repeat("{\"a\":", 63) + "1" + repeat("}", 63)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reencode(c.text), c.written) << c.text;
}

TEST(JsonReader, RejectsMalformedTextsAndLeavesNothingAllocated) {
    const std::string rejected[] = {
        "", "   \r\n\t", "1 2", "[1,]", "[,1]", "{,}", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":}",
        "{a:1}", "{'a':1}", "{1:1}", "[", "]", "{", "}", "[1", "{\"a\":1", "{\"a\"", "[1,", "[[[]]",
        "[]]", "[1]x", "nul", "True", "nulll", "truex", "[true false]", "\f1", "1\f", "[\f1]",
        "\xC2\xA0" "1", "[1,\xC2\xA0" "2]", "\v[]",
        std::string(20, ' ') + "\f1", "[" + std::string(30, '\n') + "\f1]", "1" + std::string(31, ' ') + "\v",
        // strings
        "\"abc", "\"\\", "\"\\\"", "\"a\tb\"", "\"a\nb\"", "\"\x1f\"", "\"\\u0000\"", "\"\\ud800\"",
        "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "\"\\ud800\\\"", "\"\\ud800\\ud800\"",
        "\"\\x41\"", "\"\\'\"", "\"\\U0041\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\u\"", "\"\\a\"",
        "\"0123456789abcdef0123456789\x01\"", "\"0123456789abcdef\\q0123456789abcdef\"",
        // numbers
        "01", "-01", "-", "1.", ".5", "+1", "1e", "1e+", "1E-", "0x10", "NaN", "nan", "Infinity",
        "-Infinity", "inf", "1e400", "-1e400", "1.5e999999999999999999", "1" + std::string(400, '0'),
        "--1", "1..2", "1.2.3", "1e2e3", "0.e1", "[01]", "-.5",
        // structure limits
        nested_arrays(64, "1"), nested_arrays(65, ""), repeat("{\"a\":", 64) + "1" + repeat("}", 64),
        // NUL inside the given size, even after a complete value
        "1\0"s, "[1]\0"s, "\"a\0b\""s, "\0"s, " \0 1"s,
        // duplicate keys, anywhere in the tree and however they are spelled
        "{\"a\":1,\"a\":2}", "{\"a\":1,\"\\u0061\":2}", "{\"\xC3\xA9\":1,\"\\u00e9\":2}",
        "[1,{\"x\":[{\"b\":1,\"c\":2,\"b\":3}]}]", nested_arrays(40, "{\"k\":{},\"k\":[]}"),
    };
    for (const auto &text : rejected) {
        // Each rejected text still goes through the tree destructor, so a partial tree left
        // allocated on the failure path would show up as a leak.
        tree t(text);
        EXPECT_EQ(t.root, nullptr) << "accepted: " << text;
    }
    // A null buffer and a negative size are refused outright.
    EXPECT_EQ(json_parse_text(nullptr, 0), nullptr);
    EXPECT_EQ(json_parse_text("1", -1), nullptr);
}

// A rich document cut short at every byte, and damaged at every byte, must fail cleanly
// wherever the parser happens to be (inside a string, a key, a number, deep in containers).
TEST(JsonReader, FailsCleanlyAtEveryPositionOfADamagedDocument) {
    // The document mixes every value kind, every escape, a surrogate pair and a 40-member object,
    // so the cuts and damages below land inside each kind of token.
    std::string doc =
        "{\"items\":[{\"id\":\"abc\",\"n\":-12,\"r\":1.5e3,\"t\":true,\"f\":false,\"z\":null,"
        "\"s\":\"esc \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00 long enough for wide scans\"},"
        "[[],{},[1,[2,[3]]]]],\"big\":{";
    for (int i = 0; i < 40; i++)
        doc += (i ? ",\"" : "\"") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    doc += "},\"end\":\"\xC3\xA9\"}";
    // The whole document must parse, so any failure below comes from the cut or the damage alone.
    ASSERT_NE(tree(doc).root, nullptr);
    // The closing '}' is the last byte, so every proper prefix, the empty one included, is
    // incomplete and must fail.
    for (size_t cut = 0; cut < doc.size(); cut++)
        EXPECT_EQ(tree(doc.substr(0, cut)).root, nullptr) << cut;
    // Each damage byte can end or break whatever token it replaces: a raw control byte, a closer,
    // a separator, a quote or a backslash.
    for (char bad : {'\x01', '}', ']', ',', '"', '\\'}) {
        for (size_t at = 0; at < doc.size(); at++) {
            std::string damaged = doc;
            damaged[at] = bad;
            tree t(damaged); // a few damages still read as JSON; either way nothing may leak
        }
    }
}

TEST(JsonReader, ReadsOnlyTheGivenBytes) {
    const char text[] = "[1]]garbage";
    // Only "[1]" is copied, so the fourth byte is never seen.
    tree t(std::string(text, 3));
    EXPECT_EQ(encode(t.root), "[1]");
    // The raw array is passed with size 3, and the stray ']' right after it must be ignored. With
    // size 4 that ']' becomes an unmatched closer and the whole text fails.
    json_value *v = json_parse_text(text, 3);
    EXPECT_EQ(encode(v), "[1]");
    json_free(v);
    EXPECT_EQ(json_parse_text(text, 4), nullptr);
}

// String values decode every escape to UTF-8, surrogate pairs included, and raw bytes that are not
// valid UTF-8 (0x80, 0xFF, a lone 0xC3) are kept as they are. The later cases put escapes after
// runs of 100 and 31 plain bytes, and decode 200 six-byte escapes (1200 bytes) into 400 output
// bytes.
TEST(JsonReader, DecodesStrings) {
    const struct {
        std::string text, decoded;
    } cases[] = {
        {"\"abc\"", "abc"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u0041\\u007f\\u0080\\u07ff\\u0800\\uffff\"", "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
        {"\"\x7F\x80\xFF\xC3\"", "\x7F\x80\xFF\xC3"},
        {"\"" + std::string(100, 'x') + "\\n" + std::string(37, 'y') + "\"", std::string(100, 'x') + "\n" + std::string(37, 'y')},
        {"\"0123456789abcdef0123456789abcde\\u00e9\"", "0123456789abcdef0123456789abcde\xC3\xA9"},
        {"\"" + repeat("\\u00e9", 200) + "\"", repeat("\xC3\xA9", 200)},
    };
    for (const auto &c : cases) {
        tree t(c.text);
        ASSERT_TRUE(json_is_string(t.root)) << c.text;
        EXPECT_EQ(std::string(json_string_get(t.root)), c.decoded) << c.text;
    }
    // Keys are decoded the same way, and a key decoded from escapes survives nested strings.
    tree keys("{\"\\u00e9t\\u00e9\":{\"x\\n\":\"\\u0041 nested overwrite\"},\"b\":1}");
    EXPECT_EQ(std::string(json_string_get(json_object_get(json_object_get(keys.root, "\xC3\xA9t\xC3\xA9"), "x\n"))),
              "A nested overwrite");
}

// Integers that fit in 64 bits are json_int and one step beyond either end becomes json_real; "-0"
// is the integer 0 but "-0.0" is a real that keeps its sign. Underflow rounds to zero with the
// sign kept, as with "-1e-400", unlike overflow, which is rejected.
TEST(JsonReader, ReadsNumbersAsIntegersOrFiniteReals) {
    const struct {
        const char *text;
        json_type type;
        long long integer;
        double real;
    } cases[] = {
        {"0", json_int, 0, 0},
        {"-0", json_int, 0, 0},
        {"42", json_int, 42, 0},
        {"-17", json_int, -17, 0},
        {"999999999999999999", json_int, 999999999999999999LL, 0},
        {"1000000000000000000", json_int, 1000000000000000000LL, 0},
        {"9223372036854775807", json_int, INT64_MAX, 0},
        {"-9223372036854775808", json_int, INT64_MIN, 0},
        {"9223372036854775808", json_real, 0, 9223372036854775808.0},
        {"-9223372036854775809", json_real, 0, -9223372036854775809.0},
        {"18446744073709551616", json_real, 0, 18446744073709551616.0},
        {"1.0", json_real, 0, 1.0},
        {"1e2", json_real, 0, 100.0},
        {"1E+2", json_real, 0, 100.0},
        {"25e-1", json_real, 0, 2.5},
        {"-0.0", json_real, 0, -0.0},
        {"0.1", json_real, 0, 0.1},
        {"1.7976931348623157e308", json_real, 0, 1.7976931348623157e308},
        {"4.9e-324", json_real, 0, 4.9e-324},
        {"1e-400", json_real, 0, 0.0},
        {"-1e-400", json_real, 0, -0.0},
        {"1e-99999999999999999999", json_real, 0, 0.0},
        {"0e99999", json_real, 0, 0.0},
        {"123456789e-500", json_real, 0, 0.0},
    };
    for (const auto &c : cases) {
        tree t(c.text);
        ASSERT_NE(t.root, nullptr) << c.text;
        // The 12345 sentinel shows that json_int_get leaves its output alone when it returns
        // false.
        long long integer = 12345;
        EXPECT_EQ(json_int_get(t.root, &integer), c.type == json_int) << c.text;
        EXPECT_EQ(json_is_int(t.root), c.type == json_int) << c.text;
        if (c.type == json_int) {
            EXPECT_EQ(integer, c.integer) << c.text;
        } else {
            EXPECT_EQ(integer, 12345) << c.text;
            // Reals are checked through the writer: its text is read back with strtod, which here
            // runs in the C locale.
            double written = std::strtod(encode(t.root).c_str(), nullptr);
            EXPECT_EQ(written, c.real) << c.text;
            // -0.0 compares equal to 0.0, so the sign needs its own check.
            EXPECT_EQ(std::signbit(written), std::signbit(c.real)) << c.text;
        }
    }
    // Far below the smallest double but written with many leading zeros: still 0.
    tree tiny("0." + std::string(400, '0') + "1");
    EXPECT_EQ(encode(tiny.root), "0");
}

// A scalar inside counts as a level: 64 empty arrays pass, but 64 arrays around "1" or "{}" make
// 65 levels and fail. The 100000-level texts, closed or not, must fail like any text that is too
// deep.
TEST(JsonReader, LimitsNestingTo64Levels) {
    EXPECT_NE(tree(nested_arrays(64, "")).root, nullptr);
    EXPECT_NE(tree(nested_arrays(63, "1")).root, nullptr);
    EXPECT_NE(tree(nested_arrays(63, "{}")).root, nullptr);
    EXPECT_EQ(tree(nested_arrays(64, "1")).root, nullptr);
    EXPECT_EQ(tree(nested_arrays(64, "{}")).root, nullptr);
    EXPECT_EQ(tree(nested_arrays(100000, "")).root, nullptr);
    EXPECT_EQ(tree(repeat("[", 100000)).root, nullptr);
}

// Duplicate detection switches method for large objects; it must answer exactly like
// comparing every key with every earlier one, for any size.
TEST(JsonReader, RejectsDuplicateKeysInObjectsOfAnySize) {
    std::mt19937 random(7);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 400; round++) {
        // Distinct keys over a two-letter alphabet share long prefixes; half of the
        // objects then get one key repeated at a random place.
        size_t members = round < 100 ? (size_t)round : 1 + random() % 600;
        std::set<std::string> distinct;
        std::vector<std::string> keys;
        while (keys.size() < members) {
            std::string key;
            // Keys have 0 to 11 letters from {a, b}, the empty key included, which allows 4095
            // distinct keys, more than the 600 needed.
            for (size_t k = random() % 12; k > 0; k--)
                key += (char)('a' + random() % 2);
            if (distinct.insert(key).second)
                keys.push_back(key);
        }
        // A duplicate needs at least two members.
        bool duplicate = members >= 2 && random() % 2;
        if (duplicate) {
            size_t from = random() % members, to = random() % members;
            // When to equals from, the next slot is overwritten instead. For example, with 5
            // members and from = to = 4, slot 0 takes the key of slot 4, leaving exactly one key
            // spelled twice.
            keys[to == from ? (to + 1) % members : to] = keys[from];
        }
        std::string text = "{";
        for (size_t i = 0; i < members; i++)
            text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
        text += "}";
        tree t(text);
        EXPECT_EQ(t.root == nullptr, duplicate) << text;
        (t.root ? accepted : rejected)++;
        if (t.root) {
            EXPECT_EQ(reencode(text), text);
            for (const auto &key : keys)
                EXPECT_NE(json_object_get(t.root, key.c_str()), nullptr);
        }
    }
    // With the fixed seed both outcomes occur often, so both the accept and the reject paths are
    // exercised.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(rejected, 50);

    // Large objects with the only duplicate at the very start, the very end, or spelled
    // with an escape; and one large object with none.
    auto big = [](const std::string &first, const std::string &last) {
        std::string text = "{\"" + first + "\":0";
        for (int i = 0; i < 5000; i++)
            text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
        return text + ",\"" + last + "\":1}";
    };
    EXPECT_EQ(tree(big("key0", "unique")).root, nullptr);
    EXPECT_EQ(tree(big("first", "key4999")).root, nullptr);
    EXPECT_EQ(tree(big("first", "first")).root, nullptr);
    EXPECT_EQ(tree(big("first", "\\u0066irst")).root, nullptr);
    EXPECT_EQ(tree("[" + big("a", "b") + "," + big("c", "c") + "]").root, nullptr);
    long long value = -1;
    // Keys written with escapes are compared by their decoded bytes in large objects too.
    std::string escaped = "{";
    for (int i = 0; i < 40; i++)
        escaped += (i ? ",\"\\u00e9" : "\"\\u00e9") + std::to_string(i) + "\":" + std::to_string(i);
    tree escaped_keys(escaped + "}");
    EXPECT_TRUE(json_int_get(json_object_get(escaped_keys.root, "\xC3\xA9" "39"), &value));
    EXPECT_EQ(value, 39);
    // The appended raw-UTF-8 "é7" decodes to the same bytes as the escaped one, so the object is
    // rejected.
    EXPECT_EQ(tree(escaped + ",\"\xC3\xA9" "7\":0}").root, nullptr);
    tree fine(big("first", "last"));
    ASSERT_TRUE(json_is_object(fine.root));
    EXPECT_TRUE(json_int_get(json_object_get(fine.root, "key2500"), &value));
    EXPECT_EQ(value, 2500);
    EXPECT_TRUE(json_int_get(json_object_get(fine.root, "last"), &value));
    EXPECT_EQ(value, 1);
}

// The writer turns each byte that is not well-formed UTF-8 into U+FFFD, so keys holding such
// bytes are refused: otherwise "\xFF" and "\xFE" would come back as one key written twice.
// Broken bytes in string values stay readable.
TEST(JsonReader, AcceptsOnlyWhatTheWriterWritesBackReadably) {
    // Keys must be well-formed UTF-8: stray bytes, a truncated sequence, overlong forms,
    // surrogates, code points past U+10FFFF, or a broken byte after an escape all fail, at any
    // depth.
    const std::string rejected[] = {
        "{\"\xFF\":1,\"\xFE\":2}", "{\"\xFF\":1}", "{\"a\xC3\":1}", "{\"\xC3(\":1}", "{\"\xC0\xAF\":1}",
        "{\"\xED\xA0\x80\":1}", "{\"\xF4\x90\x80\x80\":1}", "{\"\\u00e9\xA9\":1}",
        "[{\"ok\":{\"\x80\":[]}}]",
    };
    for (const auto &text : rejected)
        EXPECT_EQ(tree(text).root, nullptr) << "accepted: " << text;
    // The valid key comes back as escapes, and the two broken value bytes become two U+FFFD
    // escapes.
    EXPECT_EQ(reencode("{\"\xC3\xA9\xF0\x9F\x98\x80\":\"\xFF\xFE\"}"), "{\"\\u00e9\\ud83d\\ude00\":\"\\ufffd\\ufffd\"}");

    // Random documents over bytes that make and break UTF-8: whatever is accepted is written
    // as text that reads back and is written the same again.
    std::mt19937 random(11);
    // Pieces of "é", the euro sign and a 4-byte sequence, plus 0xFF and ASCII, so random strings
    // are sometimes whole UTF-8 and sometimes broken.
    const char bytes[] = {'a', '\xC3', '\xA9', '\xFF', '\xE2', '\x82', '\xAC', '\xF0', '\x9F', '\x80'};
    auto piece = [&] {
        std::string text;
        for (size_t n = random() % 4; n > 0; n--)
            text += bytes[random() % sizeof bytes];
        return text;
    };
    int accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::string text = "{";
        for (size_t members = 1 + random() % 3, i = 0; i < members; i++)
            text += (i ? ",\"" : "\"") + piece() + "\":[\"" + piece() + "\"]";
        text += "}";
        tree t(text);
        if (!t.root)
            continue;
        accepted++;
        std::string written = encode(t.root);
        // The written text must be a fixed point: read back and written again, it gives the same
        // bytes.
        EXPECT_EQ(reencode(written), written) << text;
    }
    EXPECT_GT(accepted, 300);
}

TEST(JsonReader, NumbersIgnoreTheProcessLocale) {
    test_support::temp_dir dir;
    // A locale source whose decimal point is ',' and whose thousands separator is '.'.
    test_support::write_file(dir.path + "/comma.src",
                             "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n");
    // The ASCII character map compiles in a blink; the UTF-8 one takes seconds, and a
    // loaded machine would turn this test into a silent skip.
    test_support::run_process({"/usr/bin/localedef", "-c", "-i", dir.path + "/comma.src", "-f", "ANSI_X3.4-1968",
                               dir.path + "/comma"},
                              {}, 120000);
    // LOCPATH lets setlocale find the locale compiled into the temporary directory.
    setenv("LOCPATH", dir.path.c_str(), 1);
    if (!setlocale(LC_NUMERIC, "comma")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "cannot make a locale with a decimal comma";
    }
    // With the comma locale active, strtod stops at the '.', so this assertion proves the locale
    // really took effect.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0); // the C library now reads "1,5"
    // The text "1,5" in the array is two elements, 1 and 5, not one decimal number.
    tree t("[1.5,2.5e1,-0.25,1,5]");
    std::string written = encode(t.root);
    // The locale is restored before the expectation, so a failure cannot leave later tests running
    // under a comma decimal point.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(written, "[1.5,25,-0.25,1,5]");
}

TEST(JsonAccessors, AnswerSafelyForAbsentAndMistypedValues) {
    tree t("{\"s\":\"text\",\"i\":7,\"r\":5.0,\"b\":true,\"n\":null,\"a\":[10,\"x\"],\"o\":{}}");
    ASSERT_NE(t.root, nullptr);
    const json_value *s = json_object_get(t.root, "s"), *i = json_object_get(t.root, "i"),
                     *r = json_object_get(t.root, "r"), *b = json_object_get(t.root, "b"),
                     *n = json_object_get(t.root, "n"), *a = json_object_get(t.root, "a"),
                     *o = json_object_get(t.root, "o"), *absent = json_object_get(t.root, "missing");
    EXPECT_EQ(absent, nullptr);

    // One row per value kind, plus a null row and the root. r holds 5.0, a real, so it is not an
    // int.
    const struct {
        const json_value *value;
        int is_null, is_object, is_string, is_int, array_length;
        bool has_bool;
    } cases[] = {
        {nullptr, 0, 0, 0, 0, 0, false}, {s, 0, 0, 1, 0, 0, false}, {i, 0, 0, 0, 1, 0, false},
        {r, 0, 0, 0, 0, 0, false},       {b, 0, 0, 0, 0, 0, true},  {n, 1, 0, 0, 0, 0, false},
        {a, 0, 0, 0, 0, 2, false},       {o, 0, 1, 0, 0, 0, false}, {t.root, 0, 1, 0, 0, 0, false},
    };
    for (size_t k = 0; k < std::size(cases); k++) {
        const auto &c = cases[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(json_is_null(c.value), c.is_null);
        EXPECT_EQ(json_is_object(c.value), c.is_object);
        EXPECT_EQ(json_is_string(c.value), c.is_string);
        EXPECT_EQ(json_is_int(c.value), c.is_int);
        EXPECT_EQ(json_array_length(c.value), c.array_length);
        EXPECT_EQ(json_string_get(c.value) != nullptr, c.is_string == 1);
        // The -5 sentinels show that the getters write their output only when they return 1; only
        // b yields a bool (1) and only i an int (7).
        int flag = -5;
        EXPECT_EQ(json_bool_get(c.value, &flag), c.has_bool ? 1 : 0);
        EXPECT_EQ(flag, c.has_bool ? 1 : -5);
        long long number = -5;
        EXPECT_EQ(json_int_get(c.value, &number), c.is_int);
        EXPECT_EQ(number, c.is_int ? 7 : -5);
        // Object and array lookups on anything else, null included, return null.
        if (!c.is_object) {
            EXPECT_EQ(json_object_get(c.value, "s"), nullptr);
        }
        if (!c.array_length) {
            EXPECT_EQ(json_array_at(c.value, 0), nullptr);
        }
    }
    EXPECT_STREQ(json_string_get(s), "text");
    // Lookups with a null key, an empty key in an empty object, or a different case all return
    // null.
    EXPECT_EQ(json_object_get(t.root, nullptr), nullptr);
    EXPECT_EQ(json_object_get(o, ""), nullptr);
    EXPECT_EQ(json_object_get(t.root, "S"), nullptr);
    EXPECT_EQ(json_array_at(a, -1), nullptr);
    EXPECT_EQ(json_array_at(a, 2), nullptr);
    EXPECT_STREQ(json_string_get(json_array_at(a, 1)), "x");
    EXPECT_EQ(json_string_get(json_array_at(a, 0)), nullptr); // numbers are not text
    // Lookups through a missing member pass the null on, so chained calls need no checks in
    // between.
    EXPECT_EQ(json_string_get(json_object_get(json_object_get(json_object_get(t.root, "o"), "x"), "y")), nullptr);
    // json_free must accept null without effect.
    json_free(nullptr);
}

TEST(JsonWriter, WritesCompactAsciiText) {
    const struct {
        std::string text, written;
    } cases[] = {
        {"\"a/\\\"\\\\\\t\\u0001\"", "\"a/\\\"\\\\\\t\\u0001\""},
        {"\"\\b\\f\\n\\r\\u001f\\u007f \x7F\"", "\"\\b\\f\\n\\r\\u001f\\u007f \\u007f\""},
        {"\"\xC3\xA9\"", "\"\\u00e9\""},
        {"\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
        {"\"\xE2\x82\xAC\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\"\\u20ac\\uffff\\udbff\\udfff\""},
        {"\"\xFF\"", "\"\\ufffd\""},
        {"\"x\xC3\"", "\"x\\ufffd\""},
        {"\"\xED\xA0\x80\"", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\"\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF\"", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\"\xF4\x90\x80\x80\xF5\"", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\"\xC3(\"", "\"\\ufffd(\""},
        {"0.1", "0.10000000000000001"},
        {"2.0", "2"},
        {"-2.5e-3", "-0.0025000000000000001"},
        {"1e300", "1.0000000000000001e+300"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"{\"k\\u00e9\\n\":[1,true,null,{}],\"b\":\"\"}", "{\"k\\u00e9\\n\":[1,true,null,{}],\"b\":\"\"}"},
        {" { \"z\" : 1 , \"a\" : [ ] } ", "{\"z\":1,\"a\":[]}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reencode(c.text), c.written) << c.text;
        // Each output must also be a fixed point: reading it and writing it again gives the same
        // text.
        EXPECT_EQ(reencode(c.written), c.written) << c.text; // the output reads back the same
    }
    // Encoding a null value writes the literal null.
    EXPECT_EQ(encode(nullptr), "null");
}

} // namespace
