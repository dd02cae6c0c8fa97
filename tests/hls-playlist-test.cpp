// Master and media playlist parsing, URL checks and the choice of the first segment.
#include "hls-stream-internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *base = "https://origin.test/live/abc/master.m3u8";

// Joins the labels in list order with single spaces, e.g. 1080p60 then audio gives "1080p60
// audio", so one string comparison checks both the sort order and that duplicate labels were
// dropped.
std::string labels(const hls_variant_list &list)
{
    std::string out;
    for (int i = 0; i < list.count; i++)
        out += (i ? " " : "") + std::string(list.items[i].label);
    return out;
}

TEST(HlsMaster, StreamLineAttributes)
{
    // Each case is one EXT-X-STREAM-INF attribute list and the single variant it should yield; a
    // field the parser rejects or cannot read is expected as 0.
    struct {
        const char *inf;
        const char *label;
        // The cases fix the label rules: height plus "p", with the rounded rate appended for 45
        // and 60 fps but not for 30 or 44 (59.94 rounds to 60, 44.9 to 45, 44.4 to 44); bandwidth
        // alone gives kilobits (160000 gives 160k, 999 gives video); audio_only in NAME or VIDEO
        // gives "audio" even with a resolution.
        int bandwidth, height, fps, audio_only;
    } cases[] = {
        {"BANDWIDTH=6000000,RESOLUTION=1920x1080,FRAME-RATE=60.000", "1080p60", 6000000, 1080, 60, 0},
        {"BANDWIDTH=6000000,RESOLUTION=1920x1080,FRAME-RATE=30.000", "1080p", 6000000, 1080, 30, 0},
        {"BANDWIDTH=3000000,RESOLUTION=1280x720,FRAME-RATE=59.94", "720p60", 3000000, 720, 60, 0},
        {"BANDWIDTH=3000000,RESOLUTION=1280X720,FRAME-RATE=44.9", "720p45", 3000000, 720, 45, 0},
        {"BANDWIDTH=3000000,RESOLUTION=1280x720,FRAME-RATE=44.4", "720p", 3000000, 720, 44, 0},
        {"BANDWIDTH=160000", "160k", 160000, 0, 0, 0},
        {"BANDWIDTH=2500000", "2500k", 2500000, 0, 0, 0},
        {"BANDWIDTH=999", "video", 999, 0, 0, 0},
        {"PROGRAM-ID=1", "video", 0, 0, 0, 0},
        {"BANDWIDTH=1000000000,RESOLUTION=1280x720", "720p", 0, 720, 0, 0},
        {"BANDWIDTH=-5,RESOLUTION=1280x10000", "video", 0, 0, 0, 0},
        {"BANDWIDTH=99999999999999999999999,RESOLUTION=x720", "720p", 0, 720, 0, 0},
        {"RESOLUTION=1280*720,FRAME-RATE=240", "video", 0, 0, 0, 0},
        {"BANDWIDTH=160000,NAME=\"audio_only\",RESOLUTION=1280x720", "audio", 160000, 720, 0, 1},
        {"BANDWIDTH=160000,VIDEO=\"audio_only\"", "audio", 160000, 0, 0, 1},
        // Attribute names inside another value, or AVERAGE-BANDWIDTH, are not taken.
        {"AVERAGE-BANDWIDTH=5000000,NAME=\"xBANDWIDTH=7\",RESOLUTION=640x360", "360p", 0, 360, 0, 0},
        {"AVERAGE-BANDWIDTH=5000000,BANDWIDTH=4000000", "4000k", 4000000, 0, 0, 0},
        {"BANDWIDTH=", "video", 0, 0, 0, 0},
        {"BANDWIDTH= 1500000", "1500k", 1500000, 0, 0, 0},
    };
    // Each attribute list is wrapped in a header and one URI line, so any difference between cases
    // comes from the attributes alone.
    for (const auto &c : cases) {
        std::string text = std::string("#EXTM3U\n#EXT-X-STREAM-INF:") + c.inf + "\nv.m3u8\n";
        hls_variant_list list;
        // ASSERT rather than EXPECT: if the parse fails, the loop stops before items[0] of an
        // empty list is read.
        ASSERT_EQ(hls_parse_master_variants(base, text.c_str(), &list), 1) << c.inf;
        ASSERT_EQ(list.count, 1);
        const hls_variant &v = list.items[0];
        EXPECT_STREQ(v.label, c.label) << c.inf;
        EXPECT_EQ(v.bandwidth, c.bandwidth) << c.inf;
        EXPECT_EQ(v.height, c.height) << c.inf;
        EXPECT_EQ(v.fps, c.fps) << c.inf;
        EXPECT_EQ(v.audio_only, c.audio_only) << c.inf;
        // The URI is the same in every case, so its resolution must not depend on the attributes.
        EXPECT_STREQ(v.url, "https://origin.test/live/abc/v.m3u8");
    }
}

TEST(HlsMaster, ListsSortedBestFirstWithDistinctLabels)
{
    // A named master, the expected labels after sorting and deduplication, and the URL of the
    // variant placed first.
    struct {
        const char *name;
        std::string text;
        const char *labels;
        const char *first_url;
    } cases[] = {
        {"sorted whatever the order",
         "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=160000,NAME=audio_only\r\na.m3u8\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,FRAME-RATE=60\r\nc.m3u8\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,FRAME-RATE=30\r\nd.m3u8\r\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080,FRAME-RATE=60\r\ne.m3u8\r\n",
         "1080p60 1080p 720p60 audio", "https://origin.test/live/abc/e.m3u8"},
        {"equal labels keep the higher bandwidth",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n/one.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=4500000,RESOLUTION=1280x720\n/two.m3u8\n",
         "720p", "https://origin.test/two.m3u8"},
        {"equal labels and bandwidths keep the first",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n/one.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n/two.m3u8\n",
         "720p", "https://origin.test/one.m3u8"},
        {"equal keys keep playlist order",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900\nhttps://cdn.test/x.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=900,RESOLUTION=640x360\nhttps://cdn.test/y.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=900,RESOLUTION=640x360,NAME=q\nhttps://cdn.test/z.m3u8\n",
         "360p video", "https://cdn.test/y.m3u8"},
        {"other tags between a stream line and its URI",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n#EXT-X-FOO\n\nv.m3u8\n",
         "720p", "https://origin.test/live/abc/v.m3u8"},
        {"a second stream line replaces the first",
         "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nv.m3u8\n",
         "360p", "https://origin.test/live/abc/v.m3u8"},
        {"audio media without URI is ignored",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\"\n"
         "#EXT-X-STREAM-INF:RESOLUTION=1280x720\nv.m3u8",
         "720p", "https://origin.test/live/abc/v.m3u8"},
        {"a URI without a stream line is ignored", "#EXTM3U\nstray.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=640x360\nv.m3u8\n",
         "360p", "https://origin.test/live/abc/v.m3u8"},
    };
    // In "equal keys keep playlist order", x has no resolution and gets "video", and z repeats y's
    // label and bandwidth and is dropped. So 360p sorts ahead of video and y comes first.
    for (const auto &c : cases) {
        hls_variant_list list;
        ASSERT_EQ(hls_parse_master_variants(base, c.text.c_str(), &list), 1) << c.name;
        EXPECT_EQ(labels(list), c.labels) << c.name;
        // Checking only the first URL shows which duplicate survived, because the survivor takes
        // the top place.
        EXPECT_STREQ(list.items[0].url, c.first_url) << c.name;
    }
}

// Fourteen distinct heights, 101p to 114p, in ascending playlist order. The expected 112p first
// and 101p last show that the first twelve in playlist order are kept and 113p and 114p are
// dropped before sorting. Keeping the best twelve would have started at 114p.
TEST(HlsMaster, KeepsTheFirstTwelveLabels)
{
    std::string text = "#EXTM3U\n";
    // For i = 1 this appends RESOLUTION=10x101 with URI v1.m3u8, which is labelled 101p.
    for (int i = 1; i <= 14; i++)
        text += "#EXT-X-STREAM-INF:RESOLUTION=10x" + std::to_string(100 + i) + "\nv" + std::to_string(i) + ".m3u8\n";
    hls_variant_list list;
    ASSERT_EQ(hls_parse_master_variants(base, text.c_str(), &list), 1);
    EXPECT_EQ(list.count, 12);
    EXPECT_STREQ(list.items[0].label, "112p");
    EXPECT_STREQ(list.items[11].label, "101p");
}

// Each master here must fail as a whole, returning 0 with an empty list, even when only one of its
// lines is unusable.
TEST(HlsMaster, MastersTheEngineCannotUse)
{
    // 2040 characters plus the scheme, host and suffix, longer than a variant's URL may be, so the
    // parse fails instead of truncating.
    std::string long_uri = "https://cdn.test/" + std::string(2040, 'a') + ".m3u8";
    struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"separate audio rendition",
         "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720\nv.m3u8\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n"},
        {"a media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n"},
        {"empty", ""},
        {"unresolvable URI", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720\nftp://cdn.test/v.m3u8\n"},
        {"URI with user information", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720\nhttps://u:p@cdn.test/v.m3u8\n"},
        {"URI too long for a variant", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1280x720\n" + long_uri + "\n"},
    };
    for (const auto &c : cases) {
        hls_variant_list list;
        // Preset to a nonzero count so the check below shows that a failed parse clears the list
        // instead of leaving the old count.
        list.count = 5;
        EXPECT_EQ(hls_parse_master_variants(base, c.text.c_str(), &list), 0) << c.name;
        EXPECT_EQ(list.count, 0) << c.name;
    }
    hls_variant_list list;
    // A null base or null text is refused outright with 0.
    EXPECT_EQ(hls_parse_master_variants(nullptr, "#EXTM3U\n", &list), 0);
    EXPECT_EQ(hls_parse_master_variants(base, nullptr, &list), 0);
}

TEST(HlsMaster, PickBestVariant)
{
    // Of two video variants the higher resolution is returned as a heap string, released with free
    // below.
    char *url = hls_pick_best_variant(base,
                                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360\nlow.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1280x720\nhigh.m3u8\n");
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "https://origin.test/live/abc/high.m3u8");
    free(url);
    // A master whose only variant is audio-only yields no URL, so an audio variant is never picked
    // for playback.
    EXPECT_EQ(hls_pick_best_variant(base, "#EXTM3U\n#EXT-X-STREAM-INF:NAME=audio_only\na.m3u8\n"), nullptr);
    EXPECT_EQ(hls_pick_best_variant(base, "#EXTM3U\n"), nullptr);
}

// Expected outcome of one media parse: return value, segment count, sequence number of the first
// segment, target duration, end-of-list flag and unsupported flag.
struct media_case {
    const char *name;
    std::string text;
    int result;
    int count;
    int64_t first_seq;
    double target;
    int endlist;
    int unsupported;
};

TEST(HlsMedia, Playlists)
{
    // head sets a two-second target; three holds three segments, the last with a title after its
    // comma, which does not break the duration.
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const std::string three = "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nb.ts\n#EXTINF:1.5,title\nc.ts\n";
    // From the cases: a successful parse without a usable TARGETDURATION keeps 2.0, and a failed
    // one leaves 0.0. A media sequence is kept only from 0 up to 9000000000000000000. An
    // unsupported tag leaves no segments, except that segments before a late AES key stay (3).
    media_case cases[] = {
        {"plain", head + three, 1, 3, 0, 2.0, 0, 0},
        {"media sequence", head + "#EXT-X-MEDIA-SEQUENCE:100\n" + three, 1, 3, 100, 2.0, 0, 0},
        {"negative media sequence", head + "#EXT-X-MEDIA-SEQUENCE:-5\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"overflowing media sequence", head + "#EXT-X-MEDIA-SEQUENCE:99999999999999999999\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"media sequence too large", head + "#EXT-X-MEDIA-SEQUENCE:9000000000000000001\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"media sequence at the limit", head + "#EXT-X-MEDIA-SEQUENCE:9000000000000000000\n" + three, 1, 3,
         9000000000000000000LL, 2.0, 0, 0},
        {"media sequence without digits", head + "#EXT-X-MEDIA-SEQUENCE:x\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"target 0.1 ignored", "#EXTM3U\n#EXT-X-TARGETDURATION:0.1\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"target 60 ignored", "#EXTM3U\n#EXT-X-TARGETDURATION:60\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"target 6", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n" + three, 1, 3, 0, 6.0, 0, 0},
        {"CR LF lines", "#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n#EXTINF:4,\r\na.ts\r\n", 1, 1, 0, 4.0, 0, 0},
        {"end of list only", "#EXTM3U\n#EXT-X-ENDLIST\n", 1, 0, 0, 2.0, 1, 0},
        {"header only", "#EXTM3U\n", 0, 0, 0, 0.0, 0, 0},
        {"header followed by a blank", "#EXTM3U \n" + three, 0, 0, 0, 0.0, 0, 0},
        {"header without a line end", "#EXTM3U", 0, 0, 0, 0.0, 0, 0},
        {"no header", three, 0, 0, 0, 0.0, 0, 0},
        {"URI without EXTINF ignored", head + "stray.ts\n#EXTINF:2,\na.ts\nagain.ts\n", 1, 1, 0, 2.0, 0, 0},
        {"key NONE", head + "#EXT-X-KEY:METHOD=NONE\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"key NONE with attributes", head + "#EXT-X-KEY:METHOD=NONE,URI=\"k\"\n" + three, 1, 3, 0, 2.0, 0, 0},
        {"key NONEX", head + "#EXT-X-KEY:METHOD=NONEX\n" + three, 1, 0, 0, 2.0, 0, 1},
        {"key AES", head + three + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:2,\nd.ts\n", 1, 3, 0, 2.0, 0, 1},
        {"key without method", head + "#EXT-X-KEY:URI=\"k\"\n" + three, 1, 0, 0, 2.0, 0, 1},
        {"map", head + "#EXT-X-MAP:URI=\"init.mp4\"\n" + three, 1, 0, 0, 2.0, 0, 1},
        {"byte range", head + "#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\na.ts\n", 1, 0, 0, 2.0, 0, 1},
        {"a master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", 1, 0, 0, 2.0, 0, 1},
        {"end of list after segments", head + three + "#EXT-X-ENDLIST\n", 1, 3, 0, 2.0, 1, 0},
        {"unresolvable segment fails the parse", head + "#EXTINF:2,\na.ts\n#EXTINF:2,\nftp://x/b.ts\n", 0, 0, 0, 0.0, 0,
         0},
    };
    // pl is not zeroed before the call, so the checks after a failed parse rely on the parser
    // setting every field itself.
    for (const auto &c : cases) {
        hls_media_playlist pl;
        EXPECT_EQ(hls_parse_media_playlist(base, c.text.c_str(), &pl), c.result) << c.name;
        EXPECT_EQ(pl.count, c.count) << c.name;
        // Sequence numbers must run without gaps from first_seq, e.g. 100, 101, 102 for the media
        // sequence case.
        if (pl.count > 0) {
            EXPECT_EQ(pl.segs[0].seq, c.first_seq) << c.name;
            EXPECT_EQ(pl.segs[pl.count - 1].seq, c.first_seq + pl.count - 1) << c.name;
        }
        EXPECT_DOUBLE_EQ(pl.target_duration, c.target) << c.name;
        EXPECT_EQ(pl.endlist, c.endlist) << c.name;
        EXPECT_EQ(pl.unsupported, c.unsupported) << c.name;
        // After the free, segs is null and count is zero, so the same struct can be freed again or
        // reused.
        hls_media_playlist_free(&pl);
        EXPECT_EQ(pl.segs, nullptr);
        EXPECT_EQ(pl.count, 0);
    }
}

TEST(HlsMedia, SegmentsCarryUrlDurationAndNumber)
{
    std::string text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n";
    // Durations cycle 1.5, 2.5, 3.5, so segment 2 lasts 3.5 s; odd indices get a root-relative
    // /abs/ path.
    for (int i = 0; i < 40; i++)  // more than the first capacity of 16
        text += "#EXTINF:" + std::to_string(1 + i % 3) + ".5,\n" + (i % 2 ? "/abs/" : "") + "s" + std::to_string(i) + ".ts\n";
    hls_media_playlist pl;
    ASSERT_EQ(hls_parse_media_playlist(base, text.c_str(), &pl), 1);
    ASSERT_EQ(pl.count, 40);
    EXPECT_STREQ(pl.segs[0].url, "https://origin.test/live/abc/s0.ts");
    EXPECT_STREQ(pl.segs[39].url, "https://origin.test/abs/s39.ts");
    EXPECT_DOUBLE_EQ(pl.segs[2].duration, 3.5);
    // The sequence starts at 7, so the fortieth segment is 7 + 39 = 46.
    EXPECT_EQ(pl.segs[39].seq, 46);
    hls_media_playlist_free(&pl);
    // A null playlist is accepted and does nothing.
    hls_media_playlist_free(nullptr);
}

TEST(HlsMedia, FirstSegmentIsAtTheLiveEdge)
{
    // Durations of the playlist's segments oldest first, its target duration, and the index
    // pick_initial_segment should return.
    struct {
        const char *name;
        std::vector<double> durations;
        double target;
        int index;
    } cases[] = {
        {"one segment", {0.3}, 2.0, 0},
        {"newest is long enough", {2, 2, 2}, 2.0, 2},
        {"newest lasts 0.5 s", {2, 2, 0.5}, 2.0, 1},
        {"newest lasts 1.0 s", {2, 2, 1.0}, 2.0, 2},
        {"zero duration, target 2", {2, 2, 0}, 2.0, 2},
        {"zero duration, target 0.5", {2, 2, 0}, 0.5, 1},
        {"zero duration, no target", {2, 2, 0}, 0.0, 2},
    };
    // The cases bound the choice: with target 2, a newest segment of 0.5 s moves the start back
    // one but 1.0 s does not; a zero duration keeps the newest under target 2 or no target and
    // steps back under target 0.5.
    for (const auto &c : cases) {
        std::vector<hls_playlist_seg> segs;
        for (double d : c.durations)
            segs.push_back({nullptr, d, 0});
        // pl only borrows the vector's storage, so it is never passed to hls_media_playlist_free.
        hls_media_playlist pl = {segs.data(), (int)segs.size(), c.target, 0, 0};
        EXPECT_EQ(pick_initial_segment(&pl), c.index) << c.name;
    }
}

// Accepted: absolute http or https URLs, the scheme in any case, with a port allowed. Refused:
// user information (even with an empty name), other schemes, spaces, control bytes, DEL, relative
// references, the empty string and null.
TEST(HlsUrls, Validation)
{
    struct {
        const char *url;
        int valid;
    } cases[] = {
        {"https://origin.test/a.m3u8", 1},
        {"http://127.0.0.1:8080/a", 1},
        {"HTTPS://origin.test/a", 1},
        {"https://user@origin.test/a", 0},
        {"https://user:pw@origin.test/a", 0},
        {"https://:pw@origin.test/a", 0},
        {"ftp://origin.test/a", 0},
        {"file:///etc/passwd", 0},
        {"https://origin.test/a b", 0},
        {"https://origin.test/a\x01", 0},
        {"https://origin.test/a\x7f", 0},
        {"/relative/a.m3u8", 0},
        {"a.m3u8", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_http_url(c.url), c.valid) << (c.url ? c.url : "(null)");
}

TEST(HlsUrls, RelativeReferences)
{
    struct {
        const char *base;
        std::string ref;
        int len;
        // base may differ from the file's base to test unusable bases; a negative len means the
        // whole ref is used.
        const char *want;  // null: no URL
    } cases[] = {
        {base, "v.m3u8", -1, "https://origin.test/live/abc/v.m3u8"},
        {base, "../x/v.m3u8", -1, "https://origin.test/live/x/v.m3u8"},
        {base, "/v.m3u8?a=1", -1, "https://origin.test/v.m3u8?a=1"},
        {base, "//cdn.test/v.m3u8", -1, "https://cdn.test/v.m3u8"},
        {base, "https://cdn.test/v.m3u8", -1, "https://cdn.test/v.m3u8"},
        {base, "v.m3u8trailing", 6, "https://origin.test/live/abc/v.m3u8"},
        {base, "v.m3u8", 0, nullptr},
        {base, "ftp://cdn.test/v.m3u8", -1, nullptr},
        {base, "data:text/plain,x", -1, nullptr},
        {base, "https://u@cdn.test/v.m3u8", -1, nullptr},
        // A reference libcurl refuses must not come back as the base URL.
        {base, "https://[::1/v.m3u8", -1, nullptr},
        {base, "http://", -1, nullptr},
        {"not a url", "v.m3u8", -1, nullptr},
        {nullptr, "v.m3u8", -1, nullptr},
    };
    for (const auto &c : cases) {
        // With len 6, "v.m3u8trailing" is read as "v.m3u8", so the reference need not end at a
        // terminator; len 0 yields no URL.
        int len = c.len < 0 ? (int)c.ref.size() : c.len;
        char *got = resolve_url_ref(c.base, c.ref.c_str(), len);
        if (c.want) {
            ASSERT_NE(got, nullptr) << c.ref;
            EXPECT_STREQ(got, c.want) << c.ref;
        } else {
            // The unexpected result is printed to make a wrong non-null answer visible.
            EXPECT_EQ(got, nullptr) << c.ref << " gave " << (got ? got : "");
        }
        // Results are heap strings released with free; a null result needs no special case.
        free(got);
    }
}

} // namespace
