// A master playlist from any server, and the quality that picks one of its variants. The
// first line of the input is the quality; the rest is the playlist.
#include "fuzz.h"
#include "hls-stream-internal.h"

#include <cstring>

// The first input line is the quality and the rest is the playlist; the structured parser and
// hls_pick_best_variant read the same text, and the checks below hold them to the same answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in{data, size};
    std::string quality = in.until('\n');
    std::string playlist = in.rest();
    // The base address has a query string and an escaped space, so relative variant URIs are
    // resolved against a base that is more than a plain path.
    const char *master_url = "https://video.example.net/hls/channel/index.m3u8?token=a%20b";
    hls_variant_list list;
    int parsed = hls_parse_master_variants(master_url, playlist.c_str(), &list);
    char *best = hls_pick_best_variant(master_url, playlist.c_str());
    // A refused playlist must leave both readers empty-handed: no variants in the list and no best
    // URL.
    if (!parsed) {
        FUZZ_CHECK(list.count == 0 && best == nullptr);
        return 0;
    }
    FUZZ_CHECK(list.count >= 1 && list.count <= hls_variant_limit);
    for (int i = 0; i < list.count; i++) {
        const hls_variant &v = list.items[i];
        FUZZ_CHECK(strnlen(v.label, sizeof v.label) < sizeof v.label && v.label[0]);
        FUZZ_CHECK(strnlen(v.url, sizeof v.url) < sizeof v.url);
        FUZZ_CHECK(valid_http_url(v.url));
        FUZZ_CHECK(v.bandwidth >= 0 && v.bandwidth <= 999999999);
        FUZZ_CHECK(v.height >= 0 && v.height <= 9999);
        FUZZ_CHECK(v.fps >= 0 && v.fps <= 240);
        FUZZ_CHECK(v.audio_only == 0 || v.audio_only == 1);
        // Labels must be unique; otherwise selecting a variant by its own label could not always
        // land on index i.
        for (int j = 0; j < i; j++)
            FUZZ_CHECK(strcmp(v.label, list.items[j].label) != 0);
        // A variant's own label chooses that variant.
        FUZZ_CHECK(hls_select_variant(&list, v.label) == i);
    }
    // The picker's answer must match what "best" selects: null when that variant is audio-only,
    // otherwise that variant's own URL.
    int best_index = hls_select_variant(&list, "best");
    FUZZ_CHECK(best_index >= 0 && best_index < list.count);
    FUZZ_CHECK(list.items[best_index].audio_only ? best == nullptr
                                                 : best && strcmp(best, list.items[best_index].url) == 0);
    free(best);
    // The validator's result is ignored because any typed quality, valid or not, must still select
    // an index inside the list.
    hls_valid_quality(quality.c_str());
    int chosen = hls_select_variant(&list, quality.c_str());
    FUZZ_CHECK(chosen >= 0 && chosen < list.count);
    return 0;
}
