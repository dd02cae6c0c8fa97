// Driving the stream engine against the fake platform server: one server per test program,
// engines whose wake-ups a test can wait for, event collection and the segment files the
// live origin serves.
#pragma once

#include "fake-platform.h"
#include "hls-stream.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// The server shared by every test of one program. The engine reads VELLICOR_CONNECT_TO and
// CURL_CA_BUNDLE from the environment, which this sets once.
fake_platform &shared_platform();

// An engine whose wake callback a test can wait on.
struct hls_engine {
    hls_net *net = nullptr;
    std::mutex lock;
    std::condition_variable woken;
    unsigned long long wakes = 0;

    hls_engine();
    ~hls_engine();
    hls_engine(const hls_engine &) = delete;
    hls_engine &operator=(const hls_engine &) = delete;

    // Waits until the wake count passes `seen` or timeout_ms passes; returns the count.
    unsigned long long wait_wake(unsigned long long seen, int timeout_ms);
};

// Polls s until an event arrives (or limit_ms passes, a hang guard): true with *out.
bool next_event(hls_engine &engine, hls_stream *s, hls_event *out, int limit_ms = 120000);

// Events of a stream until its first ready, fallback or error event (included).
std::vector<hls_event> opening_events(hls_engine &engine, hls_stream *s, int limit_ms = 120000);

// The engine gives up on a request 15 s after it began (and on a segment after 15 s without
// data). A stop or destroy that is over sooner after the request was made has cut the
// transfer; one that took longer proves nothing either way, since a busy machine may delay
// anything by seconds.
constexpr std::chrono::seconds engine_request_limit{15};

// A GET through libcurl that trusts the shared server's CA; "" on failure.
std::string fetch(const std::string &url);

// The bytes of the live origin's segment with this number for a variant.
std::string origin_segment(const std::string &variant, long long seq);

// Segment answers of the log for a channel, in request order.
struct segment_request {
    long long seq = -1;
    int status = 0;  // 0 when the answer never came ("stalled")
    bool cut = false;
    bool ranged = false;
};
std::vector<segment_request> segment_requests(const std::string &channel);

// Log lines of a kind ("media", "master", "segment", ...) for a channel.
int count_requests(const std::string &kind, const std::string &channel);

} // namespace test_support
