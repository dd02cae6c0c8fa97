// The viewer against the `mpv` player on the same local live origin, under Xvfb: time from
// process start to the first video frame on screen, and whole-process CPU and peak memory
// while playing. Prints a table; each figure is also a benchmark counter.
//
// Needs /usr/bin/Xvfb, /usr/bin/mpv and /usr/bin/python3 with the fake platform server.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The screen helpers are shared with the window tests; the benchmarks do not link the test
// support library, so its one source is compiled in here.
#include "../tests/support/xvfb.cpp"
#include "fake-server.h"

namespace {

const int measure_ms = 20000;  // playing time over which CPU is measured

// The fake platform server: resolves Twitch channels and serves the live HLS origin.
struct origin {
    fake_server fake;
    int port = 0;
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vellicor-bench-fakes";
    origin()
    {
        if (start_fake(fake, "platform.py", {"--dir", dir}))
            port = fake.port;
    }
    std::vector<std::string> env() const
    {
        return {"VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(port), "CURL_CA_BUNDLE=" + dir + "/ca.pem"};
    }
    std::string master(const std::string &channel) const
    {
        return "https://127.0.0.1:" + std::to_string(port) + "/live/" + channel + "/master.m3u8";
    }
};

bool picture_in(xvfb::server &x, int left, int top, int width, int height)
{
    xvfb::image img = xvfb::capture(x, left, top, width, height);
    long lit = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] > 60;
    return !img.empty() && lit * 2 > (long)(img.rgb.size() / 3);
}

// Milliseconds until the middle of the rectangle shows a picture, or -1 after 60 s.
long long wait_first_frame(xvfb::server &x, long long started, int left, int top, int width, int height)
{
    while (xvfb::now_ms() - started < 60000) {
        if (picture_in(x, left, top, width, height))
            return xvfb::now_ms() - started;
        xvfb::pause_ms(5);
    }
    return -1;
}

void process_tree(pid_t pid, std::vector<pid_t> &out)
{
    out.push_back(pid);
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream children(dir + "/" + e->d_name + "/children");
        for (pid_t child; children >> child;)
            process_tree(child, out);
    }
    closedir(d);
}

// CPU seconds (user + system) and peak resident kilobytes of a process and its children.
struct usage {
    double cpu_s = 0;
    long peak_kb = 0;
};

usage tree_usage(const std::vector<pid_t> &roots)
{
    usage u;
    std::vector<pid_t> all;
    for (pid_t p : roots)
        process_tree(p, all);
    long ticks = sysconf(_SC_CLK_TCK);
    for (pid_t p : all) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close_paren + 2));
        std::string f;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; i++) {
            if (i == 14)
                utime = std::stoul(f);
            if (i == 15)
                stime = std::stoul(f);
        }
        u.cpu_s += (double)(utime + stime) / (double)ticks;
        std::ifstream status("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                u.peak_kb += std::atol(line.c_str() + 6);
    }
    return u;
}

struct run_figures {
    long long first_frame_ms = -1;
    double cpu_percent = 0;  // of one core, over the measuring time
    double peak_mb = 0;
};

// Starts the processes in one X server, times the first frame in the given rectangle, lets
// them play, then measures CPU over measure_ms and the peak memory.
run_figures run(const std::vector<std::vector<std::string>> &commands, const std::vector<std::string> &env, int left,
                int top, int width, int height, const std::string &tabs_file = "",
                const std::function<void(xvfb::server &)> &after_first_frame = nullptr)
{
    run_figures f;
    xvfb::server x;
    std::vector<std::string> full_env = env;
    std::string tmp = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vellicor-bench-" + std::to_string(getpid());
    mkdir(tmp.c_str(), 0700);
    full_env.push_back("VELLICOR_TABS_FILE=" + tmp + "/tabs.json");
    unlink((tmp + "/tabs.json").c_str());
    if (!tabs_file.empty())
        std::ofstream(tmp + "/tabs.json") << tabs_file;
    xvfb::capture(x, 0, 0, 1, 1);  // connect before the clock starts
    long long started = xvfb::now_ms();
    std::vector<pid_t> pids;
    for (const auto &c : commands)
        pids.push_back(xvfb::spawn(x, c, full_env));
    f.first_frame_ms = wait_first_frame(x, started, left, top, width, height);
    if (after_first_frame)
        after_first_frame(x);
    xvfb::pause_ms(3000);  // past the start-up burst
    usage before = tree_usage(pids);
    xvfb::pause_ms(measure_ms);
    usage after = tree_usage(pids);
    f.cpu_percent = 100.0 * (after.cpu_s - before.cpu_s) / (measure_ms / 1000.0);
    f.peak_mb = after.peak_kb / 1024.0;
    for (pid_t p : pids) {
        kill(p, SIGTERM);
        xvfb::wait_for(p, 10000);
    }
    unlink((tmp + "/tabs.json").c_str());
    rmdir(tmp.c_str());
    return f;
}

std::vector<std::string> viewer_env(const origin &o)
{
    std::vector<std::string> env = o.env();
    env.insert(env.end(), {"VELLICOR_NO_DIALOG=1", "SDL_AUDIODRIVER=dummy"});
    return env;
}

std::vector<std::string> mpv_command(const origin &o, const std::string &channel, const std::string &geometry)
{
    return {"/usr/bin/mpv", "--no-config", "--really-quiet", "--ao=null", "--no-osc", "--geometry=" + geometry,
            "--tls-ca-file=" + o.dir + "/ca.pem", "--tls-verify=yes", o.master(channel)};
}

void report(benchmark::State &state, const run_figures &f)
{
    state.counters["first_frame_ms"] = (double)f.first_frame_ms;
    state.counters["cpu_percent"] = f.cpu_percent;
    state.counters["peak_MB"] = f.peak_mb;
}

origin *shared_origin = nullptr;
int serial = 0;

// Fresh channel names keep each run off the other's state in the server.
std::string channel(const char *base)
{
    return std::string(base) + "_" + std::to_string(serial++);
}

void BM_ViewerOneStream(benchmark::State &state)
{
    for (auto _ : state) {
        // 1280 x 800: the video area is the left 920 columns; its middle band is picture.
        report(state, run({{VELLICOR_BINARY, "twitch", channel("live")}}, viewer_env(*shared_origin), 100, 300, 700, 200));
    }
}

void BM_MpvOneStream(benchmark::State &state)
{
    for (auto _ : state)
        report(state, run({mpv_command(*shared_origin, channel("live"), "920x800+0+0")}, {}, 100, 300, 700, 200));
}

void BM_ViewerFourTiles(benchmark::State &state)
{
    for (auto _ : state) {
        std::string tabs = "{\"active\":0,\"tabs\":[";
        for (int i = 0; i < 4; i++)
            tabs += std::string(i ? "," : "") + "{\"platform\":\"twitch\",\"channel\":\"" + channel("live") + "\"}";
        tabs += "]}";
        // Pin each tab and go on to the next: the pinned tabs keep playing beside the active one.
        auto pin_all = [](xvfb::server &x) {
            xvfb::xdotool(x, {"mousemove", "600", "400"}); // keys go to the window under the pointer
            xvfb::xdotool(x, {"key", "--delay", "300", "p", "Tab", "p", "Tab", "p", "Tab", "p"});
        };
        report(state, run({{VELLICOR_BINARY}}, viewer_env(*shared_origin), 100, 300, 700, 200, tabs, pin_all));
    }
}

void BM_MpvFourStreams(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::vector<std::string>> commands;
        const char *places[] = {"640x400+0+0", "640x400+640+0", "640x400+0+400", "640x400+640+400"};
        for (const char *place : places)
            commands.push_back(mpv_command(*shared_origin, channel("live"), place));
        // The first frame is timed on the first window only.
        report(state, run(commands, {}, 60, 150, 520, 100));
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    origin o;
    if (o.port == 0) {
        fprintf(stderr, "bench-viewer: the fake platform server did not start\n");
        return 1;
    }
    shared_origin = &o;
    for (auto *b : {benchmark::RegisterBenchmark("viewer/one_stream", BM_ViewerOneStream),
                    benchmark::RegisterBenchmark("mpv/one_stream", BM_MpvOneStream),
                    benchmark::RegisterBenchmark("viewer/four_tiles", BM_ViewerFourTiles),
                    benchmark::RegisterBenchmark("mpv/four_streams", BM_MpvFourStreams)})
        b->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
