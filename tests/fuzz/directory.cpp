// The popular-directory and channel-search answers of the three platforms. Every reader gets
// every input; what they keep must be a channel the viewer can store and open.
#include "fuzz.h"
#include "hls-stream-internal.h"
#include "platform.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const hls_parse_fn readers[] = {hls_parse_twitch_top, hls_parse_twitch_suggest, hls_parse_kick_top,
                                           hls_parse_kick_search, hls_parse_youtube_top, hls_parse_youtube_search};
    std::string text(reinterpret_cast<const char *>(data), size);
    for (hls_parse_fn read : readers) {
        hls_suggestion out[hls_search_limit + 1];
        memset(out, 0, sizeof out);
        int count = read(text.c_str(), out, hls_search_limit);
        FUZZ_CHECK(count >= 0 && count <= hls_search_limit);
        FUZZ_CHECK(out[hls_search_limit].platform[0] == 0);
        for (int i = 0; i < count; i++) {
            FUZZ_CHECK(platform_find(out[i].platform) != nullptr);
            FUZZ_CHECK(platform_valid_channel(out[i].platform, out[i].channel));
            FUZZ_CHECK(out[i].viewers >= 0);
            FUZZ_CHECK(out[i].live == 0 || out[i].live == 1);
        }
    }
    return 0;
}
