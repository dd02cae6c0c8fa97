// The viewer against the `mpv` player on the same local live origin, under Xvfb.
//   - First picture (tables printed first, medians of --runs runs, default 5): the cold start
//     from process start to the first picture on screen, stage by stage from the viewer's
//     timing marks (VELLICOR_TRACE_FILE), against `mpv` on the same master playlist; the
//     switch to another channel in a running viewer (the Tab key to a tab that has not played,
//     and a channel submitted in the channel entry), against the engine alone to libmpv's
//     first frame; and how many segments the first picture lies behind the newest segment the
//     origin lists at that moment, for the viewer and for `mpv`.
//   - Playing (Google benchmarks): time to the first frame, whole-process CPU and peak memory
//     of one stream and of four tiles against one and four `mpv` processes.
// Run: build/bench/bench-viewer [--runs N] [--viewer PATH] [--baseline PATH] [benchmark options];
// --runs 0 skips the tables; --viewer measures another build of the viewer, --baseline compares
// one with it in the same runs (both need the timing marks). BENCH_KEEP_TRACE=PREFIX keeps
// each run's timing marks as PREFIX-N for a closer look.
//
// Needs /usr/bin/Xvfb, /usr/bin/mpv, /usr/bin/xdotool and /usr/bin/python3 with the fake
// platform server.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The screen helpers are shared with the window tests; the benchmarks do not link the test
// support library, so its one source is compiled in here.
#include "../tests/support/xvfb.cpp"
#include "engine-first-frame.h"
#include "fake-server.h"
#include "process-cpu.h"

namespace {

const int measure_ms = 20000;  // playing time over which CPU is measured

// The viewer measured: this build's, or another build's given with --viewer; and a build to
// compare it with in the same runs, given with --baseline (the first-picture tables only).
std::string viewer_binary = VELLICOR_BINARY;
std::string baseline_binary;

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
    for (pid_t p : all) {
        u.cpu_s += process_cpu_seconds(p);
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
        report(state, run({{viewer_binary, "twitch", channel("live")}}, viewer_env(*shared_origin), 100, 300, 700, 200));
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
        report(state, run({{viewer_binary}}, viewer_env(*shared_origin), 100, 300, 700, 200, tabs, pin_all));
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


// ---- First picture: cold start, channel switch, distance from the live edge -----------------

long long now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

size_t append_body(char *data, size_t size, size_t count, void *user)
{
    ((std::string *)user)->append(data, size * count);
    return size * count;
}

// A meta request of the fake (/_info, /_log), straight to its port.
std::string origin_get(const origin &o, const char *path)
{
    std::string body;
    CURL *curl = curl_easy_init();
    if (!curl)
        return body;
    std::string url = "https://127.0.0.1:" + std::to_string(o.port) + path;
    std::string ca = o.dir + "/ca.pem";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (curl_easy_perform(curl) != CURLE_OK)
        body.clear();
    curl_easy_cleanup(curl);
    return body;
}

// The number after "key": in one JSON object of the fake, or -1.
double json_number(const std::string &text, const std::string &key)
{
    size_t at = text.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : atof(text.c_str() + at + key.size() + 4);
}

// The origin's live clock: which segment is the newest one its playlists list at a moment
// of CLOCK_MONOTONIC (the fake counts on the same clock).
struct live_clock {
    double start_s = -1, segment_s = 0;
    long long first_seq = 0, window = 0;
    bool read(const origin &o)
    {
        std::string info = origin_get(o, "/_info");
        start_s = json_number(info, "clock_start");
        segment_s = json_number(info, "segment_seconds");
        first_seq = (long long)json_number(info, "first_seq");
        window = (long long)json_number(info, "window");
        return start_s >= 0 && segment_s > 0;
    }
    long long newest_at(long long us) const
    {
        return first_seq + window - 1 + (long long)((us / 1e6 - start_s) / segment_s);
    }
};

// The first segment the origin served for a channel: where its player's first picture comes
// from (every segment begins with a keyframe, and both players decode from the first segment
// they read). -1 when none was asked for.
long long first_segment_served(const origin &o, const std::string &channel)
{
    std::istringstream log(origin_get(o, "/_log"));
    for (std::string line; std::getline(log, line);)
        if (line.find("\"kind\": \"segment\"") != std::string::npos &&
            line.find("\"channel\": \"" + channel + "\"") != std::string::npos)
            return (long long)json_number(line, "seq");
    return -1;
}

struct trace_line {
    long long us;
    std::string text;
};

std::vector<trace_line> read_trace(const std::string &path)
{
    std::vector<trace_line> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t space = line.find(' ');
        if (space != std::string::npos)
            lines.push_back({atoll(line.c_str()), line.substr(space + 1)});
    }
    return lines;
}

// The time of the first mark that begins with `prefix` at or after `after`, or -1.
long long mark_at(const std::vector<trace_line> &lines, const std::string &prefix, long long after = 0)
{
    for (const auto &l : lines)
        if (l.us >= after && l.text.compare(0, prefix.size(), prefix) == 0)
            return l.us;
    return -1;
}

// The number of the engine stream started for a channel ("stream N start PLATFORM CHANNEL").
std::string stream_of(const std::vector<trace_line> &lines, const std::string &channel)
{
    for (const auto &l : lines) {
        size_t at = l.text.find(" start ");
        if (l.text.rfind("stream ", 0) == 0 && at != std::string::npos &&
            l.text.size() > channel.size() && l.text.compare(l.text.size() - channel.size() - 1, std::string::npos,
                                                             " " + channel) == 0)
            return l.text.substr(7, at - 7);
    }
    return "";
}

// One viewer in its own X server with a tabs file, timing marks going to a file.
struct viewer_session {
    xvfb::server x;
    std::string dir, trace, tabs;
    pid_t pid = -1;
    long long started_us = 0;

    viewer_session(const origin &o, const std::string &binary, const std::string &tabs_json,
                   const std::vector<std::string> &args)
    {
        dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vellicor-bench-" + std::to_string(getpid()) +
              "-" + std::to_string(serial++);
        mkdir(dir.c_str(), 0700);
        trace = dir + "/trace";
        tabs = dir + "/tabs.json";
        if (!tabs_json.empty())
            std::ofstream(tabs) << tabs_json;
        std::vector<std::string> env = viewer_env(o);
        env.insert(env.end(), {x.env(), "VELLICOR_TABS_FILE=" + tabs, "VELLICOR_TRACE_FILE=" + trace});
        std::vector<std::string> command = {binary};
        command.insert(command.end(), args.begin(), args.end());
        xvfb::capture(x, 0, 0, 1, 1);  // connect before the clock starts
        started_us = now_us();
        pid = xvfb::spawn(command, env);
    }
    ~viewer_session()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            xvfb::wait_for(pid, 10000);
        }
        if (getenv("BENCH_KEEP_TRACE"))
            rename(trace.c_str(), (std::string(getenv("BENCH_KEEP_TRACE")) + "-" + std::to_string(serial++)).c_str());
        unlink(trace.c_str());
        unlink(tabs.c_str());
        rmdir(dir.c_str());
    }
    // Waits until a mark beginning with prefix appears after `after`; its time or -1.
    long long wait_mark(const std::string &prefix, long long after, int limit_ms = 20000) const
    {
        for (long long end = now_us() + limit_ms * 1000LL; now_us() < end; xvfb::pause_ms(5)) {
            long long t = mark_at(read_trace(trace), prefix, after);
            if (t >= 0)
                return t;
        }
        return -1;
    }
};

// Microseconds at which the rectangle first shows a picture, or -1 after 30 s.
long long wait_picture_us(xvfb::server &x, int left, int top, int width, int height)
{
    for (long long end = now_us() + 30000000LL; now_us() < end; xvfb::pause_ms(2))
        if (picture_in(x, left, top, width, height))
            return now_us();
    return -1;
}

double median_of(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return d < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds between two marks (either missing: -1).
double span_ms(long long from, long long to)
{
    return from < 0 || to < 0 ? -1 : (to - from) / 1000.0;
}

// Stages of one start or switch, as offsets in ms from its beginning (-1 when not seen).
struct stage_times {
    std::vector<double> at;
    double seen = -1;     // the whole: to the picture on screen
    long long behind = -1;  // segments between the first picture's and the newest listed
};

// The median of the whole times.
double whole(const std::vector<stage_times> &runs)
{
    std::vector<double> t;
    for (const auto &r : runs)
        t.push_back(r.seen);
    return median_of(t);
}

struct stage {
    const char *label;
    int from, to;  // indices into the marks; -1 is the beginning
};

void print_stages(const char *title, const std::vector<stage> &stages, const std::vector<stage_times> &runs)
{
    double total = whole(runs);
    printf("\n%s, %zu runs: median ms (stages on the stream thread run beside the main thread's)\n", title,
           runs.size());
    printf("  %-44s %8s %8s %7s\n", "stage", "from", "takes", "share");
    for (const auto &st : stages) {
        std::vector<double> from, takes;
        for (const auto &r : runs) {
            double a = st.from < 0 ? 0 : r.at[st.from], b = r.at[st.to];
            from.push_back(a);
            takes.push_back(a < 0 || b < 0 ? -1 : b - a);
        }
        double t = median_of(takes);
        printf("  %-44s %8.1f %8.1f %6.1f%%\n", st.label, median_of(from), t, total > 0 ? 100.0 * t / total : 0);
    }
    printf("  %-44s %8s %8.1f %6.1f%%\n", "whole: to the picture on screen", "", total, 100.0);
}

// The marks of a cold start, in the order of the table's columns.
enum {
    m_viewer_start, m_sdl, m_early, m_video, m_window, m_gl, m_gl_functions, m_fonts, m_chat, m_player, m_early_load,
    m_first_tab, m_stream_start, m_resolved, m_ready, m_request, m_bytes, m_segment, m_frame, m_on_screen,
    m_seen, m_count
};

stage_times cold_start_viewer(const origin &o, const live_clock &clock, const std::string &binary)
{
    std::string ch = channel("cold");
    viewer_session v(o, binary, "", {"twitch", ch});
    stage_times r;
    long long seen = wait_picture_us(v.x, 100, 300, 700, 200);
    xvfb::pause_ms(300);  // the last marks reach the file
    std::vector<trace_line> lines = read_trace(v.trace);
    std::string n = stream_of(lines, ch);
    std::string uri = "vellicor-hls://" + n;
    const std::string names[] = {"viewer start", "sdl", "early stream", "video subsystem", "window", "gl context",
                                 "gl functions", "fonts", "chat screen", "player", "early load", "first tab",
                                 "stream " + n + " start", "stream " + n + " resolved", "stream " + n + " ready",
                                 "stream " + n + " first request", "stream " + n + " first bytes",
                                 "stream " + n + " first segment in", "slot 0 first frame " + uri,
                                 "slot 0 on screen " + uri};
    for (const auto &name : names)
        r.at.push_back(span_ms(v.started_us, n.empty() ? -1 : mark_at(lines, name)));
    r.seen = span_ms(v.started_us, seen);
    r.at.push_back(r.seen);
    long long first = first_segment_served(o, ch);
    if (seen >= 0 && first >= 0)
        r.behind = clock.newest_at(seen) - first;
    return r;
}

stage_times cold_start_mpv(const origin &o, const live_clock &clock)
{
    std::string ch = channel("cold");
    xvfb::server x;
    xvfb::capture(x, 0, 0, 1, 1);
    long long started = now_us();
    pid_t pid = xvfb::spawn(mpv_command(o, ch, "920x800+0+0"), {x.env()});
    long long seen = wait_picture_us(x, 100, 300, 700, 200);
    kill(pid, SIGTERM);
    xvfb::wait_for(pid, 10000);
    stage_times r;
    r.seen = span_ms(started, seen);
    long long first = first_segment_served(o, ch);
    if (seen >= 0 && first >= 0)
        r.behind = clock.newest_at(seen) - first;
    return r;
}

// Marks of a switch.
enum { s_key, s_stream_start, s_resolved, s_ready, s_request, s_bytes, s_segment, s_frame, s_on_screen, s_count };

// A viewer playing channel A is given channel B: by the Tab key to a second tab that has not
// played yet, or by the channel entry (L, the name, Return). Times from the key's arrival in
// the viewer to B's first picture presented.
stage_times switch_channel(const origin &o, const live_clock &clock, bool by_entry, const std::string &binary)
{
    std::string a = channel("swa"), b = channel("swb");
    std::string tabs = "{\"active\":0,\"tabs\":[{\"platform\":\"twitch\",\"channel\":\"" + a + "\"}";
    if (!by_entry)
        tabs += ",{\"platform\":\"twitch\",\"channel\":\"" + b + "\"}";
    tabs += "]}";
    viewer_session v(o, binary, tabs, {});
    stage_times r;
    r.at.assign(s_count, -1);
    if (wait_picture_us(v.x, 100, 300, 700, 200) < 0)
        return r;
    xvfb::pause_ms(2000);  // playing steadily; the other tabs prefetched
    xvfb::xdotool(v.x, {"mousemove", "600", "400"});  // keys go to the window under the pointer
    long long before = now_us();
    const char *key = by_entry ? "key Return" : "key Tab";
    if (by_entry) {
        xvfb::xdotool(v.x, {"key", "l"});
        xvfb::pause_ms(300);
        xvfb::xdotool(v.x, {"type", "--delay", "20", b});
        xvfb::pause_ms(300);
        before = now_us();
        xvfb::xdotool(v.x, {"key", "Return"});
    } else {
        xvfb::xdotool(v.x, {"key", "Tab"});
    }
    long long pressed = v.wait_mark(key, before, 5000);
    long long shown = v.wait_mark("slot 0 on screen", pressed < 0 ? before : pressed, 20000);
    xvfb::pause_ms(100);
    std::vector<trace_line> lines = read_trace(v.trace);
    std::string n = stream_of(lines, b);
    const std::string names[] = {"stream " + n + " start", "stream " + n + " resolved", "stream " + n + " ready",
                                 "stream " + n + " first request", "stream " + n + " first bytes",
                                 "stream " + n + " first segment in", "slot 0 first frame vellicor-hls://" + n,
                                 "slot 0 on screen vellicor-hls://" + n};
    r.at[s_key] = pressed < 0 ? -1 : 0;
    for (int i = 0; i < 8; i++)
        r.at[s_stream_start + i] = span_ms(pressed, n.empty() ? -1 : mark_at(lines, names[i], pressed));
    r.seen = r.at[s_on_screen];
    long long first = first_segment_served(o, b);
    if (shown >= 0 && first >= 0)
        r.behind = clock.newest_at(shown) - first;
    return r;
}

std::string whole_text(const std::vector<stage_times> &runs)
{
    std::string text;
    for (const auto &r : runs)
        text += (text.empty() ? "" : " ") + std::to_string((long)r.seen);
    return text;
}

std::string behind_text(const std::vector<stage_times> &runs)
{
    std::string text;
    for (const auto &r : runs)
        text += (text.empty() ? "" : " ") + (r.behind < 0 ? std::string("?") : std::to_string(r.behind));
    return text;
}

double median_behind(const std::vector<stage_times> &runs)
{
    std::vector<double> v;
    for (const auto &r : runs)
        v.push_back((double)r.behind);
    return median_of(v);
}

// The stream thread's stages; its six marks (start, resolved, ready, first request, first
// bytes, first segment in) follow each other from index `start`.
void add_stream_stages(std::vector<stage> &stages, int start)
{
    const char *labels[] = {"stream: resolve (API, master playlist)", "stream: media playlist",
                            "stream: to the first segment request", "stream: first bytes in the ring",
                            "stream: first segment whole in the ring"};
    for (int i = 0; i < 5; i++)
        stages.push_back({labels[i], start + i, start + i + 1});
}

void first_picture_tables(const origin &o, int runs)
{
    live_clock clock;
    if (!clock.read(o)) {
        fprintf(stderr, "bench-viewer: the origin's /_info has no clock\n");
        return;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    printf("First picture on the local origin (%.0f s segments, %lld listed), load average %.2f at the start\n",
           clock.segment_s, clock.window, load[0]);
    printf("viewer: %s\n", viewer_binary.c_str());
    std::vector<stage_times> viewer, mpv, by_tab, by_entry, base_cold, base_tab, base_entry;
    std::vector<double> engine;
    use_fake(o.fake, o.dir + "/ca.pem");
    hls_net *net = hls_net_create(nullptr, nullptr);
    for (int i = 0; i < runs; i++) {  // interleaved, so that a change of load hits every column alike
        viewer.push_back(cold_start_viewer(o, clock, viewer_binary));
        mpv.push_back(cold_start_mpv(o, clock));
        by_tab.push_back(switch_channel(o, clock, false, viewer_binary));
        by_entry.push_back(switch_channel(o, clock, true, viewer_binary));
        if (!baseline_binary.empty()) {
            base_cold.push_back(cold_start_viewer(o, clock, baseline_binary));
            base_tab.push_back(switch_channel(o, clock, false, baseline_binary));
            base_entry.push_back(switch_channel(o, clock, true, baseline_binary));
        }
        engine.push_back(first_frame_engine(net, o.dir + "/ca.pem", "twitch", channel("engine")));
    }
    hls_net_destroy(net);

    std::vector<stage> cold = {
        {"process start to main (exec, libraries)", -1, m_viewer_start},
        {"tabs file, SDL events", m_viewer_start, m_sdl},
        {"engine, early stream start", m_sdl, m_early},
        {"SDL video subsystem", m_early, m_video},
        {"window", m_video, m_window},
        {"OpenGL context", m_window, m_gl},
        {"OpenGL functions", m_gl, m_gl_functions},
        {"start-up helper joined, renderer, chat screen", m_gl_functions, m_chat},
        {"first tab: the player loads the stream", m_chat, m_first_tab},
        {"start-up helper: fonts", m_early, m_fonts},
        {"start-up helper: libmpv player", m_fonts, m_player},
        {"start-up helper: renderer to memory, load", m_player, m_early_load},
    };
    add_stream_stages(cold, m_stream_start);
    cold.insert(cold.end(), {{"first frame to draw (after the first tab)", m_first_tab, m_frame},
                             {"drawn and presented", m_frame, m_on_screen},
                             {"seen in a screenshot", m_on_screen, m_seen}});
    print_stages("Cold start of the viewer, from process start", cold, viewer);
    double v = whole(viewer), m = whole(mpv);
    printf("  cold start to the picture: viewer %.1f ms, mpv %.1f ms, ratio %.2f (goal at most 0.30)\n", v, m,
           m > 0 ? v / m : -1);

    std::vector<stage> sw = {{"key to the stream's start", s_key, s_stream_start}};
    add_stream_stages(sw, s_stream_start);
    sw.insert(sw.end(), {{"first decoded frame (after the first bytes)", s_bytes, s_frame},
                         {"drawn and presented", s_frame, s_on_screen}});
    print_stages("Switch by the Tab key to a tab that has not played, from the key", sw, by_tab);
    print_stages("Switch by the channel entry, from Return", sw, by_entry);
    double e = median_of(engine);
    double tab = whole(by_tab), entry = whole(by_entry);
    printf("  engine alone to libmpv's first frame (fresh resolve): %.1f ms\n", e);
    printf("  switch by Tab %.1f ms (%.2fx the engine), by the entry %.1f ms (%.2fx); goal at most 200 ms and 2x\n",
           tab, e > 0 ? tab / e : -1, entry, e > 0 ? entry / e : -1);

    printf("\nSegments between the first picture's and the newest the origin listed (goal at most 1)\n");
    printf("  viewer cold start  median %.0f  (%s)\n", median_behind(viewer), behind_text(viewer).c_str());
    printf("  mpv cold start     median %.0f  (%s)\n", median_behind(mpv), behind_text(mpv).c_str());
    printf("  switch by Tab      median %.0f  (%s)\n", median_behind(by_tab), behind_text(by_tab).c_str());
    printf("  switch by entry    median %.0f  (%s)\n\n", median_behind(by_entry), behind_text(by_entry).c_str());
    if (!baseline_binary.empty()) {
        double bc = whole(base_cold), bt = whole(base_tab), be = whole(base_entry);
        printf("Baseline %s, in the same runs (ms, median; this build / baseline)\n", baseline_binary.c_str());
        printf("  cold start %.1f (%.2f), switch by Tab %.1f (%.2f), by the entry %.1f (%.2f)\n", bc, v / bc, bt,
               tab / bt, be, entry / be);
        printf("  cold start runs: this build %s; baseline %s\n\n", whole_text(viewer).c_str(),
               whole_text(base_cold).c_str());
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--viewer") && i + 1 < argc)
            viewer_binary = argv[++i];
        else if (!strcmp(argv[i], "--baseline") && i + 1 < argc)
            baseline_binary = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    int bench_argc = (int)rest.size();
    benchmark::Initialize(&bench_argc, rest.data());
    signal(SIGPIPE, SIG_IGN);
    origin o;
    if (o.port == 0) {
        fprintf(stderr, "bench-viewer: the fake platform server did not start\n");
        return 1;
    }
    shared_origin = &o;
    if (runs > 0)
        first_picture_tables(o, runs);
    for (auto *b : {benchmark::RegisterBenchmark("viewer/one_stream", BM_ViewerOneStream),
                    benchmark::RegisterBenchmark("mpv/one_stream", BM_MpvOneStream),
                    benchmark::RegisterBenchmark("viewer/four_tiles", BM_ViewerFourTiles),
                    benchmark::RegisterBenchmark("mpv/four_streams", BM_MpvFourStreams)})
        b->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
