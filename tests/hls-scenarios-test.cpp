// The engine against the fake platform server: how each platform answer turns into the
// stream's first events, and what the player reads once a live stream runs.
#include "hls-harness.h"
#include "hls-stream-internal.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

struct want {
    hls_event_kind kind;
    const char *platform;
    const char *quality;
    std::string url_part;  // a part of the event's URL ("" for none)
    std::string error;     // the error text, or its beginning when it ends in "..."
};

struct opening_case {
    const char *platform;
    std::string channel;
    const char *quality;
    int allow_kick;
    std::vector<want> events;
};

std::string curl_text(CURLcode code)
{
    return curl_easy_strerror(code);
}

want ready(const char *platform, const char *quality, const std::string &url_part)
{
    return {hls_event_ready, platform, quality, url_part, ""};
}

want failed(const char *platform, const std::string &error)
{
    return {hls_event_error, platform, "", "", error};
}

want fallback(const char *platform, const char *quality, const std::string &url_part)
{
    return {hls_event_fallback, platform, quality, url_part, ""};
}

want kick_switch(const char *quality, const std::string &url_part)
{
    return {hls_event_kick_switch, "kick", quality, url_part, ""};
}

std::string media(const std::string &key, const char *variant)
{
    return "/live/" + key + "/" + variant + "/index.m3u8";
}

void expect_events(const opening_case &c, const std::vector<hls_event> &got)
{
    SCOPED_TRACE(std::string(c.platform) + " " + c.channel);
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); i++) {
        const hls_event &e = got[i];
        const want &w = c.events[i];
        EXPECT_EQ(e.kind, w.kind) << i;
        EXPECT_STREQ(e.platform, w.platform) << i;
        EXPECT_EQ(std::string(e.channel), c.channel) << i;
        EXPECT_STREQ(e.quality, w.quality) << i;
        if (w.url_part.empty()) {
            EXPECT_STREQ(e.variant_url, "") << i;
        } else {
            EXPECT_NE(std::string(e.variant_url).find(w.url_part), std::string::npos) << e.variant_url;
        }
        std::string err = e.error;
        if (w.error.size() > 3 && w.error.compare(w.error.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(err.substr(0, w.error.size() - 3), w.error.substr(0, w.error.size() - 3)) << err;
            EXPECT_GT(err.size(), w.error.size() - 3) << err;
        } else {
            EXPECT_EQ(err, w.error);
        }
        for (size_t k = 0; k < err.size(); k++) {
            unsigned char ch = (unsigned char)err[k], next = k + 1 < err.size() ? (unsigned char)err[k + 1] : 0;
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7F && !(ch == 0xC2 && next >= 0x80 && next <= 0x9F))
                << "control character in " << err;
        }
    }
}

// Runs the cases one after the other on one engine and checks each stream's first events.
// One at a time keeps the single-threaded fake server (which builds 2 MiB answers for some
// cases) from holding another case's request past the engine's time limits on a busy machine.
void run_opening_cases(const std::vector<opening_case> &cases)
{
    hls_engine engine;
    ASSERT_NE(engine.net, nullptr);
    for (const opening_case &c : cases) {
        hls_stream *s =
            hls_stream_start(engine.net, c.platform, c.channel.c_str(), nullptr, c.quality, c.allow_kick, nullptr, 0);
        EXPECT_NE(s, nullptr) << c.channel;
        if (s)
            expect_events(c, opening_events(engine, s));
        hls_stream_stop(s);
    }
}

TEST(HlsOpening, Twitch)
{
    const std::string write_error = "Twitch API: " + curl_text(CURLE_WRITE_ERROR);
    run_opening_cases({
        {"twitch", "live_t1", nullptr, 0, {ready("twitch", "1080p60", media("live_t1", "1080p60"))}},
        {"twitch", "live_t2", "720p", 0, {ready("twitch", "720p", media("live_t2", "720p"))}},
        {"twitch", "live_t3", "AUDIO", 0, {ready("twitch", "audio", media("live_t3", "audio_only"))}},
        {"twitch", "live_t4", "480p30", 0, {ready("twitch", "480p", media("live_t4", "480p"))}},
        {"twitch", "live_t5", "worst", 0, {ready("twitch", "480p", media("live_t5", "480p"))}},
        {"twitch", "offline_t", nullptr, 0, {failed("twitch", "Twitch channel is offline or unavailable")}},
        {"twitch", "kickonly_t", nullptr, 1,
         {kick_switch("1080p60", media("kickonly_t", "1080p60")), ready("kick", "1080p60", media("kickonly_t", "1080p60"))}},
        {"twitch", "kickonly-403_t", "720p", 1,
         {kick_switch("720p", media("kickonly-403_t", "720p")), ready("kick", "720p", media("kickonly-403_t", "720p"))}},
        {"twitch", "kickonly_t2", nullptr, 0, {failed("twitch", "Twitch channel is offline or unavailable")}},
        // Both fail: the Twitch text is the one reported.
        {"twitch", "offline_t2", nullptr, 1, {failed("twitch", "Twitch channel is offline or unavailable")}},
        {"twitch", "kickonly_audio_t", nullptr, 1,
         {kick_switch("", "/live/kickonly_audio_t/master.m3u8"), fallback("kick", "", "/live/kickonly_audio_t/master.m3u8")}},
        {"twitch", "api-403_t", nullptr, 0, {failed("twitch", "Twitch API: access denied (HTTP 403)")}},
        {"twitch", "api-404_t", nullptr, 0, {failed("twitch", "Twitch API: channel offline or unavailable (HTTP 404)")}},
        {"twitch", "api-500_t", nullptr, 0, {failed("twitch", "Twitch API: HTTP 500")}},
        {"twitch", "empty_t", nullptr, 0, {failed("twitch", "Twitch API: empty or invalid response")}},
        {"twitch", "nul_t", nullptr, 0, {failed("twitch", "Twitch API: empty or invalid response")}},
        {"twitch", "notjson_t", nullptr, 0, {failed("twitch", "Twitch API: invalid JSON object")}},
        {"twitch", "array_t", nullptr, 0, {failed("twitch", "Twitch API: invalid JSON object")}},
        {"twitch", "rejected_t", nullptr, 0, {failed("twitch", "Twitch API rejected playback request")}},
        {"twitch", "errornull_t", nullptr, 0, {failed("twitch", "Twitch API rejected playback request")}},
        {"twitch", "notoken_t", nullptr, 0, {failed("twitch", "Twitch API: missing playback token")}},
        {"twitch", "emptysig_t", nullptr, 0, {failed("twitch", "Twitch API: missing playback token")}},
        {"twitch", "token-65537_t", nullptr, 0, {failed("twitch", "Twitch API: missing playback token")}},
        {"twitch", "token-65536_t", nullptr, 0, {ready("twitch", "1080p60", media("token-65536_t", "1080p60"))}},
        // The 2 MiB limit of every text answer, playlists included (one fetch routine).
        {"twitch", "pad-2097152_t", nullptr, 0, {ready("twitch", "1080p60", media("pad-2097152_t", "1080p60"))}},
        {"twitch", "pad-2097153_t", nullptr, 0, {failed("twitch", write_error)}},
        {"twitch", "master-404_t", nullptr, 0,
         {failed("twitch", "HLS playlist: channel offline or unavailable (HTTP 404)")}},
    });
}

TEST(HlsOpening, KickMastersAndMediaPlaylists)
{
    auto master_of = [](const std::string &key) { return "/live/" + key + "/master.m3u8"; };
    run_opening_cases({
        {"kick", "live_k", nullptr, 1, {ready("kick", "1080p60", media("live_k", "1080p60"))}},
        {"kick", "crlf_k", "720p", 1, {ready("kick", "720p", media("crlf_k", "720p"))}},
        {"kick", "bwtie_k", nullptr, 1, {ready("kick", "1080p60", media("bwtie_k", "1080p60"))}},
        {"kick", "offline_k", nullptr, 1, {failed("kick", "Kick channel is offline")}},
        {"kick", "nourl_k", nullptr, 1, {failed("kick", "Kick API: missing or invalid playback URL")}},
        {"kick", "badurl_k", nullptr, 1, {failed("kick", "Kick API: missing or invalid playback URL")}},
        {"kick", "api-403_k", nullptr, 1, {failed("kick", "Kick API: access denied (HTTP 403)")}},
        {"kick", "audio_k", "720p", 1, {fallback("kick", "", master_of("audio_k"))}},
        {"kick", "mediamaster_k", nullptr, 1, {fallback("kick", "", master_of("mediamaster_k"))}},
        {"kick", "redirect-5_k", nullptr, 1, {ready("kick", "1080p60", media("redirect-5_k", "1080p60"))}},
        {"kick", "redirect-6_k", nullptr, 1, {failed("kick", "HLS playlist: " + curl_text(CURLE_TOO_MANY_REDIRECTS))}},
        {"kick", "redirect-http_k", nullptr, 1, {failed("kick", "HLS playlist: ...")}},
        {"kick", "master-404_k", nullptr, 1, {failed("kick", "HLS playlist: channel offline or unavailable (HTTP 404)")}},
        {"kick", "master-403_k", nullptr, 1, {failed("kick", "HLS playlist: access denied (HTTP 403)")}},
        {"kick", "master-nul_k", nullptr, 1, {failed("kick", "HLS playlist: empty or invalid response")}},
        {"kick", "badplaylist_k", nullptr, 1, {failed("kick", "invalid HLS playlist")}},
        {"kick", "extm3u-only_k", nullptr, 1, {failed("kick", "invalid HLS playlist")}},
        {"kick", "extm3u-blank_k", nullptr, 1, {failed("kick", "invalid HLS playlist")}},
        {"kick", "media-404_k", nullptr, 1, {failed("kick", "HLS media: channel offline or unavailable (HTTP 404)")}},
        {"kick", "media-500_k", nullptr, 1, {failed("kick", "HLS media: HTTP 500")}},
        {"kick", "media-bad_k", nullptr, 1, {failed("kick", "invalid HLS media playlist")}},
        {"kick", "media-nul_k", nullptr, 1, {failed("kick", "HLS media: empty or invalid response")}},
        {"kick", "map_k", nullptr, 1, {fallback("kick", "1080p60", media("map_k", "1080p60"))}},
        {"kick", "key_k", "480p", 1, {fallback("kick", "480p", media("key_k", "480p"))}},
        {"kick", "byterange_k", nullptr, 1, {fallback("kick", "1080p60", media("byterange_k", "1080p60"))}},
        {"kick", "keynone_k", nullptr, 1, {ready("kick", "1080p60", media("keynone_k", "1080p60"))}},
    });
}

TEST(HlsOpening, YouTube)
{
    run_opening_cases({
        {"youtube", "@live_y", nullptr, 0, {ready("youtube", "1080p60", "/1080p60/index.m3u8")}},
        {"youtube", "@live_y2", "720p", 0, {ready("youtube", "720p", "/720p/index.m3u8")}},
        // A lower-case video-id shape whose live page is unknown is tried as a video id.
        {"youtube", "nohandle-v1", nullptr, 0, {ready("youtube", "1080p60", "/1080p60/index.m3u8")}},
        {"youtube", "@offline_y", nullptr, 0, {failed("youtube", "YouTube channel is offline")}},
        {"youtube", "@gone_y", nullptr, 0, {failed("youtube", "YouTube: This video is unavailable")}},
        {"youtube", "@noreason_y", nullptr, 0, {failed("youtube", "YouTube stream is offline or unavailable")}},
        {"youtube", "@vod_y", nullptr, 0, {failed("youtube", "YouTube video is not a live stream")}},
        {"youtube", "@nohls_y", nullptr, 0, {failed("youtube", "YouTube API: missing HLS manifest URL")}},
        {"youtube", "@hlsbad_y", nullptr, 0, {failed("youtube", "YouTube API: invalid HLS manifest URL")}},
        {"youtube", "@offl_y", nullptr, 0, {failed("youtube", "YouTube: ...")}},
        // The reason holds control bytes; the event's text holds none (checked for every case).
        {"youtube", "@ctrlreason_y", nullptr, 0, {failed("youtube", "YouTube: ...")}},
        {"youtube", "@c1reason_y", nullptr, 0, {failed("youtube", "YouTube: ...")}},
        {"youtube", "@api-500_y", nullptr, 0, {failed("youtube", "YouTube API: HTTP 500")}},
    });
}

TEST(HlsOpening, EveryRequestHasThePlatformsShape)
{
    run_opening_cases({
        {"twitch", "live_shape", nullptr, 0, {ready("twitch", "1080p60", media("live_shape", "1080p60"))}},
        {"kick", "live_shape", nullptr, 0, {ready("kick", "1080p60", media("live_shape", "1080p60"))}},
        {"youtube", "@live_shape", nullptr, 0, {ready("youtube", "1080p60", "/1080p60/index.m3u8")}},
    });
    for (const std::string &line : fake_platform_mismatches(shared_platform()))
        ADD_FAILURE() << line;
}

TEST(HlsOpening, CachedPlaylistAddresses)
{
    hls_engine engine;
    const std::string origin = fake_platform_origin(shared_platform());
    struct {
        std::string channel;
        std::string cached;
        const char *quality;
        want event;
        bool variants_known;
    } cases[] = {
        // Played as given: the requested quality, no variant list until a re-resolution.
        {"cache_c1", origin + media("cache_c1", "720p"), "720p", ready("kick", "720p", media("cache_c1", "720p")), false},
        {"cache_c2", origin + media("cache_c2", "480p"), nullptr, ready("kick", "best", media("cache_c2", "480p")), false},
        // A stale address is forgotten and the channel resolved.
        {"cache_c3", origin + "/live/cache_c3/720p/gone.m3u8", nullptr,
         ready("kick", "1080p60", media("cache_c3", "1080p60")), true},
        {"offline_c4", origin + "/live/offline_c4/720p/gone.m3u8", nullptr, failed("kick", "Kick channel is offline"),
         false},
    };
    for (const auto &c : cases) {
        hls_stream *s = hls_stream_start(engine.net, "kick", c.channel.c_str(), c.cached.c_str(), c.quality, 0, nullptr, 0);
        ASSERT_NE(s, nullptr);
        expect_events({"kick", c.channel, c.quality, 0, {c.event}}, opening_events(engine, s));
        hls_variant_list list;
        EXPECT_EQ(hls_stream_copy_variants(s, &list) > 0, c.variants_known) << c.channel;
        hls_stream_stop(s);
    }
}

TEST(HlsOpening, CertificateSources)
{
    // Peers are always verified: against CURL_CA_BUNDLE, else SSL_CERT_FILE, when set and
    // not empty; else against the system's bundle, which does not know the test CA.
    const std::string ca = fake_platform_ca(shared_platform());
    const std::string untrusted = "Kick API: " + curl_text(CURLE_PEER_FAILED_VERIFICATION);
    struct {
        const char *bundle;  // null: unset
        const char *cert_file;
        bool trusted;
    } cases[] = {
        {ca.c_str(), nullptr, true},
        {nullptr, ca.c_str(), true},
        {"", ca.c_str(), true},
        {ca.c_str(), "/nonexistent/ca.pem", true},
        {nullptr, nullptr, false},
        {"", "", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The environment changes only while no engine runs.
        for (auto [name, value] : {std::pair{"CURL_CA_BUNDLE", c.bundle}, std::pair{"SSL_CERT_FILE", c.cert_file}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        std::string channel = "live_ca" + std::to_string(n++);
        want w = c.trusted ? ready("kick", "1080p60", media(channel, "1080p60")) : failed("kick", untrusted);
        // Reading the system's bundle (some 140 authorities) takes a sanitizer build a fifth
        // of a second of processor time, which on a busy machine can outlast the engine's
        // connect limit. A timeout is no verdict on the certificate: the case is asked again
        // (a few times at most) until the peer check itself answers.
        for (int tries = 1;; tries++) {
            hls_engine engine;
            hls_stream *s = hls_stream_start(engine.net, "kick", channel.c_str(), nullptr, nullptr, 0, nullptr, 0);
            ASSERT_NE(s, nullptr);
            std::vector<hls_event> events = opening_events(engine, s);
            hls_stream_stop(s);
            if (tries < 10 && events.size() == 1 && events[0].kind == hls_event_error &&
                std::string(events[0].error) == "Kick API: " + curl_text(CURLE_OPERATION_TIMEDOUT))
                continue;
            expect_events({"kick", channel, nullptr, 0, {w}}, events);
            break;
        }
    }
    unsetenv("SSL_CERT_FILE");
    setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
}

TEST(HlsOpening, StopDuringAStalledResolutionEndsQuietly)
{
    // The destroy must cut the stalled request rather than wait for its time limit; a try
    // that a busy machine made too slow to tell runs again under a fresh channel name.
    for (int tries = 1;; tries++) {
        const std::string channel = "stall_q" + std::to_string(tries);
        auto made = std::chrono::steady_clock::now();
        auto engine = std::make_unique<hls_engine>();
        hls_stream *s = hls_stream_start(engine->net, "twitch", channel.c_str(), nullptr, nullptr, 1, nullptr, 0);
        ASSERT_NE(s, nullptr);
        while (count_requests("twitch-gql", channel) == 0 &&
               std::chrono::steady_clock::now() - made < std::chrono::seconds(120))  // hang guard
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(count_requests("twitch-gql", channel), 1);
        unsigned long long wakes;
        {
            std::lock_guard<std::mutex> hold(engine->lock);
            wakes = engine->wakes;
        }
        hls_stream_stop(s);
        hls_net *net = engine->net;
        engine->net = nullptr;
        hls_net_destroy(net);  // waits for the worker, whose request must abort
        EXPECT_EQ(engine->wakes, wakes);  // no event at all
        if (std::chrono::steady_clock::now() - made < engine_request_limit)
            break;
        if (tries == 3) {
            ADD_FAILURE() << "the destroy ended only after the request's own time limit, " << tries << " times";
            break;
        }
    }
}

// A player's view: the stream opened through the protocol and read to its end.
struct player {
    hls_net *net;
    hls_stream *cookie = nullptr;
    std::string bytes;
    int64_t last = 1;

    player(hls_net *n, const char *uri) : net(n)
    {
        mpv_stream_cb_info info = {};
        std::string u = uri;
        if (mpv_open_cb(net, u.data(), &info) == 0)
            cookie = (hls_stream *)info.cookie;
    }
    ~player()
    {
        if (cookie)
            mpv_close_cb(cookie);
    }
    // Reads until the end or an error; a watchdog cancels after limit_ms (a hang guard).
    void read_to_end(int limit_ms = 240000, size_t stop_after = SIZE_MAX)
    {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
            while (!done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!done)
                mpv_cancel_cb(cookie);
        });
        char buf[65536];
        while (bytes.size() < stop_after && (last = mpv_read_cb(cookie, buf, sizeof buf)) > 0)
            bytes.append(buf, (size_t)last);
        done = true;
        watchdog.join();
    }
};

struct live_stream {
    hls_engine engine;
    hls_stream *s = nullptr;
    char uri[64] = "";
    std::vector<hls_event> events;

    live_stream(const char *platform, const std::string &channel, const char *quality)
    {
        s = hls_stream_start(engine.net, platform, channel.c_str(), nullptr, quality, 0, uri, sizeof uri);
    }
    ~live_stream() { hls_stream_stop(s); }
    void drain_events()
    {
        hls_event e;
        while (hls_stream_poll(s, &e))
            events.push_back(e);
    }
};

// A Kick channel played through the protocol until its stream ends (or the hang guard).
struct played {
    std::string bytes;
    int64_t last = 1;  // the final read: 0 at the end of the stream, -1 after a cancel
    std::vector<hls_event> events;
};

played play_to_end(const std::string &channel, const char *quality, int limit_ms = 240000)
{
    played out;
    live_stream live("kick", channel, quality);
    EXPECT_NE(live.s, nullptr);
    player p(live.engine.net, live.uri);
    EXPECT_NE(p.cookie, nullptr);
    if (!p.cookie)
        return out;
    p.read_to_end(limit_ms);
    out.bytes = std::move(p.bytes);
    out.last = p.last;
    live.drain_events();
    out.events = live.events;
    return out;
}

// The segments that reached the player, by the server's log: each delivered at most once,
// in order; what the player read is exactly their bytes.
void expect_exact_bytes(const std::string &channel, const std::string &variant, const std::string &bytes,
                        std::vector<long long> *delivered_out = nullptr, bool increasing = true)
{
    std::vector<long long> delivered;
    std::string expected;
    for (const segment_request &r : segment_requests(channel)) {
        if ((r.status == 200 && !r.cut) || r.status == 206) {
            if (increasing && !delivered.empty()) {
                EXPECT_GT(r.seq, delivered.back()) << "segment delivered twice or out of order";
            }
            EXPECT_EQ(std::count(delivered.begin(), delivered.end(), r.seq), 0) << "segment delivered twice";
            delivered.push_back(r.seq);
            expected += origin_segment(variant, r.seq);
        }
    }
    EXPECT_FALSE(delivered.empty());
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected) << "the bytes read differ from the segments served";
    if (delivered_out)
        *delivered_out = delivered;
}

TEST(HlsPlayback, BytesReadAreExactlyTheSegmentsServed)
{
    const std::string channel = "ends-7_integrity";
    played p = play_to_end(channel, "480p");
    EXPECT_EQ(p.last, 0);  // the broadcast ended: the player reads the end of the stream
    std::vector<long long> delivered;
    expect_exact_bytes(channel, "480p", p.bytes, &delivered);
    for (size_t i = 1; i < delivered.size(); i++)
        EXPECT_EQ(delivered[i], delivered[i - 1] + 1);
    EXPECT_GE(delivered.size(), 3u);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].kind, hls_event_ready);
}

TEST(HlsPlayback, SegmentErrorPagesNeverReachThePlayer)
{
    // Every third segment answers 404 with an HTML page: skipped, the rest arrives intact.
    const std::string channel = "segone-404_ends-9_skip";
    played p = play_to_end(channel, "480p");
    EXPECT_EQ(p.last, 0);
    std::vector<long long> delivered;
    expect_exact_bytes(channel, "480p", p.bytes, &delivered);
    for (long long seq : delivered)
        EXPECT_NE(seq % 3, 0);
    EXPECT_EQ(p.bytes.find("<html>"), std::string::npos);
    bool skipped = false;
    for (const segment_request &r : segment_requests(channel))
        skipped = skipped || r.status == 404;
    EXPECT_TRUE(skipped);
}

TEST(HlsPlayback, ACutSegmentResumesWithoutRepeatingBytes)
{
    const std::string channel = "seg-cut_ends-9_resume";
    played p = play_to_end(channel, "720p");
    EXPECT_EQ(p.last, 0);
    expect_exact_bytes(channel, "720p", p.bytes);
    bool cut = false, resumed = false;
    for (const segment_request &r : segment_requests(channel)) {
        cut = cut || r.cut;
        resumed = resumed || (r.ranged && r.status == 206);
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(resumed);
}

TEST(HlsPlayback, RejoinsTheLiveEdgeWhenNumbersJump)
{
    // The playlist jumps ten numbers ahead at every fetch, or its numbering restarts 5000
    // lower after the first one: the worker goes back to the live edge instead of waiting
    // for numbers that will not come, and every segment still arrives once and whole.
    struct {
        std::string channel;
        long long step;  // the jump seen between two delivered segments
    } cases[] = {{"jump_ends-6_rejoin", 5}, {"restart_ends-6_rejoin", -4000}};
    for (const auto &c : cases) {
        played p = play_to_end(c.channel, "480p");
        EXPECT_EQ(p.last, 0) << c.channel;
        std::vector<long long> delivered;
        expect_exact_bytes(c.channel, "480p", p.bytes, &delivered, false);
        bool rejoined = false;
        for (size_t i = 1; i < delivered.size(); i++)
            rejoined = rejoined || (c.step > 0 ? delivered[i] - delivered[i - 1] >= c.step
                                               : delivered[i] - delivered[i - 1] <= c.step);
        EXPECT_TRUE(rejoined) << c.channel;
    }
}

TEST(HlsPlayback, FailingSegmentsEndTheStream)
{
    // Every segment answers 500: the third failure in a row ends the stream, and none of
    // the error pages reaches the player.
    played p = play_to_end("seg-500_fail", "480p");
    EXPECT_EQ(p.last, 0);
    EXPECT_EQ(p.bytes.size(), 0u);
    EXPECT_EQ(segment_requests("seg-500_fail").size(), 3u);
}

TEST(HlsPlayback, UnavailablePlaylistsEndTheStreamDespiteReResolution)
{
    // The channel keeps resolving while every refresh answers 403: each refresh re-resolves
    // (a new ready event), and the stream still ends once no data came for the stall time.
    const std::string channel = "refresh-403_stale";
    played p = play_to_end(channel, "480p");
    EXPECT_EQ(p.last, 0);
    ASSERT_GE(p.events.size(), 2u);
    for (const hls_event &e : p.events)
        EXPECT_EQ(e.kind, hls_event_ready);
    EXPECT_GE(count_requests("master", channel), 2);
}

TEST(HlsPlayback, StopAndDestroyDuringAStalledSegment)
{
    // As for a stalled resolution: the stalled segment is cut, not waited for.
    for (int tries = 1;; tries++) {
        auto made = std::chrono::steady_clock::now();
        auto live = std::make_unique<live_stream>("kick", "seg-stall_hang" + std::to_string(tries), "480p");
        {
            player p(live->engine.net, live->uri);
            ASSERT_NE(p.cookie, nullptr);
            p.read_to_end(120000, 1);  // the first bytes of the stalled segment
            EXPECT_GT(p.bytes.size(), 0u);
        }
        hls_stream_stop(live->s);
        live->s = nullptr;
        hls_net *net = live->engine.net;
        live->engine.net = nullptr;
        hls_net_destroy(net);
        if (std::chrono::steady_clock::now() - made < engine_request_limit)
            break;
        if (tries == 3) {
            ADD_FAILURE() << "the destroy ended only after the segment's own time limit, " << tries << " times";
            break;
        }
    }
}

TEST(HlsPlayback, StartsAtTheLiveEdge)
{
    // Frozen playlists keep their window, so the test sees the one the worker saw. When the
    // newest segment lasts 0.5 s, playback starts one segment earlier.
    for (const char *channel : {"frozen_edge", "frozen_short_edge"}) {
        live_stream live("kick", channel, "480p");
        player p(live.engine.net, live.uri);
        ASSERT_NE(p.cookie, nullptr);
        p.read_to_end(120000, 1);
        std::string playlist = fetch(fake_platform_origin(shared_platform()) + media(channel, "480p"));
        size_t at = playlist.find("MEDIA-SEQUENCE:");
        ASSERT_NE(at, std::string::npos);
        long long newest = std::stoll(playlist.substr(at + 15)) + 5;  // a window of six
        std::vector<segment_request> requests = segment_requests(channel);
        ASSERT_FALSE(requests.empty());
        bool is_short = std::string(channel) == "frozen_short_edge";
        EXPECT_EQ(requests[0].seq, newest - (is_short ? 1 : 0)) << channel;
    }
}

} // namespace
