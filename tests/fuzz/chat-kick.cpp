// What Kick sends: one whole Pusher message off the WebSocket, and the realtime connection
// answer that names the Pusher server.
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
    if (size > INT_MAX)
        return 0;
    static const char subscription[] = "{\"event\":\"pusher:subscribe\",\"data\":{\"channel\":\"chatrooms.7.v2\"}}";
    const char *reply = "unset";
    int rc = kick_read_message(reinterpret_cast<const char *>(data), (int)size, subscription, &reply);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK(reply == nullptr || reply == subscription || strcmp(reply, "{\"event\":\"pusher:pong\",\"data\":{}}") == 0);

    json_value *answer = fuzz_json(data, size);
    char url[512];
    if (kick_pusher_url(answer, url, sizeof url)) {
        FUZZ_CHECK(strnlen(url, sizeof url) < sizeof url);
        FUZZ_CHECK(strncmp(url, "wss://ws-", 9) == 0);
        // Only the key's and the cluster's characters come from the answer.
        for (const char *c = url; *c; c++)
            FUZZ_CHECK(*c > 0x20 && *c < 0x7F && *c != '"' && *c != '\\');
    }
    json_free(answer);
    fuzz_check_chat_stream(fuzz_take_stdout());
    return 0;
}
