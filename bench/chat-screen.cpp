// Chat screen throughput against libvterm, fed the same chat-like bytes into a screen of
// the same size, and the cost of laying out a full view again after a resize.

#include "chat-screen.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int view_rows = 50;
constexpr int view_cols = 60;
constexpr int read_size = 8192; // what the viewer reads from the chat pipe at a time
constexpr size_t data_size = 4 << 20;

// A few MiB of chat as the pane receives it: 24-bit coloured author names, messages of
// ASCII words with accented Latin, CJK, emoji and emote placeholders (each followed by a
// space), now and then a very long message that wraps many times, and grey notices.
const std::string &chat_bytes()
{
    static const std::string bytes = [] {
        std::mt19937 rng(12345);
        auto pick = [&](int n) { return static_cast<int>(rng() % n); };
        static const char *const words[] = {"hello", "lol", "KEKW", "gg", "that", "was",
                                            "insane", "chat", "is", "this", "real", "W",
                                            "clip", "it", "no", "way", "pog", "stream"};
        static const char *const accented[] = {"\xC3\xA9", "\xC3\xA8", "\xC3\xBC", "\xC5\x91"};
        static const char *const cjk[] = {"\xE4\xBD\xA0", "\xE5\xA5\xBD", "\xE4\xB8\x96",
                                          "\xE7\x95\x8C", "\xED\x95\x9C", "\xEA\xB8\x80"};
        static const char *const emoji[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x82",
                                            "\xF0\x9F\x94\xA5", "\xE2\x9C\xA8",
                                            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
        std::string out;
        out.reserve(data_size + 4096);
        while (out.size() < data_size) {
            if (pick(40) == 0) {
                out += "\x1b[38;5;248mChat reconnected.\x1b[0m\r\n";
                continue;
            }
            char colour[32];
            snprintf(colour, sizeof colour, "\x1b[1;38;2;%d;%d;%dm", pick(256), pick(256), pick(256));
            out += colour;
            out += "user_";
            out += std::to_string(pick(5000));
            out += "\x1b[0m: ";
            int count = pick(12) == 0 ? 120 + pick(200) : 3 + pick(14);
            for (int i = 0; i < count; i++) {
                int kind = pick(20);
                if (kind < 13) {
                    out += words[pick(std::size(words))];
                } else if (kind < 15) {
                    out += "caf";
                    out += accented[pick(std::size(accented))];
                } else if (kind < 16) {
                    for (int k = 0; k < 3; k++)
                        out += cjk[pick(std::size(cjk))];
                } else if (kind < 18) {
                    out += emoji[pick(std::size(emoji))];
                } else {
                    int slot = pick(128); // emote placeholder U+E000 + slot
                    out += char(0xEE);
                    out += char(0x80 | slot >> 6);
                    out += char(0x80 | (slot & 0x3F));
                }
                out += ' ';
            }
            out += "\r\n";
        }
        return out;
    }();
    return bytes;
}

void set_bytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(chat_bytes().size()));
}

template <typename feed_fn>
void feed_in_reads(feed_fn feed)
{
    const std::string &bytes = chat_bytes();
    for (size_t pos = 0; pos < bytes.size(); pos += read_size)
        feed(bytes.data() + pos, static_cast<int>(std::min<size_t>(read_size, bytes.size() - pos)));
}

void BM_chat_screen_feed(benchmark::State &state)
{
    chat_bytes();
    for (auto _ : state) {
        chat_screen *screen = chat_screen_new(view_rows, view_cols);
        feed_in_reads([&](const char *data, int size) {
            benchmark::DoNotOptimize(chat_screen_feed(screen, data, size));
        });
        chat_cell cell;
        benchmark::DoNotOptimize(chat_screen_get_cell(screen, 0, 0, 0, &cell));
        chat_screen_free(screen);
    }
    set_bytes(state);
}

VTerm *new_vterm()
{
    VTerm *vt = vterm_new(view_rows, view_cols);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    return vt;
}

void BM_libvterm_feed(benchmark::State &state)
{
    chat_bytes();
    for (auto _ : state) {
        VTerm *vt = new_vterm();
        feed_in_reads([&](const char *data, int size) { vterm_input_write(vt, data, size); });
        VTermScreenCell cell;
        benchmark::DoNotOptimize(vterm_screen_get_cell(vterm_obtain_screen(vt), {0, 0}, &cell));
        vterm_free(vt);
    }
    set_bytes(state);
}

// libvterm keeps no history itself: a terminal that does copies each line that scrolls
// off into its own ring, as the chat screen keeps 2000 lines.
struct scrollback {
    std::vector<VTermScreenCell> cells = std::vector<VTermScreenCell>(2000 * view_cols);
    int next = 0;
};

int push_line(int cols, const VTermScreenCell *cells, void *user)
{
    auto *sb = static_cast<scrollback *>(user);
    int n = std::min(cols, view_cols);
    std::copy(cells, cells + n, sb->cells.begin() + sb->next * view_cols);
    sb->next = (sb->next + 1) % 2000;
    return 1;
}

void BM_libvterm_feed_with_scrollback(benchmark::State &state)
{
    chat_bytes();
    scrollback sb;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = push_line;
    for (auto _ : state) {
        VTerm *vt = new_vterm();
        vterm_screen_set_callbacks(vterm_obtain_screen(vt), &callbacks, &sb);
        feed_in_reads([&](const char *data, int size) { vterm_input_write(vt, data, size); });
        vterm_free(vt);
    }
    set_bytes(state);
}

chat_screen *full_screen()
{
    chat_screen *screen = chat_screen_new(view_rows, view_cols);
    feed_in_reads([&](const char *data, int size) { chat_screen_feed(screen, data, size); });
    return screen;
}

// The pane's width changes (a divider drag): every line's row count is recomputed, then
// the first read lays out the visible rows again.
void BM_chat_screen_resize_and_rebuild(benchmark::State &state)
{
    chat_screen *screen = full_screen();
    int cols = view_cols;
    chat_cell cell;
    for (auto _ : state) {
        cols = cols == view_cols ? view_cols + 1 : view_cols;
        chat_screen_resize(screen, view_rows, cols);
        benchmark::DoNotOptimize(chat_screen_get_cell(screen, 0, 0, 0, &cell));
    }
    chat_screen_free(screen);
}

// Scrolling back by one row: a rebuild of the view without a resize.
void BM_chat_screen_rebuild_scrolled(benchmark::State &state)
{
    chat_screen *screen = full_screen();
    int max = chat_screen_max_scroll(screen);
    int scroll = max / 2;
    chat_cell cell;
    for (auto _ : state) {
        scroll = scroll == max / 2 ? max / 2 + 1 : max / 2;
        benchmark::DoNotOptimize(chat_screen_get_cell(screen, scroll, 0, 0, &cell));
    }
    chat_screen_free(screen);
}

// One frame of the renderer: every cell of the view read once.
void BM_chat_screen_read_view(benchmark::State &state)
{
    chat_screen *screen = full_screen();
    chat_cell cell;
    for (auto _ : state)
        for (int r = 0; r < view_rows; r++)
            for (int c = 0; c < view_cols; c++)
                benchmark::DoNotOptimize(chat_screen_get_cell(screen, 0, r, c, &cell));
    chat_screen_free(screen);
}

BENCHMARK(BM_chat_screen_feed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libvterm_feed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libvterm_feed_with_scrollback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chat_screen_resize_and_rebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_chat_screen_rebuild_scrolled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_chat_screen_read_view)->Unit(benchmark::kMicrosecond);

// Prints the usual table, then the throughputs side by side with the ratio.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates_[run.benchmark_name()] = it->second.value / 1e6;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ours = rates_.find("BM_chat_screen_feed");
        if (ours == rates_.end())
            return;
        printf("\n%zu bytes of chat output, %d x %d view, fed in reads of %d bytes\n",
               chat_bytes().size(), view_rows, view_cols, read_size);
        for (const auto &[name, rate] : rates_)
            printf("  %-36s %8.1f MB/s   chat screen / this = %.2f\n", name.c_str(), rate,
                   ours->second / rate);
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
