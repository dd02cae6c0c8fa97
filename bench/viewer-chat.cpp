// What chat costs the viewer: one playing stream from the fake platform while the fake Twitch
// chat sends 100 or 1000 lines a second, with the chat pane at the side, as an overlay, and
// hidden (the peer: the same stream and chat, nothing drawn). Prints the viewer's CPU, its
// ratio to the hidden run at the same rate, the chat worker's CPU, and from the viewer's own
// measuring aid (VELLICOR_CHAT_TIMING) the longest main-loop pass spent on chat.
//
// --benchmark_repetitions=N runs each case N times; the table keeps the run with the least
// viewer CPU. Needs /usr/bin/Xvfb and /usr/bin/python3 with the fake servers of tests/fakes.
// Both fakes sit behind one local port (the program sends every connection to one address): a
// small relay here picks the server by the TLS server name.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The screen helpers are shared with the window tests; the benchmarks do not link the test
// support library, so its one source is compiled in here.
#include "../tests/support/xvfb.cpp"
#include "fake-server.h"
#include "process-cpu.h"

namespace {

const int measure_ms = 15000;
const int settle_ms = 3000;

std::string temp_folder() { return getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp"; }

// The server name of a TLS ClientHello, or "" (none sent, as for an address, or not TLS).
std::string server_name(const unsigned char *d, size_t n)
{
    auto u16 = [&](size_t at) { return at + 2 <= n ? (size_t)(d[at] << 8 | d[at + 1]) : (size_t)0; };
    if (n < 5 || d[0] != 0x16)
        return "";
    size_t at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
    if (at >= n)
        return "";
    at += 1 + d[at];          // session id
    at += 2 + u16(at);        // cipher suites
    if (at >= n)
        return "";
    at += 1 + d[at];          // compression methods
    size_t end = at + 2 + u16(at);
    for (at += 2; at + 4 <= n && at + 4 <= end;) {
        size_t type = u16(at), len = u16(at + 2);
        at += 4;
        if (type == 0 && at + 5 <= n) {
            size_t name_len = u16(at + 3);
            if (at + 5 + name_len <= n)
                return std::string((const char *)d + at + 5, name_len);
            return "";
        }
        at += len;
    }
    return "";
}

// Copies bytes both ways until either side ends.
void relay(int a, int b)
{
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            break;
        int from = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 0 : (fds[1].revents ? 1 : -1);
        if (from < 0)
            continue;
        ssize_t got = read(fds[from].fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fds[1 - from].fd, buffer + done, (size_t)(got - done));
            if (put <= 0)
                goto end;
            done += put;
        }
    }
end:
    close(a);
    close(b);
}

int listen_local(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, (sockaddr *)&addr, sizeof addr) != 0 || listen(s, 64) != 0 ||
        getsockname(s, (sockaddr *)&addr, &len) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return s;
}

int connect_local(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (s >= 0 && connect(s, (sockaddr *)&addr, sizeof addr) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

// The chat hosts go to the chat fake, everything else to the platform fake.
struct sni_router {
    int listener = -1, port = 0;
    std::atomic<int> chat_port{0};
    int platform_port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};

    void route(int client)
    {
        unsigned char hello[16384];
        ssize_t n = 0;
        for (int tries = 0; tries < 500; tries++) {  // the whole first record, within 5 s
            n = recv(client, hello, sizeof hello, MSG_PEEK);
            if (n <= 0 || (n >= 5 && (size_t)n >= 5 + (size_t)(hello[3] << 8 | hello[4])))
                break;
            xvfb::pause_ms(10);
        }
        std::string name = n > 0 ? server_name(hello, (size_t)n) : "";
        bool chat = name == "irc-ws.chat.twitch.tv" || name == "static-cdn.jtvnw.net";
        int upstream = connect_local(chat ? chat_port.load() : platform_port);
        if (upstream < 0) {
            close(client);
            return;
        }
        relay(client, upstream);
    }
    bool start(int platform)
    {
        platform_port = platform;
        listener = listen_local(&port);
        if (listener < 0)
            return false;
        thread = std::thread([this] {
            while (!stop) {
                pollfd p = {listener, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    std::thread([this, client] { route(client); }).detach();
            }
        });
        return true;
    }
    ~sni_router()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
};

struct fakes {
    std::string dir = temp_folder() + "/vellicor-bench-chat-fakes";
    fake_server platform;
    sni_router router;
    bool start()
    {
        // The chat fake makes the shared test CA first, with the chat hosts in its certificate.
        fake_server first;
        std::string scenario = dir + "/empty.json";
        mkdir(dir.c_str(), 0700);
        std::ofstream(scenario) << "{}";
        if (!start_fake(first, "chat.py", {dir, scenario, dir + "/log"}))
            return false;
        stop_fake(first);
        return start_fake(platform, "platform.py", {"--dir", dir}) && router.start(platform.port);
    }
};

// A Twitch chat that logs in and then sends `rate` lines a second, each with one emote.
bool start_chat_fake(fake_server &chat, const std::string &dir, int rate)
{
    std::string scenario = dir + "/chat-" + std::to_string(rate) + ".json";
    std::ofstream(scenario)
        << R"({"images": {"25": "png"}, "ws": {"/": [{"expect": "NICK justinfan"},)"
        << R"({"send": ":tmi.twitch.tv 001 justinfan123 :Welcome, GLHF!\r\n"}, {"expect": "JOIN #"},)"
        << R"({"pace": )" << rate
        << R"(, "seconds": 600, "line": "@emotes=25:0-4 :viewer!v@v PRIVMSG #c :Kappa message %d says something short\r\n"},)"
        << R"({"wait_close": true}]}})";
    return start_fake(chat, "chat.py", {dir, scenario, dir + "/log"});
}

pid_t child_of(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

struct figures {
    double viewer_cpu = 0, worker_cpu = 0;  // percent of one core
    std::string timing;                      // the viewer's own chat timing line
    double worst_pass_ms = -1;
    long long slow_passes = -1, drawn = 0, reused = 0;
    double drawn_ms = 0, reused_ms = 0;  // mean time of a frame's pane, drawn anew or reused
};

bool picture_in(xvfb::server &x)
{
    xvfb::image img = xvfb::capture(x, 100, 300, 700, 200);
    long lit = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] > 60;
    return !img.empty() && lit * 2 > (long)(img.rgb.size() / 3);
}

figures run(fakes &f, int rate, const char *mode_flag)
{
    figures out;
    fake_server chat;
    if (!start_chat_fake(chat, f.dir, rate))
        return out;
    f.router.chat_port = chat.port;
    xvfb::server x;
    std::string tmp = temp_folder() + "/vellicor-bench-chat-" + std::to_string(getpid());
    mkdir(tmp.c_str(), 0700);
    std::string err = tmp + "/stderr.txt";
    static int serial = 0;
    std::vector<std::string> argv = {VELLICOR_BINARY};
    if (*mode_flag)
        argv.push_back(mode_flag);
    argv.insert(argv.end(), {"twitch", "live_chat" + std::to_string(serial++)});
    std::vector<std::string> env = {x.env(),
                                    "VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(f.router.port),
                                    "CURL_CA_BUNDLE=" + f.dir + "/ca.pem",
                                    "VELLICOR_NO_DIALOG=1",
                                    "SDL_AUDIODRIVER=dummy",
                                    "TMPDIR=" + tmp,
                                    "VELLICOR_TABS_FILE=" + tmp + "/tabs.json",
                                    "VELLICOR_CHAT_TIMING=6"};
    long long started = xvfb::now_ms();
    pid_t viewer = xvfb::spawn(argv, env, err);
    while (!picture_in(x) && xvfb::now_ms() - started < 60000)
        xvfb::pause_ms(20);
    xvfb::pause_ms(settle_ms);
    pid_t worker = child_of(viewer);
    double v0 = process_cpu_seconds(viewer), w0 = worker > 0 ? process_cpu_seconds(worker) : 0;
    xvfb::pause_ms(measure_ms);
    out.viewer_cpu = 100.0 * (process_cpu_seconds(viewer) - v0) / (measure_ms / 1000.0);
    out.worker_cpu = worker > 0 ? 100.0 * (process_cpu_seconds(worker) - w0) / (measure_ms / 1000.0) : -1;
    kill(viewer, SIGTERM);
    xvfb::wait_for(viewer, 20000);
    std::ifstream log(err);
    for (std::string line; std::getline(log, line);)
        if (line.find("chat timing") != std::string::npos)
            out.timing = line;
    sscanf(out.timing.c_str(), "vellicor: chat timing: passes %*lld, worst pass %lf ms, passes over 8 ms %lld",
           &out.worst_pass_ms, &out.slow_passes);
    const char *drawn = strstr(out.timing.c_str(), "drawn ");
    if (drawn)
        sscanf(drawn, "drawn %lld (mean %lf ms), reused %lld (mean %lf ms)", &out.drawn, &out.drawn_ms, &out.reused,
               &out.reused_ms);
    unlink(err.c_str());
    unlink((tmp + "/tabs.json").c_str());
    rmdir(tmp.c_str());
    return out;
}

fakes *shared = nullptr;
std::map<std::string, figures> results;

void BM_Chat(benchmark::State &state, int rate, const char *mode, const char *flag)
{
    for (auto _ : state) {
        figures f = run(*shared, rate, flag);
        // Other load on the machine only ever adds CPU time: of repeated runs the table keeps
        // the least.
        std::string key = std::to_string(rate) + " " + mode;
        if (!results.count(key) || f.viewer_cpu < results[key].viewer_cpu)
            results[key] = f;
        state.counters["viewer_cpu_percent"] = f.viewer_cpu;
        state.counters["worker_cpu_percent"] = f.worker_cpu;
        state.counters["worst_chat_pass_ms"] = f.worst_pass_ms;
        state.counters["passes_over_8ms"] = (double)f.slow_passes;
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    fakes f;
    if (!f.start()) {
        fprintf(stderr, "bench-viewer-chat: the fake servers did not start\n");
        return 1;
    }
    shared = &f;
    const struct {
        const char *name, *flag;
    } modes[] = {{"hidden", "--no-chat"}, {"side", ""}, {"overlay", "--overlay-chat"}};
    for (int rate : {100, 1000})
        for (auto m : modes)
            benchmark::RegisterBenchmark(("viewer_chat/" + std::to_string(rate) + "_lines_per_s/" + m.name).c_str(),
                                         BM_Chat, rate, m.name, m.flag)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\n%-6s %-8s %9s %9s %9s %11s %7s %7s %9s %7s %9s\n", "lines", "mode", "viewer %", "x hidden", "worker %",
           "worst pass", "> 8 ms", "drawn", "mean", "reused", "mean");
    for (int rate : {100, 1000})
        for (auto m : modes) {
            auto it = results.find(std::to_string(rate) + " " + m.name);
            if (it == results.end())
                continue;
            const figures &r = it->second;
            const figures &hidden = results[std::to_string(rate) + " hidden"];
            printf("%-6d %-8s %9.1f %9.2f %9.1f %8.2f ms %7lld %7lld %6.2f ms %7lld %6.2f ms\n", rate, m.name,
                   r.viewer_cpu, hidden.viewer_cpu > 0 ? r.viewer_cpu / hidden.viewer_cpu : 0.0, r.worker_cpu,
                   r.worst_pass_ms, r.slow_passes, r.drawn, r.drawn_ms, r.reused, r.reused_ms);
        }
    printf("\nThe viewer's own figures (worst pass: the longest chat work of one main-loop pass):\n");
    for (const auto &[name, r] : results)
        printf("%-13s %s\n", name.c_str(), r.timing.c_str());
    return 0;
}
