// YouTube's player answer (the HLS address or the reason there is none) and its URL-resolve
// answer (a video id), read from any JSON the service could send.
#include "fuzz.h"
#include "json.h"
#include "youtube.h"

#include <climits>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    json_value *answer = fuzz_json(data, size);
    if (!answer)
        return 0;
    const char *hls = nullptr;
    int not_found = 0;
    char err[256];
    memset(err, 'x', sizeof err);
    if (yt_extract_player_hls(answer, &hls, &not_found, err, (int)sizeof err)) {
        FUZZ_CHECK(hls != nullptr);
        (void)strlen(hls);
    } else {
        size_t length = strnlen(err, sizeof err);
        FUZZ_CHECK(length < sizeof err);
        // The message may carry YouTube's own words; it is printed on a terminal.
        for (size_t i = 0; i < length; i++)
            FUZZ_CHECK((unsigned char)err[i] >= 0x20 && (unsigned char)err[i] != 0x7F);
    }
    char small[8];
    if (!yt_extract_player_hls(answer, &hls, nullptr, small, (int)sizeof small))
        FUZZ_CHECK(strnlen(small, sizeof small) < sizeof small);

    char vid[12] = "unchanged";
    if (yt_extract_video_id(answer, vid))
        FUZZ_CHECK(yt_is_video_id(vid, (int)strnlen(vid, sizeof vid)));
    else
        FUZZ_CHECK(strcmp(vid, "unchanged") == 0);
    json_free(answer);
    return 0;
}
