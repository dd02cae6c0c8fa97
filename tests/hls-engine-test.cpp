// The engine's own mechanics without a network: stream numbers and URIs, slots and
// reference counts, the event queue, the player protocol and the ring buffer.
#include "hls-stream-internal.h"

#include <gtest/gtest.h>
#include <mpv/client.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// An engine whose streams resolve nothing: every connection goes to a closed port, so a
// worker ends quickly with an error event.
struct engine_fixture : ::testing::Test {
    hls_net *net = nullptr;
    void SetUp() override
    {
        setenv("VELLICOR_CONNECT_TO", "::127.0.0.1:1", 1);
        net = hls_net_create(nullptr, nullptr);
        ASSERT_NE(net, nullptr);
    }
    // Tests that destroy the engine themselves set net to null, and hls_net_destroy accepts null,
    // so this teardown is harmless for them.
    void TearDown() override { hls_net_destroy(net); }
};

// A stream record outside any engine slot and without a worker, for the ring and the queue.
struct bare_stream {
    hls_net net = {};  // only its (absent) wake callback is used
    hls_stream *s;
    bare_stream() { s = alloc_hls_stream(&net, "twitch", "chan", nullptr, nullptr, 0); }
    // The record sits in no slot and has no worker, so it is freed directly rather than through
    // hls_stream_stop.
    ~bare_stream() { free_stream_struct(s); }
};

// Byte i is (i*131 + seed*7 + (i>>13)) & 0xFF, so a byte read from the wrong offset shows up as a
// mismatch: with seed 1, byte 0 is 7 and byte 8192 is 8, because the i>>13 term adds one every 8
// KiB.
std::string pattern(size_t n, unsigned seed)
{
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++)
        data[i] = (char)((i * 131 + seed * 7 + (i >> 13)) & 0xFF);
    return data;
}

// Reads until the ring reports the end (0) or an error (-1).
std::string read_all(hls_stream *s, size_t chunk, int64_t *last = nullptr)
{
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        // A short read is not the end; only 0 (ended) or -1 (cancelled) stops the loop, and that
        // final value is passed back through last.
        int64_t n = mpv_read_cb(s, buf.data(), chunk);
        if (n <= 0) {
            if (last)
                *last = n;
            return out;
        }
        out.append(buf.data(), (size_t)n);
    }
}

TEST_F(engine_fixture, NumbersUrisAndStoredArguments)
{
    char uri[64];
    // The first start on a fresh engine gets number 1. A null quality is stored as "best", and the
    // fallback flag 1 is kept.
    hls_stream *a = hls_stream_start(net, "twitch", "one", nullptr, nullptr, 1, uri, sizeof uri);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(uri, "vellicor-hls://1");
    EXPECT_STREQ(a->quality, "best");
    EXPECT_EQ(a->allow_kick_fallback, 1);

    char small[10];
    // The ten-byte buffer takes nine characters and the terminator, so the URI is cut to
    // "vellicor-". An empty quality also becomes "best", and the flag 7 is stored as 1.
    hls_stream *b = hls_stream_start(net, "kick", "two", "", "", 7, small, sizeof small);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(small, "vellicor-");
    EXPECT_STREQ(b->quality, "best");
    EXPECT_EQ(b->allow_kick_fallback, 1);

    strcpy(uri, "untouched");
    // A buffer size of 0 leaves the URI buffer unwritten. This is the third start, so it gets
    // number 3, and the flag 0 stays 0.
    hls_stream *c = hls_stream_start(net, "kick", "three", "https://x.test/a.m3u8", "720p60", 0, uri, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(uri, "untouched");
    EXPECT_EQ(c->id, 3u);
    EXPECT_STREQ(c->quality, "720p60");
    EXPECT_EQ(c->allow_kick_fallback, 0);

    // The cached URL belongs to the worker once it runs: look at it in records without one.
    // One too long for its buffer is left out rather than cut short.
    std::string long_url = "https://x.test/" + std::string(5000, 'a');
    struct {
        const char *cached;
        const char *stored;
    } cached_cases[] = {
        {nullptr, ""}, {"", ""}, {"https://x.test/a.m3u8", "https://x.test/a.m3u8"}, {long_url.c_str(), ""}};
    // The records are made with alloc_hls_stream directly, so no worker owns cached_url while it
    // is checked. Null and empty both store "", and the 5015-byte URL is dropped whole rather than
    // cut short.
    for (const auto &cc : cached_cases) {
        hls_stream *r = alloc_hls_stream(net, "kick", "four", cc.cached, nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->cached_url, cc.stored);
        free_stream_struct(r);
    }
    // A start with a URL too long to cache still succeeds, and a null URI buffer with size 0 is
    // accepted.
    hls_stream *d = hls_stream_start(net, "kick", "four", long_url.c_str(), nullptr, 0, nullptr, 0);
    ASSERT_NE(d, nullptr);

    // A start is refused when the platform is null, the channel is empty or null, or the engine is
    // null.
    EXPECT_EQ(hls_stream_start(net, nullptr, "x", nullptr, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(hls_stream_start(net, "twitch", "", nullptr, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(hls_stream_start(net, "twitch", nullptr, nullptr, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(hls_stream_start(nullptr, "twitch", "x", nullptr, nullptr, 0, nullptr, 0), nullptr);
    for (hls_stream *s : {a, b, c, d})
        hls_stream_stop(s);
    // Stopping null is accepted and does nothing visible.
    hls_stream_stop(nullptr);
}

TEST_F(engine_fixture, ThirtyTwoSlotsAndReaping)
{
    std::vector<hls_stream *> streams;
    // Each start in this loop fills one slot, up to hls_stream_limit.
    for (int i = 0; i < hls_stream_limit; i++) {
        hls_stream *s = hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, nullptr, 0);
        ASSERT_NE(s, nullptr) << i;
        streams.push_back(s);
    }
    // With every slot taken, one more start is refused.
    EXPECT_EQ(hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, nullptr, 0), nullptr);

    // A player holds the first stream: the shell's stop alone does not free its slot.
    mpv_stream_cb_info info = {};
    // On a fresh engine the first start got number 1, so this URI names streams[0].
    char uri[] = "vellicor-hls://1";
    // The open may fail only if the stream was cancelled; it was not.
    ASSERT_EQ(mpv_open_cb(net, uri, &info), 0);
    hls_stream_stop(streams[0]);
    EXPECT_EQ(hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, nullptr, 0), nullptr);

    // Once the worker has finished and the player has closed, the next start reaps it.
    while (true) {
        pthread_mutex_lock(&net->lock);
        bool done = streams[0]->worker_done;
        pthread_mutex_unlock(&net->lock);
        if (done)
            break;
        std::this_thread::yield();
    }
    // Closing drops the player's hold. With the worker finished and the shell stopped, nothing
    // keeps the slot any longer.
    mpv_close_cb(info.cookie);
    char fresh[64];
    // Streams 1 to 32 used up the first numbers, and the refused starts took none, so the reaped
    // slot's new stream is number 33.
    hls_stream *s = hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, fresh, sizeof fresh);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(fresh, "vellicor-hls://33");  // refused starts took no number
    streams[0] = s;
    for (hls_stream *t : streams)
        hls_stream_stop(t);
}

TEST(HlsEventQueue, KeepsTheNewestFourInOrder)
{
    bare_stream b;
    hls_event e;
    // An empty queue polls 0 and leaves e unread.
    EXPECT_EQ(hls_stream_poll(b.s, &e), 0);
    for (int i = 1; i <= 5; i++) {
        std::string url = "https://x.test/" + std::to_string(i);
        push_event(b.s, hls_event_ready, "twitch", "chan", "best", url.c_str(), nullptr);
    }
    // Of the five pushes, the first was dropped, so the queue holds events 2 to 5, oldest first.
    for (int i = 2; i <= 5; i++) {
        ASSERT_EQ(hls_stream_poll(b.s, &e), 1);
        EXPECT_EQ(e.kind, hls_event_ready);
        EXPECT_EQ(std::string(e.variant_url), "https://x.test/" + std::to_string(i));
        EXPECT_STREQ(e.error, "");
    }
    EXPECT_EQ(hls_stream_poll(b.s, &e), 0);
    // A null stream or a null output makes poll return 0.
    EXPECT_EQ(hls_stream_poll(nullptr, &e), 0);
    EXPECT_EQ(hls_stream_poll(b.s, nullptr), 0);
}

TEST(HlsEventQueue, ErrorTextsCarryNoControlBytesAndNoCutCharacters)
{
    bare_stream b;
    // Control bytes become spaces. "\r\n" becomes two spaces, ESC and DEL become one each, and a
    // two-byte C1 control such as \xc2\x9b or \xc2\x85 becomes one space. Printable multibyte
    // characters such as é and \xc2\xa0 are kept.
    struct {
        std::string err;
        std::string want;
    } cases[] = {
        {"YouTube: line\r\nbreak\x1b[31m\x7f", "YouTube: line  break [31m "},
        {"plain text", "plain text"},
        {"csi \xc2\x9b" "31m nel \xc2\x85 caf\xc3\xa9 \xc2\xa0", "csi  31m nel   caf\xc3\xa9 \xc2\xa0"},
        // 254 ASCII bytes then a 2-byte character: the character does not fit and goes whole.
        {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
        {std::string(253, 'a') + "\xc3\xa9", std::string(253, 'a') + "\xc3\xa9"},
        {std::string(253, 'a') + "\xe2\x82\xac", std::string(253, 'a')},
    };
    // From the last three cases, an error holds at most 255 bytes of text. 253+2 bytes fit, while
    // 254+2 and 253+3 would need 256, so the final character is dropped whole.
    for (const auto &c : cases) {
        push_event(b.s, hls_event_error, "youtube", "@x", nullptr, nullptr, c.err.c_str());
        hls_event e;
        ASSERT_EQ(hls_stream_poll(b.s, &e), 1);
        EXPECT_EQ(std::string(e.error), c.want);
        // The error was pushed with a null quality and a null variant URL, and both come back as
        // empty strings.
        EXPECT_STREQ(e.quality, "");
        EXPECT_STREQ(e.variant_url, "");
    }
}

TEST(HlsVariantCopy, OnlyAKnownListIsCopied)
{
    bare_stream b;
    hls_variant_list out = {};
    // Setting 99 first shows that a stream with no variant list (count 0) leaves the output
    // untouched and returns 0.
    out.count = 99;
    EXPECT_EQ(hls_stream_copy_variants(b.s, &out), 0);
    EXPECT_EQ(out.count, 99);
    // The list is made "known" by setting its count directly on the record, with no worker
    // involved.
    b.s->variants.count = 2;
    strcpy(b.s->variants.items[1].label, "720p");
    // Copying returns the count and brings the items over with it.
    EXPECT_EQ(hls_stream_copy_variants(b.s, &out), 2);
    EXPECT_STREQ(out.items[1].label, "720p");
    EXPECT_EQ(hls_stream_copy_variants(nullptr, &out), 0);
}

TEST(HlsProtocol, StreamNumbersInUris)
{
    struct {
        const char *uri;
        uint64_t id;
    } cases[] = {
        {"vellicor-hls://1", 1},
        {"vellicor-hls://7abc", 7},
        {"vellicor-hls://18446744073709551615", 18446744073709551615ull},
        {"vellicor-hls://18446744073709551616", 0},
        {"vellicor-hls://18446744073709551617", 0},  // would wrap to 1
        {"vellicor-hls://99999999999999999999999999", 0},
        {"vellicor-hls://0", 0},
        {"vellicor-hls://", 0},
        {"vellicor-hls://abc", 0},
        {"vellicor-hls://-1", 0},
        {"vellicor-hls:/1", 0},
        {"other://1", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_stream_uri(c.uri), c.id) << (c.uri ? c.uri : "(null)");
}

TEST_F(engine_fixture, OpenFindsOnlyLiveRegisteredStreams)
{
    // s gets number 1 and t gets number 2.
    hls_stream *s = hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(s, nullptr);
    hls_stream *t = hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(t, nullptr);
    mpv_stream_cb_info info = {};
    struct {
        const char *uri;
        int result;
    } cases[] = {
        {"vellicor-hls://0", MPV_ERROR_LOADING_FAILED},
        {"vellicor-hls://", MPV_ERROR_LOADING_FAILED},
        {"vellicor-hls://x", MPV_ERROR_LOADING_FAILED},
        {"http://1", MPV_ERROR_LOADING_FAILED},
        {"vellicor-hls://3", MPV_ERROR_LOADING_FAILED},
        {"vellicor-hls://18446744073709551617", MPV_ERROR_LOADING_FAILED},
        {"vellicor-hls://1x", 0},
    };
    // Only the last case, "1x", parses to a registered live stream, so the cookie left in info
    // afterwards comes from that open.
    for (const auto &c : cases) {
        std::string uri = c.uri;
        EXPECT_EQ(mpv_open_cb(net, uri.data(), &info), c.result) << c.uri;
    }
    EXPECT_EQ(info.cookie, s);
    // The stream offers no seek and no size, only cancel.
    EXPECT_EQ(info.seek_fn, nullptr);
    EXPECT_EQ(info.size_fn, nullptr);
    EXPECT_NE(info.cancel_fn, nullptr);
    // This close releases the hold taken by the "1x" open.
    mpv_close_cb(info.cookie);

    char uri2[] = "vellicor-hls://2";
    EXPECT_EQ(mpv_open_cb(nullptr, uri2, &info), MPV_ERROR_LOADING_FAILED);
    EXPECT_EQ(mpv_open_cb(net, nullptr, &info), MPV_ERROR_LOADING_FAILED);
    // t is still registered, but once cancelled it can no longer be opened.
    mpv_cancel_cb(t);  // a cancelled stream cannot be opened
    EXPECT_EQ(mpv_open_cb(net, uri2, &info), MPV_ERROR_LOADING_FAILED);
    hls_stream_stop(s);
    hls_stream_stop(t);
    char uri1[] = "vellicor-hls://1";
    // After stop, nothing holds stream 1, so its slot is freed and its number no longer resolves.
    EXPECT_EQ(mpv_open_cb(net, uri1, &info), MPV_ERROR_LOADING_FAILED);  // stopped and freed
    // Registering with a null engine or a null player handle returns -1.
    EXPECT_EQ(hls_net_register_mpv(nullptr, nullptr), -1);
    EXPECT_EQ(hls_net_register_mpv(net, nullptr), -1);
}

TEST(HlsRing, ReadReturnsWhatIsBuffered)
{
    bare_stream b;
    std::string data = pattern(100, 1);
    ASSERT_TRUE(ring_write(b.s, data.data(), data.size()));
    char buf[65536];
    // A read returns only what is buffered (100 bytes) even when the buffer has far more room.
    EXPECT_EQ(mpv_read_cb(b.s, buf, sizeof buf), 100);
    EXPECT_EQ(std::string(buf, 100), data);

    // After the end: what is left, then 0. After a cancel: -1 even with data buffered.
    ASSERT_TRUE(ring_write(b.s, data.data(), 10));
    // eof is set straight on the record. With no worker, nothing else touches it.
    b.s->eof = 1;
    // After the end, buffered bytes are still handed out, here 4 and then the other 6, before a
    // read returns 0.
    EXPECT_EQ(mpv_read_cb(b.s, buf, 4), 4);
    EXPECT_EQ(mpv_read_cb(b.s, buf, sizeof buf), 6);
    EXPECT_EQ(mpv_read_cb(b.s, buf, sizeof buf), 0);
    b.s->eof = 0;
    ASSERT_TRUE(ring_write(b.s, data.data(), 10));
    // Once cancelled, reads return -1 even with 10 bytes still buffered.
    mpv_cancel_cb(b.s);
    EXPECT_EQ(mpv_read_cb(b.s, buf, sizeof buf), -1);
    b.s->eof = 1;
    EXPECT_EQ(mpv_read_cb(b.s, buf, sizeof buf), -1);  // cancelled wins over ended
    // A write after cancel is refused.
    EXPECT_FALSE(ring_write(b.s, data.data(), 1));
}

TEST(HlsRing, NineMebibytesPassThroughAnEightMebibyteRing)
{
    bare_stream b;
    const std::string data = pattern(9 * 1024 * 1024 + 12345, 2);
    std::atomic<bool> wrote{false};
    bool ok = false;
    // The data is larger than the ring, so the writer has to wait for the reader to make room.
    std::thread writer([&] {
        ok = ring_write(b.s, data.data(), data.size());
        wrote = true;
    });
    // The writer fills the ring and waits for room; every byte then arrives in order.
    std::string got;
    std::vector<char> buf(100000);
    while (got.size() < data.size()) {
        int64_t n = mpv_read_cb(b.s, buf.data(), buf.size());
        // Nothing here ends or cancels the stream, so a result of 0 or -1 would mean a lost wakeup
        // or a fault in the ring.
        ASSERT_GT(n, 0);
        got.append(buf.data(), (size_t)n);
    }
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == data);
    // When fully drained, the ring is empty, with head equal to tail.
    EXPECT_EQ(b.s->ring_used, 0);
    EXPECT_EQ(b.s->ring_head, b.s->ring_tail);
}

TEST(HlsRing, CancelReleasesABlockedWriterAndReader)
{
    bare_stream b;
    // One byte more than the ring holds, so the writer is certain to block on that last byte.
    const std::string data = pattern(hls_ring_size + 1, 3);
    bool ok = true;
    std::thread writer([&] { ok = ring_write(b.s, data.data(), data.size()); });
    // Wait until the ring is full, so the writer is blocked on the last byte.
    for (;;) {
        pthread_mutex_lock(&b.s->lock);
        bool full = b.s->ring_used == hls_ring_size;
        pthread_mutex_unlock(&b.s->lock);
        if (full)
            break;
        std::this_thread::yield();
    }
    // The cancel has to wake the waiting writer, which then returns false.
    mpv_cancel_cb(b.s);
    writer.join();
    EXPECT_FALSE(ok);

    bare_stream empty;
    int64_t result = 1;
    // The reader on an empty, unended ring either blocks until the cancel or starts after it. Both
    // paths must give -1.
    std::thread reader([&] {
        char buf[16];
        result = mpv_read_cb(empty.s, buf, sizeof buf);
    });
    mpv_cancel_cb(empty.s);
    reader.join();
    EXPECT_EQ(result, -1);
}

TEST(HlsRing, ConcurrentChunksArriveExactlyOnce)
{
    bare_stream b;
    const std::string data = pattern(40 * 1024 * 1024 + 777, 4);
    std::thread writer([&] {
        // Chunk sizes that do not divide the ring, so writes wrap at every position.
        size_t pos = 0, k = 0;
        // Chunks cycle through these six sizes, so writes cross the ring's end at many different
        // offsets.
        static const size_t sizes[] = {1, 188, 16384, 65537, 1316, 3 * 1024 * 1024 + 5};
        while (pos < data.size()) {
            size_t n = std::min(sizes[k++ % 6], data.size() - pos);
            ASSERT_TRUE(ring_write(b.s, data.data() + pos, n));
            pos += n;
        }
        // eof is set and readable broadcast under the lock, so a reader already waiting on an
        // empty ring wakes and gets 0.
        pthread_mutex_lock(&b.s->lock);
        b.s->eof = 1;
        pthread_cond_broadcast(&b.s->readable);
        pthread_mutex_unlock(&b.s->lock);
    });
    int64_t last = 1;
    // The odd read size (32781) keeps reads out of step with the writes.
    std::string got = read_all(b.s, 32768 + 13, &last);
    writer.join();
    // The final 0 shows the stream ended normally rather than being cancelled.
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(HlsRing, OversizedOrEmptyWriteCallsAreRefused)
{
    bare_stream b;
    segment_sink sink = {};
    sink.stream = b.s;
    char byte = 0;
    // A size or count of zero returns 0 and writes nothing.
    EXPECT_EQ(write_segment_cb(&byte, 0, 1, &sink), 0u);
    EXPECT_EQ(write_segment_cb(&byte, 1, 0, &sink), 0u);
    // 0x10000 × 0x8000 is 2^31 bytes. That call is refused with 0 as well, and no byte reaches the
    // ring.
    EXPECT_EQ(write_segment_cb(&byte, 0x10000, 0x8000, &sink), 0u);  // 2 GiB
    EXPECT_EQ(b.s->ring_used, 0);
}

TEST_F(engine_fixture, DestroyWaitsForAPlayerThatStillHoldsAStream)
{
    char uri[64];
    hls_stream *s = hls_stream_start(net, "twitch", "chan", nullptr, nullptr, 0, uri, sizeof uri);
    ASSERT_NE(s, nullptr);
    mpv_stream_cb_info info = {};
    // The open takes the player's hold, so the stop below cannot free the stream.
    ASSERT_EQ(mpv_open_cb(net, uri, &info), 0);
    hls_stream_stop(s);

    std::atomic<bool> destroyed{false};
    // hls_net_destroy blocks in this thread for as long as the player still holds a stream.
    std::thread destroyer([&] {
        hls_net_destroy(net);
        destroyed = true;
    });
    // The player's reads end at once: the stream is cancelled.
    char buf[16];
    EXPECT_EQ(mpv_read_cb(info.cookie, buf, sizeof buf), -1);
    // After 200 ms, destroy is still waiting. This is a timing check, not a proof that it waits
    // forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed);
    // Closing releases the last hold, and only then does destroy return.
    mpv_close_cb(info.cookie);
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // The engine is gone, so TearDown must receive null.
    net = nullptr;
}

TEST(HlsEngine, CreateAndDestroyWithoutStreams)
{
    int wakes = 0;
    // The wake callback counts its calls through user. With no streams, it is never called.
    hls_net *net = hls_net_create([](void *user) { ++*(int *)user; }, &wakes);
    ASSERT_NE(net, nullptr);
    hls_net_destroy(net);
    hls_net_destroy(nullptr);
    EXPECT_EQ(wakes, 0);
}

} // namespace
