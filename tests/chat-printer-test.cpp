// The message printer's bytes, columns and emote slots, with standard output captured and
// emote images served by the fake chat services.
#include "chat-fake.h"
#include "emotes.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace test_support;

namespace {

struct printed {
    int rc;
    std::string out;
};

// The printer gives up on a download after this long, and the emote stays text. On a busy
// machine that can happen to any download of the fake's images.
constexpr auto download_limit = std::chrono::milliseconds(1200);

// Set when a message took as long as a download may: its emotes may then have been decided
// by the clock rather than by the printer.
bool message_took_long = false;

int timed_print_message(const char *name, const char *text, int kick, const char *tags)
{
    auto start = std::chrono::steady_clock::now();
    int rc = print_message(name, text, kick, tags);
    if (std::chrono::steady_clock::now() - start >= download_limit)
        message_took_long = true;
    return rc;
}

printed print(const std::string &name, const std::string &text, int kick = 0, const char *tags = nullptr)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE *file = tmpfile();
    dup2(fileno(file), STDOUT_FILENO);
    printed p;
    p.rc = timed_print_message(name.c_str(), text.c_str(), kick, tags);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    rewind(file);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        p.out.append(buffer, n);
    fclose(file);
    return p;
}

std::string placeholder(int slot)
{
    return std::string{(char)0xEE, (char)(0x80 | (slot >> 6)), (char)(0x80 | (slot & 0x3F)), ' '};
}

class ChatPrinter : public testing::Test {
protected:
    void SetUp() override
    {
        setvbuf(stdout, nullptr, _IONBF, 0);  // as the worker has it
        gui_emotes_directory(nullptr);
        emotes_cleanup();
        emotes_init(0);
    }

    // Images from a fake image host into a fresh cache directory.
    void serve_images(const std::string &images)
    {
        fake = std::make_unique<chat_fake>(R"({"images": )" + images + "}");
        ASSERT_GT(fake->server.port, 0);
        for (const std::string &entry : fake->env()) {
            size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        fresh_cache();
    }

    // A chat that has seen no emote yet, with an empty cache directory; requests the fake
    // logged before it no longer count.
    void fresh_cache()
    {
        assets = std::make_unique<temp_dir>();
        gui_emotes_directory(assets->path.c_str());
        emotes_cleanup();
        log_start = fake->log().size();
    }

    // The fake's log since the chat started.
    std::string log() const
    {
        return fake->log().substr(log_start);
    }

    int fetches(const std::string &id) const
    {
        std::string seen = log(), path = "/emoticons/v2/" + id + "/";
        int n = 0;
        for (size_t at = 0; (at = seen.find(path, at)) != std::string::npos; at++)
            n++;
        return n;
    }

    // Runs a scenario of messages with images in a fresh chat, again when it failed after a
    // message that took as long as a download may.
    void run_scenario(const std::function<void()> &scenario)
    {
        run_unless_clock_decided(8, [&](int run) {
            if (run > 1)
                fresh_cache();
            message_took_long = false;
            scenario();
            return message_took_long;
        });
    }

    std::unique_ptr<temp_dir> assets;
    std::unique_ptr<chat_fake> fake;
    size_t log_start = 0;
};

TEST_F(ChatPrinter, FiltersAuthorAndTextByteByByte)
{
    struct {
        const char *name;
        std::string author, text, line;
    } cases[] = {
        {"empty text", "a", "", "a: \r\n"},
        {"placeholder code points", "a", "x\xee\x80\x81y\xee\x81\xbfz\xee\x82\x80", "a: x?y?z\xee\x82\x80\r\n"},
        {"controls", "a", "1\t2\r3\n4\x7f" "5\xc2\x85" "6", "a: 1 2 3 4 5 6\r\n"},
        {"invalid UTF-8", "a", "\xff\xc0\x80|\xe2\x82", "a: ???|??\r\n"},
        {"valid UTF-8 kept", "a", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad", "a: caf\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad\r\n"},
        {"author filtered too", "b\tb\xee\x80\x80\xfe", "t", "b b??: t\r\n"},
    };
    for (const auto &c : cases) {
        printed p = print(c.author, c.text);
        EXPECT_EQ(p.rc, 0) << c.name;
        EXPECT_EQ(p.out, c.line) << c.name;
    }
}

TEST_F(ChatPrinter, RefusesTextsLongerThanOneMebibyte)
{
    std::string limit(1048576, 'x');
    printed p = print("a", limit);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out.size(), 3 + limit.size() + 2);
    p = print("a", limit + "x");
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, "");
    p = print(limit + "x", "t");
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, "");
}

TEST_F(ChatPrinter, NeverSplitsAPlaceholderFromItsSpace)
{
    serve_images(R"({"25": "png"})");
    // "a: " takes 3 columns of the 80 a pipe gets; each case puts the emote at a column.
    struct {
        const char *name;
        std::string before;
        bool breaks;
    } cases[] = {
        {"column 78", std::string(74, 'x') + " ", false},
        {"column 79", std::string(75, 'x') + " ", true},
        {"column 80", std::string(76, 'x') + " ", true},
        // A wide character that does not fit wraps to a new line and counts from there.
        {"after a wrapped wide character", std::string(76, 'x') + "\xe4\xb8\xad ", false},
        // Zero-width characters take no column.
        {"combining marks", std::string(74, 'x') + "\xcc\x81\xcc\x81 ", false},
        {"wide characters", std::string(73, 'x') + "\xe4\xb8\xad ", true},
    };
    run_scenario([&] {
        for (const auto &c : cases) {
            std::string text = c.before + "Kappa";
            int start = (int)c.before.size();
            int count = 0;
            for (unsigned char ch : c.before)
                count += (ch & 0xC0) != 0x80;
            std::string tags = "25:" + std::to_string(count) + "-" + std::to_string(count + 4);
            printed p = print("a", text, 0, tags.c_str());
            std::string expected = "a: " + c.before + (c.breaks ? "\r\n" : "") + placeholder(0) + "\r\n";
            EXPECT_EQ(p.out, expected) << c.name << " " << start;
        }
    });
}

TEST_F(ChatPrinter, TakesTheLineWidthFromATerminal)
{
    serve_images(R"({"25": "png"})");
    struct {
        int columns;
        int before;  // characters before the emote, after "a: "
        bool breaks;
    } cases[] = {
        {40, 35, false}, {40, 36, true}, {2, 0, true}, {600, 507, false}, {600, 508, true},
    };
    run_scenario([&] {
        for (const auto &c : cases) {
            int master, slave;
            winsize size = {};
            size.ws_col = (unsigned short)c.columns;
            size.ws_row = 24;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
            termios raw;
            tcgetattr(slave, &raw);
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
            fflush(stdout);
            int saved = dup(STDOUT_FILENO);
            dup2(slave, STDOUT_FILENO);
            emotes_init(0);
            std::string text = std::string((size_t)c.before, 'x') + "K";
            std::string tags = "25:" + std::to_string(c.before) + "-" + std::to_string(c.before);
            timed_print_message("a", text.c_str(), 0, tags.c_str());
            dup2(saved, STDOUT_FILENO);
            close(saved);
            close(slave);
            std::string out;
            char buffer[4096];
            ssize_t n;
            while ((n = read(master, buffer, sizeof buffer)) > 0)
                out.append(buffer, (size_t)n);
            close(master);
            EXPECT_EQ(out, "a: " + std::string((size_t)c.before, 'x') + (c.breaks ? "\r\n" : "") + placeholder(0) + "\r\n")
                << c.columns << " " << c.before;
        }
        emotes_init(0);
    });
}

TEST_F(ChatPrinter, FetchesAtMostFourNewEmotesPerMessage)
{
    serve_images(R"({"*": "png", "404": "404"})");
    run_scenario([&] {
        printed p = print("a", "a b c d e", 0, "1:0-0/2:2-2/3:4-4/4:6-6/5:8-8");
        EXPECT_EQ(p.out,
                  "a: " + placeholder(0) + " " + placeholder(1) + " " + placeholder(2) + " " + placeholder(3) + " e\r\n");
        // The fifth was not recorded: the next message fetches it.
        p = print("a", "e a", 0, "5:0-0/1:2-2");
        EXPECT_EQ(p.out, "a: " + placeholder(4) + " " + placeholder(0) + "\r\n");
        // A failed download is text for the rest of the chat and never asked again.
        p = print("a", "x x", 0, "404:0-0,2-2");
        EXPECT_EQ(p.out, "a: x x\r\n");
        p = print("a", "x", 0, "404:0-0");
        EXPECT_EQ(p.out, "a: x\r\n");
        EXPECT_EQ(fetches("404"), 1);
        EXPECT_EQ(fetches("5"), 1);
        // The same id on Kick is another emote with a slot of its own.
        p = print("a", "[emote:1:a]", 1);
        EXPECT_EQ(p.out, "a: " + placeholder(6) + "\r\n");
        EXPECT_NE(log().find("/emotes/1/fullsize"), std::string::npos);
    });
}

TEST_F(ChatPrinter, ShowsEveryImageKindTheHostsServe)
{
    serve_images(R"({"1": "gif", "2": "webp", "3": "webp_anim", "4": "big", "5": "png"})");
    run_scenario([&] {
        printed p = print("a", "1 2 3 4", 0, "1:0-0/2:2-2/3:4-4/4:6-6");
        EXPECT_EQ(p.out, "a: " + placeholder(0) + " " + placeholder(1) + " " + placeholder(2) + " 4\r\n");
        for (int slot = 0; slot < 3; slot++) {
            std::string file = read_file(assets->path + "/00" + std::to_string(slot) + ".rgba");
            EXPECT_EQ(file.substr(0, 6), std::string("EMT1\x30\x1e", 6)) << slot;  // 48 x 30
            EXPECT_EQ(file.size(), 6u + 48 * 30 * 4) << slot;
        }
        EXPECT_EQ(read_file(assets->path + "/003.rgba"), "");  // the oversized answer
        EXPECT_EQ(print("a", "5", 0, "5:0-0").out, "a: " + placeholder(4) + "\r\n");
    });
}

TEST_F(ChatPrinter, StopsFetchingWhenTheMessagesTimeIsUp)
{
    serve_images(R"({"*": "slow", "9": "png"})");
    run_scenario([&] {
        // Two slow downloads take 1200 ms each, the third at most the 100 ms left; then the
        // budget of 2500 ms is spent and the last emote stays text, unrecorded, so the next
        // message fetches it (into slot 3, or a lower one when a busy machine spent the
        // budget sooner). The slow answers come long after the printer has given up on them,
        // so the clock decides this message by design, never the machine's load.
        printed p = print("a", "1 2 3 9", 0, "1:0-0/2:2-2/3:4-4/9:6-6");
        EXPECT_EQ(p.out, "a: 1 2 3 9\r\n");
        message_took_long = false;
        p = print("a", "9", 0, "9:0-0");
        bool placed = false;
        for (int slot = 1; slot <= 3; slot++)
            placed = placed || p.out == "a: " + placeholder(slot) + "\r\n";
        EXPECT_TRUE(placed) << p.out;
        EXPECT_EQ(fetches("9"), 1);
    });
}

TEST_F(ChatPrinter, RunsOutOfSlotsAfter128Emotes)
{
    serve_images(R"({"*": "png"})");
    // One new emote a message, so that each takes the next slot whatever the clock does: a
    // download cut short by a busy machine leaves its emote as text but uses its slot all the
    // same. Text is accepted only from a message that took as long as a download may, and
    // some images must show in either half of the slots (whose placeholders differ in their
    // second byte).
    int shown[2] = {0, 0}, known = -1;
    for (int slot = 0; slot < 128; slot++) {
        message_took_long = false;
        printed p = print("a", "e", 0, (std::to_string(slot + 1000) + ":0-0").c_str());
        if (p.out == "a: " + placeholder(slot) + "\r\n") {
            shown[slot / 64]++;
            known = known < 0 ? slot : known;
        } else {
            EXPECT_TRUE(message_took_long && p.out == "a: e\r\n") << slot << ": " << p.out;
        }
    }
    EXPECT_GT(shown[0], 0);
    EXPECT_GT(shown[1], 0);
    // The 129th is neither fetched nor given a slot; a known one keeps its slot.
    EXPECT_EQ(print("a", "z", 0, "2000:0-0").out, "a: z\r\n");
    EXPECT_EQ(fetches("2000"), 0);
    ASSERT_GE(known, 0);
    EXPECT_EQ(print("a", "z", 0, (std::to_string(known + 1000) + ":0-0").c_str()).out,
              "a: " + placeholder(known) + "\r\n");
}

TEST_F(ChatPrinter, LooksForNoEmotesWithoutACacheOrTags)
{
    EXPECT_EQ(print("a", "Kappa", 0, "25:0-4").out, "a: Kappa\r\n");
    EXPECT_EQ(print("a", "[emote:1:a]", 1).out, "a: [emote:1:a]\r\n");
    serve_images(R"({"*": "png"})");
    EXPECT_EQ(print("a", "Kappa", 0, nullptr).out, "a: Kappa\r\n");
}

TEST_F(ChatPrinter, ReportsAClosedOutput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    int rc = print_message("a", "b", 0, nullptr);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    clearerr(stdout);
    EXPECT_EQ(rc, -1);
}

} // namespace
