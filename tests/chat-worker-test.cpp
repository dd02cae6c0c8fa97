// The chat worker's command line and how it ends.
#include "chat-fake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

// The process's own environment is appended after the fake's variables when the worker is spawned
// below, so the fake's entries come first in the list the worker gets.
extern char **environ;

using namespace test_support;

namespace {

// Every malformed command line must end with status 1, an empty stdout and exactly the expected
// stderr text. Options after the platform word, extra arguments and a capitalised platform word
// are usage errors. A name starting with '-', a name with a space, a bare "@" and "@a..b" are
// refused as channel names. When --assets is given, the usage line names the assets path instead
// of "--chat-worker".
TEST(ChatWorker, RefusesBadCommandLines)
{
    temp_dir assets;
    // The tail is shared; only the word after "usage: " changes from case to case.
    const std::string usage = " [--text|--sixel] [twitch|kick|youtube] channel\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "usage: --chat-worker" + usage},
        {{"--text"}, "usage: --chat-worker" + usage},
        {{"--assets", assets.path, "--sixel"}, "usage: " + assets.path + usage},
        {{"twitch", "--text", "somechannel"}, "usage: --chat-worker" + usage},
        {{"--text", "twitch", "a", "b"}, "usage: --chat-worker" + usage},
        {{"Twitch", "somechannel"}, "usage: --chat-worker" + usage},
        {{"kick", "-bad"}, "invalid channel name\n"},
        {{"--sixel", "twitch", "a b"}, "invalid channel name\n"},
        {{"@"}, "invalid channel name\n"},
        {{"yt", "@a..b"}, "invalid channel name\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_chat_worker(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// One fake serves every case, so its log grows with each run.
TEST(ChatWorker, PicksThePlatformFromTheWordOrTheChannel)
{
    // Every service closes at once; only where the worker went matters here.
    chat_fake fake(R"({"ws": {"/": []}, "http": {
        "/api/v2/channels/somechannel": [{"json": {"id": 0}}],
        "/youtubei/v1/navigation/resolve_url": [{"json": {}}]}})");
    struct {
        std::vector<std::string> args;
        std::string request;
    } cases[] = {
        {{"somechannel"}, R"("method": "GET", "path": "/")"},
        {{"--sixel", "somechannel"}, R"("method": "GET", "path": "/")"},
        {{"--text", "kick", "SomeChannel"}, R"("path": "/api/v2/channels/somechannel")"},
        {{"@somehandle"}, R"("url\":\"https://www.youtube.com/@somehandle/live\")"},
        {{"yt", "@somehandle"}, R"("url\":\"https://www.youtube.com/@somehandle/live\")"},
    };
    // Each search starts past what earlier runs logged, so a request only counts if the run just
    // finished made it.
    size_t seen = 0;
    for (const auto &c : cases) {
        run_result r = run_chat_worker(c.args, fake.env());
        EXPECT_EQ(r.status, 1);
        std::string log = fake.log();
        EXPECT_NE(log.find(c.request, seen), std::string::npos) << c.request << "\n" << log.substr(seen);
        seen = log.size();
    }
}

// The worker joins Twitch chat and gets one message, which it must write to a pipe nobody reads.
// It has to exit with status 1 and an empty stderr, not be killed by a signal.
TEST(ChatWorker, EndsThroughTheWriteErrorWhenItsReaderHasGone)
{
    // The IRC script waits for NICK, sends the welcome, waits for JOIN, sends one PRIVMSG and then
    // waits for the worker to close.
    chat_fake fake(R"({"ws": {"/": [{"expect": "NICK"}, {"send": ":tmi.twitch.tv 001 x :hi\r\n"},
        {"expect": "JOIN"}, {"send": ":a!a@a PRIVMSG #somechannel :hello\r\n"}, {"wait_close": true}]}})");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Closing the read end before the spawn makes the worker's first write to stdout fail.
    close(out[0]);  // nobody will read the chat
    temp_dir scratch;
    std::string err_path = scratch.path + "/err";
    std::vector<std::string> args = chat_worker_command({"somechannel"});
    // These pointers point into the strings in args, so args must stay alive until posix_spawn
    // returns.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = fake.env();
    for (char **e = environ; *e; e++)
        env_strings.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The worker's stdout becomes the pipe and its stderr goes to a file, so the test can check
    // that the file stays empty.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] from chat_worker_command must be a usable path.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent no longer needs its copy of the write end once the child holds one.
    close(out[1]);
    int status = 0;
    // Hang guard: the worker would wait three minutes for chat; a busy machine may take more
    // than a minute over the start of a sanitizer build and its login.
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    // Polls with WNOHANG every 10 ms. If the guard time passes, the worker is killed with SIGKILL
    // and reaped before the test fails, so no child is left behind.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > guard) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the worker did not notice its closed output";
        }
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err_path), "");
}

} // namespace
