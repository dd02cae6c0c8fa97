// The stream engine against a local live origin (the fake platform server of the tests):
//   - time from hls_stream_start to libmpv's first frame through our protocol, against
//     libmpv loading the same master playlist with its own HLS demuxer; their ratio;
//   - playlist requests per minute of one playing stream;
//   - ring buffer throughput against a Linux pipe with the same chunk sizes.
// Run: build/bench/bench-hls-stream [--runs N] [--minute-seconds S] [benchmark options]
#include "hls-stream-internal.h"

#include <benchmark/benchmark.h>
#include <mpv/client.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine-first-frame.h"
#include "fake-server.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Returns fractional milliseconds, so a 1.25 ms interval stays 1.25 and is not truncated to 1.
double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The fake platform server, started for the whole run.
struct origin_server {
    fake_server fake;
    int port = 0;
    std::string dir, log;

    bool start()
    {
        // The certificates, the CA file and the request log all live in this folder, which the
        // engine and libmpv are pointed at through ca.pem.
        dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vellicor-fakes";
        // The pid in the log name keeps two concurrent runs from counting each other's requests.
        log = dir + "/bench-log-" + std::to_string(getpid()) + ".jsonl";
        if (!start_fake(fake, "platform.py", {"--dir", dir, "--log", log}))
            return false;
        port = fake.port;
        // Must follow a successful start, since the port and ca.pem only exist once the fake is
        // up.
        use_fake(fake, dir + "/ca.pem");
        return true;
    }
    ~origin_server()
    {
        // A pid of 0 or less means the fake never started, so there is neither a process to stop
        // nor a log to remove.
        if (fake.pid > 0) {
            stop_fake(fake);
            unlink(log.c_str());
        }
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
    // Rereads the whole log on each call and counts the lines that match both the kind and the
    // channel, so the result grows as the server keeps logging.
    int count(const std::string &kind, const std::string &channel) const
    {
        std::ifstream in(log);
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find("\"kind\": \"" + kind + "\"") != std::string::npos &&
                 line.find("\"channel\": \"" + channel + "\"") != std::string::npos;
        return n;
    }
};

// libmpv's own HLS demuxer on the same live master playlist, as after an engine fallback.
double first_frame_mpv(const origin_server &server, const std::string &channel)
{
    mpv_handle *mpv = headless_player(server.dir + "/ca.pem");
    // The clock starts before the options are set, so their cost is counted in libmpv's time as
    // well.
    auto start = clock_type::now();
    set_all(mpv, {{"options/demuxer", ""},
                  {"options/demuxer-lavf-format", "hls"},
                  {"options/demuxer-lavf-probesize", "65536"},
                  {"options/demuxer-lavf-analyzeduration", "0.15"},
                  {"options/demuxer-lavf-o", "live_start_index=-2,http_persistent=1,http_multiple=1"}});
    std::string url = server.origin() + "/live/" + channel + "/master.m3u8";
    const char *load[] = {"loadfile", url.c_str(), nullptr};
    mpv_command(mpv, load);
    // A failed playback restart gives -1 instead of a time.
    double took = wait_playback_restart(mpv) ? ms_since(start) : -1;
    mpv_terminate_destroy(mpv);
    return took;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper of the two middle values; with the default 5 runs it
    // is the third smallest.
    return v.empty() ? -1 : v[v.size() / 2];
}

void print_row(const char *name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Columns are median, min and max, in milliseconds after the sort.
    printf("  %-42s %7.1f %6.1f %6.1f\n", name, v[v.size() / 2], v.front(), v.back());
}

void first_frame_table(const origin_server &server, hls_net *net, int runs)
{
    std::vector<double> viewer, plain, theirs;
    for (int i = 0; i < runs; i++) {
        // Each run and each method gets its own channel name, so no load reuses a channel that an
        // earlier load played.
        std::string n = std::to_string(i);
        viewer.push_back(first_frame_engine(net, server.dir + "/ca.pem", "kick", "live_bench-v" + n, true));
        plain.push_back(first_frame_engine(net, server.dir + "/ca.pem", "kick", "live_bench-e" + n, false));
        theirs.push_back(first_frame_mpv(server, "live_bench-m" + n));
    }
    printf("time to the first frame, %d runs (ms)               median    min    max\n", runs);
    print_row("vellicor-hls, with fflags=+nobuffer", viewer);
    print_row("vellicor-hls, viewer settings", plain);
    print_row("libmpv's own HLS demuxer on the master", theirs);
    // With a 400 ms engine median and a 1000 ms libmpv median the ratio printed is 0.40.
    printf("  ratio to libmpv (target below 0.5)          %7.2f / %.2f\n", median(viewer) / median(theirs),
           median(plain) / median(theirs));
}

void playlist_rate(const origin_server &server, hls_net *net, int seconds)
{
    const std::string channel = "live_bench-rate";
    mpv_handle *mpv = headless_player(server.dir + "/ca.pem");
    // The player is registered with the network layer before the stream starts.
    hls_net_register_mpv(net, mpv);
    char uri[64];
    // hls_stream_start writes the URI that libmpv should load into uri, and the buffer is at most
    // 64 bytes.
    hls_stream *s = hls_stream_start(net, "kick", channel.c_str(), nullptr, nullptr, 0, uri, sizeof uri);
    // The demuxer is fixed to lavf with the mpegts format, so libmpv does no format probing on the
    // engine's output.
    set_all(mpv, {{"options/demuxer", "lavf"}, {"options/demuxer-lavf-format", "mpegts"}});
    const char *load[] = {"loadfile", uri, nullptr};
    mpv_command(mpv, load);
    wait_playback_restart(mpv);
    // Requests made before the first frame are left out of the rate by taking this baseline,
    // whereas the segment count below covers the whole stream.
    int before = server.count("media", channel);
    auto start = clock_type::now();
    while (ms_since(start) < seconds * 1000.0)
        mpv_wait_event(mpv, 0.2);
    int requests = server.count("media", channel) - before;
    int segments = server.count("segment", channel);
    printf("playlist requests per minute per stream: %.1f (%d in %d s of playback; %d segments)\n",
           requests * 60.0 / seconds, requests, seconds, segments);
    // The player is destroyed first and only then is the stream stopped.
    mpv_terminate_destroy(mpv);
    hls_stream_stop(s);
}

// Ring against pipe: a writer thread pushes `total` bytes in chunks of range(0) bytes, the
// benchmark thread reads in 64 KiB pieces.
constexpr size_t total_bytes = 256u << 20;

void BM_ring(benchmark::State &state)
{
    // The chunk size is the benchmark argument; the reader always uses 64 KiB.
    size_t chunk = (size_t)state.range(0);
    std::vector<char> data(chunk, 'x'), buf(65536);
    for (auto _ : state) {
        // A fresh zeroed net and a stream that is allocated but never started give a ring with no
        // network behind it.
        hls_net net = {};
        hls_stream *s = alloc_hls_stream(&net, "kick", "bench", nullptr, nullptr, 0);
        std::thread writer([&] {
            for (size_t sent = 0; sent < total_bytes; sent += chunk)
                ring_write(s, data.data(), chunk);
            // Setting eof under the lock and broadcasting readable wakes a reader that is blocked
            // on an empty ring, so its read loop can end.
            pthread_mutex_lock(&s->lock);
            s->eof = 1;
            pthread_cond_broadcast(&s->readable);
            pthread_mutex_unlock(&s->lock);
        });
        while (mpv_read_cb(s, buf.data(), buf.size()) > 0) {
        }
        // The join comes before the free because the writer still touches the stream.
        writer.join();
        free_stream_struct(s);
    }
    // Counts total_bytes per iteration, so the MB/s figures of ring and pipe can be compared
    // directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)total_bytes);
}

void BM_pipe(benchmark::State &state)
{
    size_t chunk = (size_t)state.range(0);
    std::vector<char> data(chunk, 'x'), buf(65536);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0)
            state.SkipWithError("pipe");
        std::thread writer([&] {
            // write may accept only part of a chunk, so the inner loop keeps writing until the
            // chunk is done; any error ends the writer.
            for (size_t sent = 0; sent < total_bytes; sent += chunk) {
                size_t done = 0;
                while (done < chunk) {
                    ssize_t n = write(fds[1], data.data() + done, chunk - done);
                    if (n <= 0)
                        return;
                    done += (size_t)n;
                }
            }
            // Closing the write end makes read return 0 once the pipe is drained, which ends the
            // reader loop.
            close(fds[1]);
        });
        while (read(fds[0], buf.data(), buf.size()) > 0) {
        }
        writer.join();
        close(fds[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)total_bytes);
}

// Real time is measured because the work is split across the writer thread and the benchmark
// thread.
BENCHMARK(BM_ring)->Arg(1316)->Arg(16384)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pipe)->Arg(1316)->Arg(16384)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    int runs = 5, minute_seconds = 30;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        // Only a flag followed by a value is consumed; everything else, including a trailing
        // --runs, is handed to Google Benchmark.
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--minute-seconds") && i + 1 < argc)
            minute_seconds = atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    // With SIGPIPE ignored, a write to a closed socket or pipe returns an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
    origin_server server;
    if (!server.start()) {
        fprintf(stderr, "bench-hls-stream: the fake platform server did not start\n");
        return 1;
    }
    hls_net *net = hls_net_create(nullptr, nullptr);
    first_frame_table(server, net, runs);
    playlist_rate(server, net, minute_seconds);
    // The net is destroyed before the microbenchmarks run, and those make their own nets.
    hls_net_destroy(net);

    int bench_argc = (int)rest.size();
    benchmark::Initialize(&bench_argc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
