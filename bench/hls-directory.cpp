// The directory and search side of the stream engine:
//   - parse time of a 1.5 MiB YouTube browse answer (shelves of live and recorded videos
//     with thumbnails, titles and tracking tokens) and the peak memory the parse needs;
//   - latency from hls_net_search_channels to its published answer against the local fake
//     platform server, with the background thread idle and with a prefetch job running.
// Run: build/bench/bench-hls-directory [benchmark options]
#include "hls-stream-internal.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "fake-server.h"

namespace {

// A deterministic browse answer of about `target` bytes: one "Live Now" shelf and further
// shelves whose videos are live one time in three.
std::string make_browse_answer(size_t target)
{
    // Shelves of 24 videos are appended until the text reaches `target`, so the answer can exceed
    // it by up to one shelf.
    std::string shelves;
    unsigned seed = 20261216;
    // A linear congruential step from a fixed seed, so every run builds the same bytes.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int video = 0;
    for (int shelf = 0; shelves.size() < target; shelf++) {
        std::string items;
        for (int i = 0; i < 24; i++, video++) {
            // Every video of shelf 0 is live; elsewhere a video is live when the step's value is
            // divisible by 3.
            bool live = shelf == 0 || next() % 3 == 0;
            char vid[16], views[64];
            // Ten zero-padded digits, e.g. video 7 gives "v0000000007", which fits the 16-byte
            // buffer.
            snprintf(vid, sizeof vid, "v%010d", video);
            // The first figure is in 1..900 and the second in 0..999, padded to three digits, as
            // in "412,007 watching".
            snprintf(views, sizeof views, live ? "%u,%03u watching" : "%u,%03u views", next() % 900 + 1, next() % 1000);
            std::string thumbs;
            // Four thumbnails per video, sized 168x94 times one to four.
            for (int t = 0; t < 4; t++)
                thumbs += std::string(t ? "," : "") + "{\"url\":\"https://i.ytimg.com/vi/" + vid + "/hq" +
                          std::to_string(t) + ".jpg?sqp=" + std::string(48, (char)('a' + next() % 26)) +
                          "\",\"width\":" + std::to_string(168 * (t + 1)) + ",\"height\":" +
                          std::to_string(94 * (t + 1)) + "}";
            // Each item after the first is preceded by a comma, keeping the array valid JSON.
            items += std::string(i ? "," : "") + "{\"richItemRenderer\":{\"content\":{\"videoRenderer\":{\"videoId\":\"" +
                     vid + "\",\"thumbnail\":{\"thumbnails\":[" + thumbs +
                     "]},\"title\":{\"runs\":[{\"text\":\"Stream n\\u00b0" + std::to_string(video) +
                     " \\u2014 chill music \\u266b\"}]},\"shortBylineText\":{\"runs\":[{\"text\":\"Channel " +
                     std::to_string(video % 300) +
                     "\",\"navigationEndpoint\":{\"browseEndpoint\":{\"browseId\":\"UC" + std::string(22, 'x') +
                     "\",\"canonicalBaseUrl\":\"/@channel" + std::to_string(video % 300) +
                     "\"}}}]},\"viewCountText\":{\"runs\":[{\"text\":\"" + views + "\"}]}," +
                     (live ? "\"badges\":[{\"metadataBadgeRenderer\":{\"style\":\"BADGE_STYLE_TYPE_LIVE_NOW\"}}]," : "") +
                     "\"trackingParams\":\"" + std::string(96, (char)('A' + next() % 26)) + "\"}}}}";
        }
        shelves += std::string(shelf ? "," : "") +
                   "{\"richSectionRenderer\":{\"content\":{\"richShelfRenderer\":{\"title\":{\"runs\":[{\"text\":\"" +
                   (shelf == 0 ? "Live Now" : "Recommended") + "\"}]},\"contents\":[" + items + "]}}}}";
    }
    // The shelves are wrapped in the browse page's outer objects; all the size comes from the
    // shelves.
    return "{\"contents\":{\"twoColumnBrowseResultsRenderer\":{\"tabs\":[{\"tabRenderer\":{\"content\":{"
           "\"richGridRenderer\":{\"contents\":[" +
           shelves + "]}}}}]}}}";
}

const std::string &browse_answer()
{
    // 3 << 19 is 1,572,864 bytes (1.5 MiB); the text is built on the first call only.
    static const std::string text = make_browse_answer(3 << 19);
    return text;
}

void BM_parse_youtube_top(benchmark::State &state)
{
    const std::string &text = browse_answer();
    hls_suggestion out[hls_popular_limit];
    int n = 0;
    for (auto _ : state) {
        // The benchmark argument caps the entries the parse fills: hls_popular_limit or 16.
        n = hls_parse_youtube_top(text.c_str(), out, (int)state.range(0));
        benchmark::DoNotOptimize(out);
    }
    // Each iteration counts the whole answer, so the reported rate is parse bytes per second.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["entries"] = n;
    state.counters["answer_KiB"] = (double)text.size() / 1024;
}

long peak_rss_kib()
{
    // VmHWM is the process's peak resident set in kB; -1 is returned when the line is not found.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// Peak resident memory the parse adds: the kernel's high-water mark is reset first.
void report_parse_memory()
{
    const std::string &text = browse_answer();
    hls_suggestion out[hls_popular_limit];
    // On Linux, writing 5 to clear_refs resets the high-water mark, so `after - before` is what
    // this parse adds.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = peak_rss_kib();
    int n = hls_parse_youtube_top(text.c_str(), out, hls_popular_limit);
    long after = peak_rss_kib();
    printf("browse answer %.0f KiB, %d entries: parse peak memory %+ld KiB (high-water mark %ld -> %ld KiB)\n",
           (double)text.size() / 1024, n, after - before, before, after);
}

// The fake platform server of the tests, for the whole run.
bool start_platform_fake(fake_server &fake)
{
    // The fake keeps its files, including the CA, under TMPDIR or /tmp.
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vellicor-fakes";
    if (!start_fake(fake, "platform.py", {"--dir", dir}))
        return false;
    use_fake(fake, dir + "/ca.pem");
    return true;
}

// Stays null when the fake platform server did not start.
fake_server *server;

// hls_net calls `wake` from its thread; counting and notifying under the mutex means a waiter that
// checks its predicate under the same mutex cannot miss a wake.
struct waker {
    std::mutex mutex;
    std::condition_variable cond;
    int wakes = 0;
    static void wake(void *user)
    {
        auto *self = (waker *)user;
        std::lock_guard<std::mutex> hold(self->mutex);
        self->wakes++;
        self->cond.notify_all();
    }
};

// True once the published search answer belongs to `query`; an earlier round's answer does not
// match, because each round uses a new query.
bool answered(hls_net *net, const char *query)
{
    char q[101];
    hls_suggestion out[hls_search_limit];
    hls_net_copy_search(net, nullptr, q, out, hls_search_limit);
    return strcmp(q, query) == 0;
}

// Arg 0: the background thread is idle; arg 1: a prefetch job has just started.
void BM_search_latency(benchmark::State &state)
{
    if (!server) {
        state.SkipWithError("fake platform server did not start");
        return;
    }
    waker w;
    hls_net *net = hls_net_create(waker::wake, &w);
    bool with_prefetch = state.range(0) == 1;
    int round = 0;
    for (auto _ : state) {
        char query[32], channel[32];
        snprintf(query, sizeof query, "query%d", round);
        snprintf(channel, sizeof channel, "live_bench%d", round++);
        // Untimed: queue a prefetch, then spin until the queue is empty, so the timed search
        // starts while the thread is busy with that job.
        if (with_prefetch) {
            state.PauseTiming();
            hls_net_prefetch_url(net, "kick", channel, nullptr);
            for (;;) {  // until the thread has taken the job
                pthread_mutex_lock(&net->lock);
                int waiting = net->prefetch_q_count;
                pthread_mutex_unlock(&net->lock);
                if (!waiting)
                    break;
                std::this_thread::yield();
            }
            state.ResumeTiming();
        }
        hls_net_search_channels(net, "kick", query);
        std::unique_lock<std::mutex> hold(w.mutex);
        // The predicate is rechecked after every wake, so wakes for other events only cause
        // another check.
        w.cond.wait(hold, [&] { return answered(net, query); });
        hold.unlock();
        // Untimed: wait until the prefetch result is taken, so the next round does not start with
        // it still pending.
        if (with_prefetch) {
            state.PauseTiming();
            char p[16], c[101];
            hls_variant_list list;
            std::unique_lock<std::mutex> again(w.mutex);
            w.cond.wait(again, [&] { return hls_net_take_prefetched(net, p, c, &list) == 1; });
            state.ResumeTiming();
        }
    }
    hls_net_destroy(net);
}

BENCHMARK(BM_parse_youtube_top)->Arg(hls_popular_limit)->Arg(16)->Unit(benchmark::kMillisecond);
// Real time, because the search runs on hls_net's thread and the main thread's CPU time would
// leave it out.
BENCHMARK(BM_search_latency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    // Ignoring SIGPIPE turns a write to a closed pipe or socket into an error return rather than
    // the end of the process.
    signal(SIGPIPE, SIG_IGN);
    // Runs once before the benchmarks, so its figure is printed ahead of the table.
    report_parse_memory();
    fake_server fake;
    // The fake lives in main's scope for the whole run and is stopped by its destructor on return;
    // if it did not start, `server` stays null and the search benchmark skips.
    if (start_platform_fake(fake))
        server = &fake;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
