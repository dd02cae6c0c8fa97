// The engine's background thread against the fake platforms (real libcurl over TLS): channel
// searches, prefetch jobs and the popular directory, their order and priorities, and a
// destroy that must not wait for a stalled request.
#include "hls-stream-internal.h"

#include "fake-platform.h"
#include "hls-harness.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

// Hang guard only: every wait normally ends within milliseconds of its event.
constexpr auto hang_guard = std::chrono::seconds(120);

// One server for the whole run: the engine reads VELLICOR_CONNECT_TO once per process.
fake_platform &server()
{
    // Built once on first use and never deleted, so the server outlives every test. If it fails to
    // start, no variables are set and SetUp's port check reports the failure.
    static fake_platform *fp = [] {
        auto *p = new fake_platform;
        if (start_fake_platform(*p))
            for (const std::string &entry : fake_platform_env(*p)) {
                // Split at the first '=' only, so a value may itself contain '='.
                size_t eq = entry.find('=');
                setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
            }
        return p;
    }();
    return *fp;
}

// curl write callback that accepts and discards the body; returning less than size * count would
// make curl fail the transfer.
size_t ignore_body(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Sets the fake's top-answer behaviours or releases held requests.
void control(const std::string &query)
{
    // Sends one GET over TLS to the fake's control path, trusting the fake's own CA file.
    CURL *curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string url = fake_platform_origin(server()) + "/directory-control?" + query;
    std::string ca = fake_platform_ca(server());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle is cleaned up before the assertions, because a failing ASSERT returns from this
    // helper at once and would otherwise leak it.
    curl_easy_cleanup(curl);
    ASSERT_EQ(rc, CURLE_OK);
    ASSERT_EQ(status, 200);
}

// Polls every 5 ms until done() holds. It returns false once hang_guard has passed, so callers
// wrap it in ASSERT_TRUE.
bool wait_until(const std::function<bool()> &done)
{
    auto end = std::chrono::steady_clock::now() + hang_guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Builds a fragment such as "kind": "held", spaced exactly as the fake's log entries are.
std::string field(const char *name, const std::string &value)
{
    return "\"" + std::string(name) + "\": \"" + value + "\"";
}

size_t count_requests(const std::vector<std::string> &fragments)
{
    return fake_platform_requests(server(), fragments).size();
}

// Index in the log of the first request with all fragments, or -1.
int log_index(const std::vector<std::string> &fragments)
{
    // Takes one snapshot of the log and scans it in order, so indices from two calls can be
    // compared as request order.
    std::vector<std::string> log = fake_platform_log(server());
    for (size_t i = 0; i < log.size(); i++) {
        bool all = true;
        for (const std::string &f : fragments)
            all = all && log[i].find(f) != std::string::npos;
        if (all)
            return (int)i;
    }
    return -1;
}

// True once the fake has logged a request it is holding for that channel; the engine's job stays
// blocked until a release=name control.
bool wait_held(const std::string &name)
{
    return wait_until([&] { return count_requests({field("kind", "held"), field("name", name)}) > 0; });
}

std::string show(const hls_suggestion &s)
{
    // E.g. "kick/gamer 0 live"; a channel that is not live has no suffix.
    return std::string(s.platform) + "/" + s.channel + " " + std::to_string(s.viewers) + (s.live ? " live" : "");
}

// Creates a fresh engine per test against the shared server and counts its wake callbacks.
struct background_fixture : ::testing::Test {
    hls_net *net = nullptr;
    std::mutex mutex;
    int wakes = 0;

    // Static so it can be passed as a plain C callback with the fixture as user; it runs on the
    // engine's thread, hence the mutex.
    static void on_wake(void *user)
    {
        auto *self = (background_fixture *)user;
        std::lock_guard<std::mutex> hold(self->mutex);
        self->wakes++;
    }
    int wake_count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return wakes;
    }
    void SetUp() override
    {
        // The streamed message is the server's first output line, which explains a failed start.
        ASSERT_GT(fake_platform_port(server()), 0) << server().server.first_line;
        // The server is shared across tests, so behaviours an earlier test set are reset to ok
        // here.
        control("twitch=ok&kick=ok&youtube=ok");
        net = hls_net_create(on_wake, this);
        ASSERT_NE(net, nullptr);
    }
    void TearDown() override
    {
        // The engine is destroyed before checking mismatches, so its last requests are counted
        // too.
        if (net)
            hls_net_destroy(net);
        EXPECT_EQ(fake_platform_mismatches(server()), std::vector<std::string>{});
    }

    // The latest search answer as "platform query: entries...".
    std::string search_answer()
    {
        // Sized as the copy functions expect; the "?" stays if nothing is copied, so the answer
        // prefix cannot match by chance.
        char platform[16] = "?", query[101] = "?";
        hls_suggestion out[hls_search_limit];
        int n = hls_net_copy_search(net, platform, query, out, hls_search_limit);
        std::string text = std::string(platform) + " " + query + ":";
        for (int i = 0; i < n; i++)
            text += " [" + show(out[i]) + "]";
        return text;
    }
    bool wait_search(const std::string &platform, const std::string &query)
    {
        // rfind at position 0 is a starts-with test on the "platform query:" prefix.
        return wait_until([&] { return search_answer().rfind(platform + " " + query + ":", 0) == 0; });
    }
    // Drains finished prefetches until take returns 0, each as "platform/channel variant-count".
    std::vector<std::string> take_all()
    {
        std::vector<std::string> taken;
        char platform[16], channel[101];
        hls_variant_list list;
        while (hls_net_take_prefetched(net, platform, channel, &list))
            taken.push_back(std::string(platform) + "/" + channel + " " + std::to_string(list.count));
        return taken;
    }
    // Reads engine internals under the engine's own lock; true while a directory fetch runs or is
    // queued.
    int popular_fetching()
    {
        pthread_mutex_lock(&net->lock);
        int v = net->popular_fetching || net->popular_requested;
        pthread_mutex_unlock(&net->lock);
        return v;
    }
};

// The cases show normalisation: an unknown platform falls back to twitch, yt becomes youtube, and
// queries are lowercased with the YouTube @ removed. A failing API still publishes an empty answer
// for that query.
TEST_F(background_fixture, SearchesOfEachPlatform)
{
    struct {
        const char *platform, *query;
        std::string want;
    } cases[] = {
        {"twitch", "Gamer", "twitch gamer: [twitch/gamer 0 live] [twitch/gamer_fan 0]"},
        {"nowhere", "gamer2", "twitch gamer2: [twitch/gamer2 0 live] [twitch/gamer2_fan 0]"},
        {"kick", "gamer", "kick gamer: [kick/gamer 0 live] [kick/gamer-off 0]"},
        {"yt", "@Gamer.tv",
         "youtube gamer.tv: [youtube/@gamer.tv 1234 live] [youtube/vidgamertv_ 77 live] [youtube/@gamer.tv-vod 56]"},
        {"kick", "api-500_x", "kick api-500_x:"},
        {"youtube", "notjson_y", "youtube notjson_y:"},
    };
    for (const auto &c : cases) {
        hls_net_search_channels(net, c.platform, c.query);
        // Splits the expected text: the platform before the first space and the query up to the
        // colon, e.g. "youtube gamer.tv: ..." gives youtube and gamer.tv.
        std::string platform = c.want.substr(0, c.want.find(' '));
        std::string query = c.want.substr(platform.size() + 1, c.want.find(':') - platform.size() - 1);
        ASSERT_TRUE(wait_search(platform, query)) << c.query;
        EXPECT_EQ(search_answer(), c.want);
    }
    // Queries the platform's rules reject leave the last answer in place and send nothing.
    size_t before = fake_platform_log(server()).size();
    hls_net_search_channels(net, "kick", "no spaces");
    hls_net_search_channels(net, "kick", "-dash");
    hls_net_search_channels(net, "kick", "");
    hls_net_search_channels(net, "kick", nullptr);
    hls_net_search_channels(nullptr, "kick", "fine");
    hls_net_search_channels(net, "kick", "last");
    ASSERT_TRUE(wait_search("kick", "last"));
    // Of the six calls only "last" reaches the server: the others are rejected before any request.
    EXPECT_EQ(fake_platform_log(server()).size(), before + 1);

    hls_suggestion out[2];
    // Null name buffers copy entries only; a limit of 0, a null output array or a null engine
    // copies nothing.
    EXPECT_EQ(hls_net_copy_search(net, nullptr, nullptr, out, 1), 1);
    EXPECT_EQ(hls_net_copy_search(net, nullptr, nullptr, out, 0), 0);
    EXPECT_EQ(hls_net_copy_search(net, nullptr, nullptr, nullptr, 2), 0);
    EXPECT_EQ(hls_net_copy_search(nullptr, nullptr, nullptr, out, 2), 0);
}

TEST_F(background_fixture, SearchIsServedBeforeWaitingPrefetches)
{
    // The held master blocks the background thread, so the next prefetch and both searches queue
    // behind it.
    hls_net_prefetch_url(net, "kick", "held-s1", "720p");
    hls_net_prefetch_url(net, "kick", "after_s1", nullptr);
    ASSERT_TRUE(wait_held("held-s1"));
    // Both requests arrive while the prefetch runs: only the newest is searched, and before
    // the prefetch that waits.
    hls_net_search_channels(net, "twitch", "first");
    hls_net_search_channels(net, "kick", "second");
    control("release=held-s1");
    ASSERT_TRUE(wait_search("kick", "second"));
    EXPECT_EQ(search_answer(), "kick second: [kick/second 0 live] [kick/second-off 0]");
    // Three wakes: the search answer and two prefetch results.
    ASSERT_TRUE(wait_until([&] { return wake_count() >= 3; }));
    EXPECT_EQ(take_all(), (std::vector<std::string>{"kick/held-s1 4", "kick/after_s1 4"}));

    // Log positions prove the order: the held master, then the search, then the waiting job's
    // first request.
    int search = log_index({field("kind", "kick-search"), field("channel", "second")});
    int held_master = log_index({field("kind", "master"), field("channel", "held-s1")});
    int next_job = log_index({field("kind", "kick-api"), field("channel", "after_s1")});
    EXPECT_GE(search, 0);
    EXPECT_LT(held_master, search);
    EXPECT_LT(search, next_job);
    // The older search was replaced before it ran, so none of its requests reach the server.
    EXPECT_EQ(count_requests({field("channel", "first")}), 0u);
}

TEST_F(background_fixture, PrefetchResultsComeInFinishOrder)
{
    hls_net_prefetch_url(net, "kick", "held-p1", "");
    ASSERT_TRUE(wait_held("held-p1"));
    hls_net_prefetch_url(net, "kick", "live_pa", "audio");
    hls_net_prefetch_url(net, "twitch", "offline_pb", nullptr);  // fails: no result
    hls_net_prefetch_url(net, "kick", "live_pa", "720p");        // waits already: dropped
    hls_net_prefetch_url(net, "kick", "held-p1", nullptr);       // has started: queued again
    hls_net_prefetch_url(net, "kick", "audio_pd", nullptr);      // needs the fallback: no result
    hls_net_prefetch_url(net, "youtube", "@live_pc", nullptr);
    hls_net_prefetch_url(net, "kick", "", nullptr);
    hls_net_prefetch_url(net, nullptr, "x", nullptr);
    hls_net_prefetch_url(nullptr, "kick", "x", nullptr);
    control("release=held-p1");
    // Four wakes, one per result the take below expects; the failing jobs publish nothing.
    ASSERT_TRUE(wait_until([&] { return wake_count() >= 4; }));
    EXPECT_EQ(take_all(), (std::vector<std::string>{"kick/held-p1 4", "kick/live_pa 4", "kick/held-p1 4",
                                                    "youtube/@live_pc 4"}));
    // The queued quality selected the variant that was warmed up.
    EXPECT_EQ(count_requests({field("kind", "media"), field("channel", "live_pa"), field("variant", "audio_only")}),
              1u);
    // Empty and null quality both lead held-p1 to 1080p60, once for each of its two runs.
    EXPECT_EQ(count_requests({field("kind", "media"), field("channel", "held-p1"), field("variant", "1080p60")}),
              2u);
    EXPECT_EQ(count_requests({field("channel", "audio_pd"), field("kind", "media")}), 0u);
    EXPECT_EQ(count_requests({field("kind", "kick-api"), field("channel", "live_pa")}), 1u);
    char platform[16] = "", channel[101] = "";
    hls_variant_list list;
    // Once drained, take returns 0; a null list or a null engine also returns 0.
    EXPECT_EQ(hls_net_take_prefetched(net, platform, channel, &list), 0);
    EXPECT_EQ(hls_net_take_prefetched(net, platform, channel, nullptr), 0);
    EXPECT_EQ(hls_net_take_prefetched(nullptr, platform, channel, &list), 0);
}

// While held-q1 runs, seventeen jobs are offered: job_q1 to job_q16 wait and job_q17 is refused.
// After the release, results fill to sixteen with held-q1 and job_q1 to job_q15, so job_q16 runs
// but its result is lost.
TEST_F(background_fixture, FullQueuesDropTheSurplus)
{
    hls_net_prefetch_url(net, "kick", "held-q1", nullptr);
    ASSERT_TRUE(wait_held("held-q1"));
    for (int i = 1; i <= 17; i++)
        hls_net_prefetch_url(net, "kick", ("job_q" + std::to_string(i)).c_str(), nullptr);
    control("release=held-q1");
    // Seventeen jobs finish; the last finds sixteen results untaken and is dropped, but it
    // still wakes the shell.
    ASSERT_TRUE(wait_until([&] { return wake_count() >= 17; }));
    std::vector<std::string> taken = take_all();
    ASSERT_EQ(taken.size(), 16u);
    EXPECT_EQ(taken.front(), "kick/held-q1 4");
    EXPECT_EQ(taken.back(), "kick/job_q15 4");
    EXPECT_EQ(count_requests({field("kind", "master"), field("channel", "job_q16")}), 1u);
    // The refused job never reaches the server.
    EXPECT_EQ(count_requests({field("channel", "job_q17")}), 0u);
}

TEST_F(background_fixture, PopularDirectoryOfAllPlatformsIsFetchedOnce)
{
    // The Twitch top request is held, keeping the directory fetch in progress.
    control("twitch=held-d1");
    // One spare slot lets the copy below prove it stops at the limit even when there is room for
    // more.
    hls_suggestion out[hls_popular_limit + 1];
    EXPECT_EQ(hls_net_copy_popular(net, out, hls_popular_limit), 0);
    // The second load, made before the fetch finishes, must not start another fetch.
    hls_net_load_popular(net);
    hls_net_load_popular(net);
    ASSERT_TRUE(wait_held("held-d1"));
    // Asked for again while it is being fetched: that fetch answers both.
    hls_net_load_popular(net);
    pthread_mutex_lock(&net->lock);
    // No second fetch is queued while the first runs.
    EXPECT_EQ(net->popular_requested, 0);
    pthread_mutex_unlock(&net->lock);
    control("release=held-d1");
    ASSERT_TRUE(wait_until([&] { return hls_net_copy_popular(net, out, 1) == 1; }));
    // Once loaded, further loads fetch nothing, as the request counts at the end confirm.
    hls_net_load_popular(net);

    int n = hls_net_copy_popular(net, out, hls_popular_limit + 1);
    ASSERT_EQ(n, hls_popular_limit);
    // The merged list is ordered by viewer count, highest first.
    for (int i = 1; i < n; i++)
        EXPECT_GE(out[i - 1].viewers, out[i].viewers) << i;
    std::vector<std::string> youtube, tail;
    int twitch = 0, kick = 0;
    for (int i = 0; i < n; i++) {
        std::string platform = out[i].platform;
        twitch += platform == "twitch";
        kick += platform == "kick";
        if (platform == "youtube")
            youtube.push_back(show(out[i]));
        EXPECT_TRUE(out[i].live) << show(out[i]);
    }
    EXPECT_EQ(show(out[0]), "twitch/bigstreamer 2147483647 live");
    EXPECT_EQ(twitch, 30);
    // Together with twitch and the five YouTube entries this fills the list up to
    // hls_popular_limit.
    EXPECT_EQ(kick, 93);  // every place the other two leave
    EXPECT_EQ(youtube, (std::vector<std::string>{"youtube/@gamecast 1234567 live", "youtube/UCaaaaaaaaaaaaaaaaaaaaaa 3400 live",
                                                 "youtube/@newsdesk 12 live", "youtube/liveNowVid3 0 live",
                                                 "youtube/@badgeonly 0 live"}));
    // A channel on both Kick pages is listed once, with its larger count.
    std::vector<std::string> named;
    for (int i = 0; i < n; i++)
        if (strcmp(out[i].channel, "kickdup") == 0 || strcmp(out[i].channel, "shroud") == 0)
            named.push_back(show(out[i]));
    EXPECT_EQ(named, (std::vector<std::string>{"twitch/shroud 45000 live", "kick/kickdup 9000 live"}));
    // Equal counts keep the merge order: Twitch before YouTube.
    EXPECT_EQ(show(out[n - 3]), "twitch/noviews 0 live");
    EXPECT_EQ(show(out[n - 2]), "youtube/liveNowVid3 0 live");

    // A shorter copy returns exactly the first entries of the full list, byte for byte.
    hls_suggestion top[10];
    ASSERT_EQ(hls_net_copy_popular(net, top, 10), 10);
    EXPECT_EQ(memcmp(top, out, sizeof top), 0);
    EXPECT_EQ(hls_net_copy_popular(net, top, 0), 0);
    EXPECT_EQ(hls_net_copy_popular(nullptr, top, 10), 0);
    // A null engine is ignored.
    hls_net_load_popular(nullptr);

    // Loaded once per engine: later requests fetch nothing.
    hls_net_search_channels(net, "kick", "sync");
    ASSERT_TRUE(wait_search("kick", "sync"));
    EXPECT_EQ(count_requests({field("kind", "twitch-top")}), 1u);
    // Two Kick top requests, one per page, for this single fetch.
    EXPECT_EQ(count_requests({field("kind", "kick-top")}), 2u);
    EXPECT_EQ(count_requests({field("kind", "youtube-top")}), 1u);
}

TEST_F(background_fixture, PopularDirectoryFailures)
{
    // One platform failing leaves the others' entries.
    control("twitch=api-500&kick=notjson&youtube=ok");
    // Twitch and Kick fail, so only YouTube's five entries are published.
    hls_net_load_popular(net);
    hls_suggestion out[hls_popular_limit];
    ASSERT_TRUE(wait_until([&] { return hls_net_copy_popular(net, out, hls_popular_limit) > 0; }));
    EXPECT_EQ(hls_net_copy_popular(net, out, hls_popular_limit), 5);
    // The engine is replaced mid-test; TearDown destroys the second one.
    hls_net_destroy(net);

    // All failing publishes nothing, and a later request tries again.
    control("twitch=api-503&kick=api-404&youtube=empty");
    // Created without a wake callback; the test polls instead.
    net = hls_net_create(nullptr, nullptr);
    ASSERT_NE(net, nullptr);
    size_t youtube_before = count_requests({field("kind", "youtube-top")});
    hls_net_load_popular(net);
    // Waiting for the last platform's request and the end of the fetch ensures the empty result is
    // final, not just not yet published.
    ASSERT_TRUE(wait_until([&] {
        return count_requests({field("kind", "youtube-top")}) > youtube_before && !popular_fetching();
    }));
    EXPECT_EQ(hls_net_copy_popular(net, out, hls_popular_limit), 0);
    control("twitch=ok&kick=ok&youtube=ok");
    hls_net_load_popular(net);
    ASSERT_TRUE(wait_until([&] { return hls_net_copy_popular(net, out, hls_popular_limit) > 0; }));
    // The retry fetches again and publishes the full list, so a failed fetch does not count as
    // loaded.
    EXPECT_EQ(hls_net_copy_popular(net, out, hls_popular_limit), hls_popular_limit);
}

TEST_F(background_fixture, DestroyDoesNotWaitForAStalledTask)
{
    // Each case starts a task whose request the fake stalls, and names a log fragment that
    // identifies that request.
    struct {
        const char *name;
        std::function<void(hls_net *)> start;
        std::string stalled;
    } cases[] = {
        {"search", [](hls_net *n) { hls_net_search_channels(n, "youtube", "stall_s"); }, field("kind", "youtube-search")},
        {"prefetch", [](hls_net *n) { hls_net_prefetch_url(n, "kick", "master-stall_p", nullptr); },
         field("channel", "master-stall_p")},
        {"directory",
         [](hls_net *n) {
             control("kick=stall");
             hls_net_load_popular(n);
         },
         field("kind", "kick-top")},
    };
    for (const auto &c : cases) {
        // The transfer must be cut, not left to its own time limit; a try that a busy machine
        // made too slow to tell runs again.
        for (int tries = 1;; tries++) {
            // A handle destroyed in the previous try or case is replaced with a new engine.
            if (!net)
                net = hls_net_create(nullptr, nullptr);
            ASSERT_NE(net, nullptr);
            // Counting stalled requests from before this try keeps an earlier try's stall from
            // ending the wait early.
            size_t before = count_requests({c.stalled, "\"status\": \"stalled\""});
            auto made = std::chrono::steady_clock::now();
            c.start(net);
            ASSERT_TRUE(wait_until([&] { return count_requests({c.stalled, "\"status\": \"stalled\""}) > before; }))
                << c.name;
            // net is cleared before the destroy, so neither TearDown nor the next try touches the
            // destroyed handle.
            hls_net *closing = net;
            net = nullptr;
            hls_net_destroy(closing);
            // The time is measured from the task's start: only a destroy that cut the stalled
            // transfer finishes within engine_request_limit.
            if (std::chrono::steady_clock::now() - made < engine_request_limit)
                break;
            if (tries == 3) {
                ADD_FAILURE() << c.name << ": the destroy ended only after the request's own time limit, " << tries
                              << " times";
                break;
            }
        }
    }
}

} // namespace
