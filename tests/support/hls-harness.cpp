/*
 * Runs the stream engine against one fake platform server per test program and turns what it does
 * into things a test can check. shared_platform starts the server lazily and exports its
 * environment before any hls_engine is built. Each hls_engine counts wake callbacks under its
 * mutex, and next_event pairs that count with hls_stream_poll so that a waiting test sleeps until
 * the engine has news. fetch, origin_segment, segment_requests and count_requests read the
 * server's side: its files and its request log.
 */
#include "hls-harness.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace test_support {

// Owned here and deleted by the atexit handler that shared_platform registers.
static fake_platform *shared = nullptr;

static void stop_shared_platform()
{
    delete shared;
    shared = nullptr;
}

fake_platform &shared_platform()
{
    if (!shared) {
        shared = new fake_platform;
        if (!start_fake_platform(*shared))
            ADD_FAILURE() << "fake platform did not start: " << shared->server.first_line;
        // Each entry is split at its first '=': for "A=b=c" the name is "A" and the value "b=c".
        for (const std::string &entry : fake_platform_env(*shared)) {
            size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        atexit(stop_shared_platform);  // the server and its log go with the program
    }
    return *shared;
}

hls_engine::hls_engine()
{
    // Called first so the environment entries it sets are in place before hls_net_create runs.
    shared_platform();
    net = hls_net_create(
        [](void *user) {
            auto *self = (hls_engine *)user;
            std::lock_guard<std::mutex> hold(self->lock);
            self->wakes++;
            self->woken.notify_all();
        },
        this);
}

hls_engine::~hls_engine()
{
    hls_net_destroy(net);
}

unsigned long long hls_engine::wait_wake(unsigned long long seen, int timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock);
    // The predicate absorbs spurious wake-ups; the count is returned either way, so a caller tells
    // a wake from a timeout only by comparing it with seen.
    woken.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return wakes > seen; });
    return wakes;
}

bool next_event(hls_engine &engine, hls_stream *s, hls_event *out, int limit_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        unsigned long long seen;
        {
            // The count is read before polling, so a wake that lands after hls_stream_poll found
            // nothing leaves wakes above seen, and wait_wake returns at once instead of sleeping
            // through it.
            std::lock_guard<std::mutex> hold(engine.lock);
            seen = engine.wakes;
        }
        if (hls_stream_poll(s, out))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits at most 200 ms at a time so the deadline is checked even when no wake comes.
        engine.wait_wake(seen, 200);
    }
}

std::vector<hls_event> opening_events(hls_engine &engine, hls_stream *s, int limit_ms)
{
    std::vector<hls_event> events;
    hls_event e;
    while (next_event(engine, s, &e, limit_ms)) {
        events.push_back(e);
        // Switch events are collected and the loop goes on; the first event of any other kind is
        // kept and ends it. On timeout, the events gathered so far are returned.
        if (e.kind != hls_event_kick_switch)
            break;
    }
    return events;
}

static size_t append_body(char *data, size_t size, size_t count, void *user)
{
    ((std::string *)user)->append(data, size * count);
    // Returning fewer bytes than were handed in would make libcurl fail the transfer.
    return size * count;
}

std::string fetch(const std::string &url)
{
    std::string body;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, fake_platform_ca(shared_platform()).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Keeps libcurl from using signals inside this multi-threaded test process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? body : "";
}

std::string origin_segment(const std::string &variant, long long seq)
{
    // Computed once per program from the origin's /_info answer; when the pattern does not match,
    // "" is kept.
    static std::string folder = [] {
        std::smatch m;
        std::string info = fetch(fake_platform_origin(shared_platform()) + "/_info");
        std::regex_search(info, m, std::regex("\"folder\": \"([^\"]*)\""));
        return m.size() > 1 ? m[1].str() : std::string();
    }();
    char name[32];
    // The number wraps at 30 and takes three digits: seq 47 gives "/017.ts".
    snprintf(name, sizeof name, "/%03lld.ts", seq % 30);
    return read_file(folder + "/" + variant + name);
}

// Pulls the integer after "key": from one log line, or returns fallback when the key is absent, so
// a missing status reads as 0.
static long long json_number(const std::string &line, const std::string &key, long long fallback)
{
    std::smatch m;
    if (std::regex_search(line, m, std::regex("\"" + key + "\": (-?[0-9]+)")))
        return std::stoll(m[1].str());
    return fallback;
}

std::vector<segment_request> segment_requests(const std::string &channel)
{
    std::vector<segment_request> out;
    for (const std::string &line :
         fake_platform_requests(shared_platform(), {"\"kind\": \"segment\"", "\"channel\": \"" + channel + "\""})) {
        segment_request r;
        r.seq = json_number(line, "seq", -1);
        r.status = (int)json_number(line, "status", 0);
        // Both flags are plain substring tests on the whole line.
        r.cut = line.find("\"cut\": true") != std::string::npos;
        r.ranged = line.find("\"range\": [") != std::string::npos;
        out.push_back(r);
    }
    return out;
}

int count_requests(const std::string &kind, const std::string &channel)
{
    return (int)fake_platform_requests(shared_platform(),
                                       {"\"kind\": \"" + kind + "\"", "\"channel\": \"" + channel + "\""})
        .size();
}

} // namespace test_support
