// Chat throughput: a fake Twitch service sends tagged PRIVMSG lines as fast as the socket
// takes them (50 lines to a frame, as a busy channel gets them), the worker turns them into
// chat lines on a pipe, and the bench reads the pipe. Figures: messages per second from the
// first line to the end, and the worker's peak resident memory. "cat" of the same output
// through a pipe is the floor to compare with.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake-server.h"


namespace {

constexpr int messages = 200000;
const char line[] = "@badge-info=;badges=subscriber/12;color=#1E90FF;display-name=Viewer42;emotes=;first-msg=0;"
                    "id=1b2c3d4e-5f60-7182-93a4-b5c6d7e8f901;mod=0;room-id=12345;subscriber=1;"
                    "tmi-sent-ts=1765843200000;turbo=0;user-id=987654;user-type= "
                    ":viewer42!viewer42@viewer42.tmi.twitch.tv PRIVMSG #somechannel "
                    ":that play was unbelievable, clip it before the stream moves on\r\n";

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string scratch()
{
    char pattern[] = "/tmp/vellicor-bench-XXXXXX";
    return mkdtemp(pattern) ? pattern : "/tmp";
}

// The chat fake, blasting the benchmark's messages once the worker has joined.
bool start_chat_fake(fake_server &server, const std::string &dir)
{
    std::string scenario = std::string(R"({"ws": {"/": [{"expect": "NICK"}, {"send": ":tmi.twitch.tv 001 x :hi\r\n"},
        {"expect": "JOIN"}, {"blast": )") + std::to_string(messages) + R"(, "per_frame": 50, "line": ")" +
                           std::string(line, strlen(line) - 2) + R"(\r\n"}]}})";
    FILE *f = fopen((dir + "/scenario.json").c_str(), "w");
    fputs(scenario.c_str(), f);
    fclose(f);
    return start_fake(server, "chat.py", {dir + "/ca", dir + "/scenario.json", dir + "/log"});
}

struct run_figures {
    double seconds = 0;     // first output byte to end of output
    long long bytes = 0;
    long long lines = 0;
    long peak_kib = 0;      // the producer's peak resident set
    double cpu_seconds = 0; // the producer's user and system time
};

// Reads everything the child writes to `fd` until it ends; the child is waited for with its
// resource usage.
run_figures drain(pid_t pid, int fd)
{
    run_figures figures;
    std::vector<char> buffer(1 << 16);
    double first = 0;
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (!figures.bytes)
            first = now_s();
        figures.bytes += n;
        for (ssize_t i = 0; i < n; i++)
            figures.lines += buffer[i] == '\n';
    }
    figures.seconds = now_s() - first;
    close(fd);
    int status;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    figures.peak_kib = usage.ru_maxrss;
    figures.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                          usage.ru_stime.tv_usec / 1e6;
    return figures;
}

// The worker's closing diagnostic is not part of the figures.
void quiet_stderr()
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
}

// "vellicor --chat-worker somechannel" with its output on a pipe.
run_figures run_worker(int port, const std::string &ca)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        quiet_stderr();
        close(out[0]);
        close(out[1]);
        setenv("VELLICOR_CONNECT_TO", ("::127.0.0.1:" + std::to_string(port)).c_str(), 1);
        setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
        char *argv[] = {const_cast<char *>(VELLICOR_BINARY), const_cast<char *>("--chat-worker"),
                        const_cast<char *>("somechannel"), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    close(out[1]);
    return drain(pid, out[0]);
}

void report(benchmark::State &state, const run_figures &f)
{
    state.SetIterationTime(f.seconds);
    state.counters["msgs/s"] = f.lines / f.seconds;
    state.counters["MB/s"] = f.bytes / f.seconds / 1e6;
    state.counters["lines"] = (double)f.lines;
    state.counters["peak_KiB"] = (double)f.peak_kib;
    state.counters["cpu_us/msg"] = f.cpu_seconds * 1e6 / (double)f.lines;
}

void BM_ChatWorkerIntoPipe(benchmark::State &state)
{
    signal(SIGPIPE, SIG_IGN);
    std::string dir = scratch();
    for (auto _ : state) {
        fake_server server;
        if (!start_chat_fake(server, dir)) {
            state.SkipWithError("the fake Twitch service did not start");
            return;
        }
        run_figures f = run_worker(server.port, dir + "/ca/ca.pem");
        if (f.lines != messages) {
            state.SkipWithError("the worker did not print every message");
            return;
        }
        report(state, f);
    }
}
BENCHMARK(BM_ChatWorkerIntoPipe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same output bytes through a pipe by cat.
void BM_CatIntoPipe(benchmark::State &state)
{
    std::string dir = scratch();
    std::string path = dir + "/chat.txt";
    FILE *f = fopen(path.c_str(), "w");
    const char out_line[] = "viewer42: that play was unbelievable, clip it before the stream moves on\r\n";
    for (int i = 0; i < messages; i++)
        fputs(out_line, f);
    fclose(f);
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/bin/cat", "cat", path.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        report(state, drain(pid, out[0]));
    }
    unlink(path.c_str());
}
BENCHMARK(BM_CatIntoPipe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
