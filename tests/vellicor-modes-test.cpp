// The executable's process modes: the viewer's command line, the demo chat worker and the
// demo emote image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test-support.h"
#include "vellicor.h"

using test_support::run_process;

namespace {

// The usage text goes to standard output: its first line, and every option the parser takes.
void expect_usage(const std::string &out, const std::string &name)
{
    // `rfind` with start position 0 can only match at index 0, so this checks that the text begins
    // with the usage line.
    EXPECT_EQ(out.rfind("Usage: vellicor [", 0), 0u) << name << ": " << out;
    // Each option must appear somewhere in the text; order and layout are not checked.
    for (const char *option : {"--font FILE", "--emoji-font FILE", "--mute", "--quality QUALITY", "--overlay-chat",
                               "--no-chat", "--chat-left", "--chat-right", "[twitch|kick|youtube] CHANNEL",
                               "CHANNEL_URL", "--demo"})
        EXPECT_NE(out.find(option), std::string::npos) << name << ": no " << option;
    // The emptiness test keeps `back()` from running on an empty string.
    EXPECT_TRUE(!out.empty() && out.back() == '\n') << name;
}

// Every rejected channel form gets this same message on standard error and nothing on standard
// output.
const char *const invalid_channel = "Invalid channel. Use vellicor --help.\n";

// A command line that the parser rejects or answers itself must end before anything of the
// viewer starts: exact status and both outputs.
TEST(ViewerCommandLine, RejectedOrAnsweredBeforeAnythingStarts)
{
    // A marker rather than expected text: rows whose `out` equals it go through `expect_usage`
    // instead of an exact comparison.
    const std::string usage = "(usage)";  // out: the usage text, checked by expect_usage
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Help is answered even after `--mute` or before an unknown option. After a channel, though,
    // `-h` makes the whole line an invalid channel. A quality string is rejected both for its form
    // and at 34 characters.
    const row rows[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--help", "--bogus"}, 0, usage, ""},
        {{"--mute", "-h", "kick"}, 0, usage, ""},
        {{"-x"}, 1, "", "Unknown or incomplete option: -x\n"},
        {{"--quality"}, 1, "", "Unknown or incomplete option: --quality\n"},
        {{"--font"}, 1, "", "Unknown or incomplete option: --font\n"},
        {{"--mute", "--emoji-font"}, 1, "", "Unknown or incomplete option: --emoji-font\n"},
        {{"--quality", "1080p-60"}, 1, "", "Invalid quality: 1080p-60\n"},
        {{"--quality", "0123456789012345678901234567890123"}, 1, "",
         "Invalid quality: 0123456789012345678901234567890123\n"},
        {{"--demo=1"}, 1, "", "Unknown or incomplete option: --demo=1\n"},
        {{"foo", "bar"}, 1, "", invalid_channel},
        {{"twitch", "a", "b"}, 1, "", invalid_channel},
        {{"Twitch", "somechannel"}, 1, "", invalid_channel},
        {{"-name"}, 1, "", "Unknown or incomplete option: -name\n"},
        {{"some name"}, 1, "", invalid_channel},
        {{"kick", "@handle"}, 1, "", invalid_channel},
        {{"somechannel", "-h"}, 1, "", invalid_channel},
    };
    // Each row runs the real executable with the row's arguments after its path, with the dialog
    // turned off and the dummy SDL video driver.
    for (const auto &r : rows) {
        std::vector<std::string> argv = {test_support::binary_path()};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        auto result = run_process(argv, {"VELLICOR_NO_DIALOG=1", "SDL_VIDEODRIVER=dummy"}, 120000);
        // The label for failure messages is the first one or two arguments, e.g. `--mute
        // --emoji-font`.
        std::string name = r.args.empty() ? "" : r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
        EXPECT_EQ(result.status, r.status) << name;
        if (r.out == usage)
            expect_usage(result.out, name);
        else
            EXPECT_EQ(result.out, r.out) << name;
        EXPECT_EQ(result.err, r.err) << name;
    }
}

// Run without any display (say, over SSH), the viewer ends at once with the fatal error that
// names what is missing, and nothing else on standard error; a driver that SDL_VIDEODRIVER
// names is used as asked.
TEST(ViewerStartUp, WithoutADisplayEndsAtOnceNamingIt)
{
    // The scratch folder serves as `TMPDIR` and holds the tabs file for the channel row.
    test_support::temp_dir tmp;
    const std::string no_display = "vellicor: No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n";
    struct row {
        std::vector<std::string> args, env;
        std::string err;
    };
    // The third row sets `SDL_VIDEODRIVER` again after `env` removed it, so the dummy driver is
    // used and the error comes from OpenGL instead of the display check.
    const row rows[] = {
        {{"--demo"}, {}, no_display},
        // The stream of the channel is already being resolved when the window is due.
        {{"twitch", "somechannel"},
         {"VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json", "VELLICOR_CONNECT_TO=::127.0.0.1:1"},
         no_display},
        {{"--demo"}, {"SDL_VIDEODRIVER=dummy"},
         "vellicor: OpenGL support is either not configured in SDL or not available in current SDL video driver "
         "(dummy) or platform\n"},
    };
    for (const auto &r : rows) {
        // `env -u` strips the display variables inherited from the test's own environment. The
        // row's `NAME=value` words follow the removals and the binary follows them, so a row can
        // put back a variable that was removed.
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                         "SDL_VIDEODRIVER", "-u", "XDG_RUNTIME_DIR"};
        argv.insert(argv.end(), r.env.begin(), r.env.end());
        argv.push_back(test_support::binary_path());
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        auto result = run_process(argv, {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path}, 120000);
        EXPECT_FALSE(result.timed_out) << r.args[0];
        EXPECT_EQ(result.status, 1) << r.args[0];
        EXPECT_EQ(result.err, r.err) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
    }
}

// The fonts load on a helper thread while the window is being created. With no display and no
// emoji font anywhere, the fatal display error must still be the last (and only) thing the
// viewer prints, however the two threads meet: several runs.
TEST(ViewerStartUp, WithoutADisplayOrAnEmojiFontTheDisplayErrorIsAllThatIsPrinted)
{
    test_support::temp_dir tmp;
    // `why` is non-empty when the fonts cannot be hidden. `prefix` holds words placed before the
    // binary, and `font` is a font file usable with `--font`.
    test_support::hidden_fonts fonts = test_support::hide_system_fonts(tmp.path);
    if (!fonts.why.empty())
        GTEST_SKIP() << fonts.why;
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                                     "-u", "XDG_RUNTIME_DIR"};
    argv.insert(argv.end(), fonts.prefix.begin(), fonts.prefix.end());
    argv.insert(argv.end(), {test_support::binary_path(), "--font", fonts.font, "--demo"});
    // Ten runs, because the order in which the font thread and the window creation meet can differ
    // from run to run.
    for (int run = 0; run < 10; run++) {
        auto result = run_process(argv, {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path}, 120000);
        EXPECT_FALSE(result.timed_out) << "run " << run;
        EXPECT_EQ(result.status, 1) << "run " << run;
        // Whatever else a machine's libraries say, the reason the viewer stopped comes last.
        std::string err = result.err;
        // Finds the newline that ends the second-to-last line. For "a\nb\n" (size 4), `rfind('\n',
        // 2)` gives 1 and `substr(2)` is "b\n". With a single line, or with size 0 or 1, the
        // result is `npos` and the whole output is compared.
        size_t last = err.size() > 1 ? err.rfind('\n', err.size() - 2) : std::string::npos;
        EXPECT_EQ(last == std::string::npos ? err : err.substr(last + 1),
                  "vellicor: No display: neither DISPLAY nor WAYLAND_DISPLAY is set\n")
            << "run " << run << ":\n"
            << err;
    }
}

// The vector sits behind a `shared_ptr` so that returning or copying a `parsed` keeps the same
// string buffers. Otherwise the `char` pointers stored in `options` and `app` could be left
// pointing at the old buffers.
struct parsed {
    int result;
    application app;
    viewer_options options;
    std::shared_ptr<std::vector<std::string>> args;  // the options point into it
};

// Builds a real argv: the program name first, pointers into the kept strings, and a terminating
// null. The platform is set to twitch beforehand as the default the parser may overwrite.
parsed parse(std::vector<std::string> given)
{
    parsed p = {};
    p.app.platform = "twitch";
    p.args = std::make_shared<std::vector<std::string>>(std::move(given));
    auto &args = *p.args;
    args.insert(args.begin(), "vellicor");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    p.result = viewer_arguments(&p.app, &p.options, (int)args.size(), argv.data());
    return p;
}

TEST(ViewerCommandLine, AcceptedChoicesReachStartUp)
{
    // With no arguments the result is still 1, the default platform stays, and the channel is
    // empty.
    auto none = parse({});
    EXPECT_EQ(none.result, 1);
    EXPECT_STREQ(none.app.platform, "twitch");
    EXPECT_STREQ(none.app.channel, "");

    struct row {
        std::vector<std::string> args;
        const char *platform, *channel;
    };
    // A bare channel takes the default platform, `yt` becomes youtube, and a Twitch channel name
    // is lowercased ("Some_Name" to "some_name"). The `@` handle is kept as given.
    const row rows[] = {
        {{"somechannel"}, "twitch", "somechannel"},
        {{"kick", "somechannel"}, "kick", "somechannel"},
        {{"yt", "@somehandle"}, "youtube", "@somehandle"},
        {{"--mute", "twitch", "Some_Name"}, "twitch", "some_name"},
    };
    for (const auto &r : rows) {
        auto p = parse(r.args);
        EXPECT_EQ(p.result, 1) << r.args.back();
        EXPECT_STREQ(p.app.platform, r.platform) << r.args.back();
        EXPECT_STREQ(p.app.channel, r.channel) << r.args.back();
    }

    // The last choice wins: quality 720P over 1080P60 (stored lowercased), overlay chat over
    // `--no-chat`, and right over left. File options and `--mute` do not set a channel.
    auto options = parse({"--quality", "1080P60", "--quality", "720P", "--no-chat", "--chat-left", "--font", "f.ttf",
                          "--emoji-font", "e.ttf", "--mute", "--overlay-chat", "--chat-right"});
    EXPECT_EQ(options.result, 1);
    EXPECT_STREQ(options.options.quality, "720p");
    EXPECT_EQ(options.options.quality_set, 1);
    EXPECT_EQ(options.options.chat_mode, chat_overlay);
    EXPECT_EQ(options.options.chat_mode_set, 1);
    EXPECT_EQ(options.options.chat_left, 0);
    EXPECT_EQ(options.options.chat_left_set, 1);
    EXPECT_EQ(options.options.muted, 1);
    EXPECT_STREQ(options.options.font, "f.ttf");
    EXPECT_STREQ(options.options.emoji_font, "e.ttf");
    EXPECT_STREQ(options.app.channel, "");

    auto quality = parse({"--quality", "1080P60"});
    EXPECT_STREQ(quality.options.quality, "1080p60");
    // `--chat-left` chooses the side only: `chat_mode_set` stays 0.
    auto left = parse({"--chat-left"});
    EXPECT_EQ(left.options.chat_left, 1);
    EXPECT_EQ(left.options.chat_mode_set, 0);

    // `--demo` also fills the channel name with "demo".
    auto demo = parse({"--demo"});
    EXPECT_EQ(demo.result, 1);
    EXPECT_EQ(demo.app.demo, 1);
    EXPECT_STREQ(demo.app.channel, "demo");
}

// Monotonic milliseconds, so deadlines are unaffected by changes to the wall clock.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads one line from fd, giving up at the deadline (a hang guard, not a timing check).
bool read_line(int fd, std::string &line, long long deadline)
{
    line.clear();
    // Reads one byte at a time so nothing after the newline is taken from the pipe. The poll uses
    // only the time left before the deadline.
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        long long left = deadline - now_ms();
        // Giving up when `left <= 0` keeps a negative timeout, which would make `poll` wait
        // forever, from being passed.
        if (left <= 0 || poll(&p, 1, (int)left) <= 0)
            return false;
        char c;
        // End of file (0) or a read error ends the line as a failure.
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

long resident_bytes()
{
    long pages = 0, resident = 0;
    // The second field of statm is the resident page count; multiplying by the page size gives
    // bytes. If the file cannot be read or parsed, the result is 0.
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void *volatile kept_block;  // keeps the compiler from leaving out the block's use

void use_and_free(size_t size)
{
    kept_block = malloc(size);
    ASSERT_NE(kept_block, nullptr);
    // Writing every byte makes all of the block's pages resident, so the measurement sees them.
    memset(kept_block, 1, size);
    free(kept_block);
}

TEST(ViewerMemory, LargeBlocksGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks on purpose";
#endif
    // What a stream restart does: a large block is freed, and a later one too.
    keep_large_blocks_mapped();
    // 8 MiB per block.
    const size_t size = 8 << 20;
    use_and_free(size);
    // The baseline is taken after the first block has been freed, so only what the second use
    // leaves behind counts.
    long before = resident_bytes();
    use_and_free(size);
    // Less than 4 MiB of the second 8 MiB block may stay resident after it is freed.
    EXPECT_LT(resident_bytes() - before, (long)size / 2);
}

TEST(DemoChatWorker, PrintsItsLinesAndEndsWhenTheViewerStopsReading)
{
    int out[2];
    // `O_CLOEXEC` keeps the read end out of the worker. `dup2` gives the worker the write end as
    // its standard output, and the duplicate does not carry the flag.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string binary = test_support::binary_path();
    std::vector<std::string> args = {binary, "--demo-chat-worker", "--assets", "", "--text", "twitch", "demo"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // After this the worker holds the only write end, so its output closing is what a reader would
    // see.
    close(out[1]);

    const char *const expected[] = {
        "\033[36mEmbedded PTY / ConPTY chat demo\033[0m",
        "UTF-8: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82!  caf\xc3\xa9",
        "Emoji: \xf0\x9f\x98\x80 \xf0\x9f\x98\x8d \xf0\x9f\x91\x8d \xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x94\xa5",
        "Image emote: \xee\x80\x80  transparent",
        "Resize the window. Ctrl+/- changes the chat font.",
        "\033[38;5;110mviewer1\033[0m: Message 1 wraps inside the narrower chat pane.",
        "\033[38;5;110mviewer2\033[0m: Message 2 wraps inside the narrower chat pane.",
    };
    // One 20-second deadline covers both the reads and the wait for the exit.
    long long deadline = now_ms() + 20000;
    std::string line;
    for (const char *want : expected) {
        ASSERT_TRUE(read_line(out[0], line, deadline)) << "waiting for: " << want;
        EXPECT_EQ(line, want);
    }
    // Closing the only read end means the worker's next write finds no reader. The test expects it
    // to end by itself soon after.
    close(out[0]);

    int status = 0;
    pid_t done = 0;
    // Polls without blocking every 20 ms until the worker is reaped or the deadline passes.
    while (now_ms() < deadline && (done = waitpid(pid, &status, WNOHANG)) == 0)
        sleep_ms(20);
    // On timeout the worker is killed and reaped so no process outlives the test. `done` stays 0
    // and the next assertion fails.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_EQ(done, pid) << "the demo chat worker kept running after its output closed";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal instead of noticing the closed pipe";
}

TEST(DemoChatWorker, EmoteImageHasItsQuadrantsAndTransparentBorder)
{
    test_support::temp_dir dir;
    prepare_demo_image(dir.path.c_str());
    std::string data = test_support::read_file(dir.path + "/000.rgba");
    // A 6-byte header (a 4-byte tag, then width and height as single bytes) followed by 32 × 32
    // RGBA pixels.
    ASSERT_EQ(data.size(), 6u + 32 * 32 * 4);
    EXPECT_EQ(data.substr(0, 4), "EMT1");
    EXPECT_EQ((unsigned char)data[4], 32);
    EXPECT_EQ((unsigned char)data[5], 32);
    auto pixel = [&](int x, int y) {
        // The byte offset skips the header. For example, (3, 3) starts at 6 + (3·32+3)·4 = 402.
        const unsigned char *p = (const unsigned char *)data.data() + 6 + (y * 32 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // One pixel from each of the four coloured quadrants. The border pixels at (2, 10) and (29,
    // 20) have alpha 0; the second keeps its quadrant's colour.
    EXPECT_EQ(pixel(3, 3), (std::vector<int>{255, 190, 30, 255}));
    EXPECT_EQ(pixel(2, 10)[3], 0);
    EXPECT_EQ(pixel(28, 28), (std::vector<int>{40, 255, 40, 255}));
    EXPECT_EQ(pixel(29, 20), (std::vector<int>{40, 255, 40, 0}));
    EXPECT_EQ(pixel(20, 3), (std::vector<int>{40, 190, 255, 255}));
    EXPECT_EQ(pixel(3, 20), (std::vector<int>{255, 40, 30, 255}));
}

}  // namespace
