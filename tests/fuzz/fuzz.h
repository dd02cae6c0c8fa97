// What the fuzz targets share: the check that turns a broken promise into a crash that
// libFuzzer keeps, and a reader that splits one input into the pieces a target needs.
#pragma once

#include "json.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
            abort();                                                                           \
        }                                                                                      \
    } while (0)

// Takes the input apart front to back; once it is used up every read answers 0 or "".
struct fuzz_input {
    const uint8_t *data;
    size_t size;

    unsigned byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }

    // The bytes up to the next `stop` byte (which is dropped), or the rest.
    std::string until(uint8_t stop)
    {
        size_t n = 0;
        while (n < size && data[n] != stop)
            n++;
        std::string piece(reinterpret_cast<const char *>(data), n);
        size_t used = n < size ? n + 1 : n;
        data += used;
        size -= used;
        return piece;
    }

    std::string rest()
    {
        std::string piece(reinterpret_cast<const char *>(data), size);
        data += size;
        size = 0;
        return piece;
    }
};

// The input as one JSON text, the way a service's answer is read; null when it is none.
inline json_value *fuzz_json(const uint8_t *data, size_t size)
{
    return size > INT_MAX ? nullptr : json_parse_text(reinterpret_cast<const char *>(data), (int)size);
}

// For targets that print chat: the lines go to standard output, and nobody reads them here.
inline void fuzz_drop_stdout()
{
    FUZZ_CHECK(freopen("/dev/null", "w", stdout) != nullptr);
}
