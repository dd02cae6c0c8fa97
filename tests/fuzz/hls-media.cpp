// A media playlist from any server, as the stream worker reads it on every refresh.
#include "fuzz.h"
#include "hls-stream-internal.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    hls_media_playlist pl;
    // A refused playlist must come back with no segments and a null array, which is why this path
    // returns without calling hls_media_playlist_free.
    if (!hls_parse_media_playlist("https://video.example.net/hls/live/chunklist.m3u8?x=1", text.c_str(), &pl)) {
        FUZZ_CHECK(pl.count == 0 && pl.segs == nullptr);
        return 0;
    }
    FUZZ_CHECK(pl.count >= 0);
    FUZZ_CHECK(std::isfinite(pl.target_duration) && pl.target_duration > 0);
    for (int i = 0; i < pl.count; i++) {
        FUZZ_CHECK(pl.segs[i].url && valid_http_url(pl.segs[i].url));
        FUZZ_CHECK(pl.segs[i].seq >= 0);
    }
    // pick_initial_segment is only asked about a non-empty playlist, and its index must fall
    // inside it.
    if (pl.count > 0) {
        int first = pick_initial_segment(&pl);
        FUZZ_CHECK(first >= 0 && first < pl.count);
    }
    hls_media_playlist_free(&pl);
    return 0;
}
