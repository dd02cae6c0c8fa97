// What Twitch's IRC server sends, as the chat worker takes it off the WebSocket: lines
// collected in the worker's line buffer, printed as chat or answered.
#include "chat-worker-internal.h"
#include "fuzz.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_capture_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char buffer[16384];
    static char reply[twitch_reply_size];
    fuzz_input in{data, size};
    // The first byte sets how much each read off the socket brings.
    size_t piece = 1 + in.byte() % 64 * 61;
    int used = 0;
    while (in.size > 0) {
        size_t n = std::min({piece, in.size, sizeof buffer - (size_t)used});
        memcpy(buffer + used, in.data, n);
        in.data += n;
        in.size -= n;
        used += (int)n;
        int rc;
        while ((rc = twitch_next_line(buffer, used, "somechannel", reply)) > 0) {
            size_t length = strnlen(reply, sizeof reply);
            FUZZ_CHECK(length < sizeof reply);
            FUZZ_CHECK(length == 0 || (length >= 2 && memcmp(reply + length - 2, "\r\n", 2) == 0));
            FUZZ_CHECK(used >= 0 && used <= (int)sizeof buffer);
        }
        if (rc < 0 || used == (int)sizeof buffer)
            break;
    }
    fuzz_check_chat_stream(fuzz_take_stdout());
    return 0;
}
