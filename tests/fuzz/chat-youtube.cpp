// One YouTube live chat answer, read as the polling loop reads it: chat items printed, then
// the continuation token that goes into the next request body unescaped.
#include "chat-worker-internal.h"
#include "fuzz.h"
#include "json.h"

#include <climits>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_capture_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    json_value *answer = fuzz_json(data, size);
    if (!answer)
        return 0;
    static char token[yt_token_size];
    strcpy(token, "previous");
    int delay = -1;
    if (youtube_chat_answer(answer, token, &delay)) {
        size_t length = strnlen(token, sizeof token);
        FUZZ_CHECK(length >= 1 && length < sizeof token);
        for (size_t i = 0; i < length; i++)
            FUZZ_CHECK(token[i] > 0x20 && token[i] < 0x7F && token[i] != '"' && token[i] != '\\');
        FUZZ_CHECK(delay >= 1500 && delay <= 10000);
    }
    json_free(answer);
    fuzz_check_chat_stream(fuzz_take_stdout());
    return 0;
}
