// A chat worker ends with the process that started it: a stand-in for the viewer starts the
// real worker with terminal_start, as the viewer does, and is killed; the worker, the demo
// one and a live one in a quiet channel that has nothing to write, is gone within a second.
// A worker whose starter was gone before it began ends at once.
#include "terminal-process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "chat-fake.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using test_support::binary_path;
using test_support::chat_fake;
using test_support::process_runs;
using test_support::run_process;
using test_support::send_step;

// A Twitch channel where nobody writes: the worker joins and then waits with nothing to print.
std::string quiet_channel()
{
    return R"({"ws": {"/": [{"expect": "NICK justinfan"}, )" +
           send_step(":tmi.twitch.tv 001 justinfan123 :Welcome, GLHF!\r\n") +
           R"(, {"expect": "JOIN #quiet"}, {"wait_close": true}]}})";
}

// A forked process that starts argv with terminal_start in the environment plus `env`, says
// the child's process id on a pipe and then waits to be killed.
struct starter {
    pid_t pid = -1;
    pid_t worker = -1;
    starter(const std::vector<std::string> &argv, const std::vector<std::string> &env, bool until_output = false)
    {
        std::string said;
        pid = test_support::fork_and_hold(
            [&] {
                for (const std::string &entry : env)
                    putenv(const_cast<char *>(entry.c_str()));
                std::vector<const char *> args;
                for (const std::string &arg : argv)
                    args.push_back(arg.c_str());
                args.push_back(nullptr);
                terminal_process child{};
                if (terminal_start(&child, args.data(), 0, 0) != 0)
                    return std::string("-1");
                // A worker that has printed runs its mode: it is past its check of its parent.
                pollfd output = {child.output, POLLIN, 0};
                if (until_output)
                    poll(&output, 1, 60000);
                return std::to_string(child.process);
            },
            said);
        worker = pid > 0 && !said.empty() ? (pid_t)atoi(said.c_str()) : -1;
    }
    ~starter()
    {
        test_support::kill_and_reap(pid);
        if (worker > 0 && process_runs(worker))
            kill(worker, SIGKILL);  // not a child of this process: reaped by whoever adopted it
    }
};

TEST(ChatWorkerParent, WorkerEndsWithinASecondOfItsStarter)
{
    chat_fake fake(quiet_channel());
    ASSERT_GT(fake.server.port, 0) << fake.server.first_line;
    struct {
        const char *what;
        std::vector<std::string> argv;
        std::string started;  // in the fake's log once the worker sits waiting; else its first output
    } cases[] = {
        {"demo", {binary_path(), "--demo-chat-worker"}, ""},
        {"quiet live chat", {binary_path(), "--chat-worker", "--text", "twitch", "quiet"}, "JOIN #quiet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        starter s(c.argv, fake.env(), c.started.empty());
        ASSERT_GT(s.worker, 0);
        long long guard = xvfb::now_ms() + 30000;
        while (!c.started.empty() && fake.log().find(c.started) == std::string::npos && xvfb::now_ms() < guard)
            xvfb::pause_ms(20);
        ASSERT_TRUE(process_runs(s.worker)) << fake.log();

        ASSERT_EQ(kill(s.pid, SIGKILL), 0);
        ASSERT_EQ(waitpid(s.pid, nullptr, 0), s.pid);
        s.pid = -1;
        long long died = xvfb::now_ms();
        while (process_runs(s.worker) && xvfb::now_ms() < died + 30000)
            xvfb::pause_ms(5);
        long long gone = xvfb::now_ms() - died;
        EXPECT_FALSE(process_runs(s.worker));
        EXPECT_LE(gone, 1000) << "the worker outlived its starter by " << gone << " ms";
    }
}

// The worker is told who started it, but another process is its parent by the time it looks:
// its starter ended first and it was handed on.
TEST(ChatWorkerParent, WorkerWhoseStarterIsAlreadyGoneEndsAtOnce)
{
    chat_fake fake(quiet_channel());
    ASSERT_GT(fake.server.port, 0) << fake.server.first_line;
    for (const char *mode : {"--demo-chat-worker", "--chat-worker"}) {
        SCOPED_TRACE(mode);
        // Not its parent: that is this test program.
        std::string not_parent = "VELLICOR_PARENT_PID=" + std::to_string(getppid());
        auto r = run_process({binary_path(), mode, "--text", "twitch", "quiet"}, fake.env({not_parent}), 30000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    }
}

} // namespace
