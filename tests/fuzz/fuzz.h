// What the fuzz targets share: the check that turns a broken promise into a crash that
// libFuzzer keeps, and a reader that splits one input into the pieces a target needs.
#pragma once

#include "emote-spans.h"
#include "json.h"

#include <sys/mman.h>
#include <unistd.h>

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

// For targets that print chat: standard output goes into a memory file, so that what a
// message became on the chat stream can be checked.
inline void fuzz_capture_stdout()
{
    int fd = memfd_create("chat-stream", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO);
    close(fd);
}

// Everything printed since the last call; the memory file starts empty again.
inline std::string fuzz_take_stdout()
{
    fflush(stdout);
    std::string out;
    char chunk[65536];
    ssize_t n;
    for (off_t at = 0; (n = pread(STDOUT_FILENO, chunk, sizeof chunk, at)) > 0; at += n)
        out.append(chunk, (size_t)n);
    FUZZ_CHECK(n == 0 && ftruncate(STDOUT_FILENO, 0) == 0 && fseek(stdout, 0, SEEK_SET) == 0);
    return out;
}

// The chat stream's promise to the chat pane: UTF-8 lines that end in CR LF and hold no
// other control character and no emote placeholder code point (the targets give the
// printer no image folder, so no emote becomes a placeholder).
inline void fuzz_check_chat_stream(const std::string &stream)
{
    const char *text = stream.data();
    int size = (int)stream.size();
    FUZZ_CHECK(size == 0 || (size >= 2 && text[size - 2] == '\r' && text[size - 1] == '\n'));
    for (int i = 0; i < size;) {
        uint32_t code = 0;
        int n = emote_utf8(text + i, size - i, &code);
        FUZZ_CHECK(n > 0);
        if (code == '\r')
            FUZZ_CHECK(i + 1 < size && text[i + 1] == '\n');
        else if (code == '\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
        else
            FUZZ_CHECK(emote_char_width(code) >= 0 && !(code >= 0xE000 && code <= 0xE07F));
        i += n;
    }
}
