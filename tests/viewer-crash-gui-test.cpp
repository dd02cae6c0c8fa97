// A viewer that dies without cleaning up (SIGKILL stands for a crash) leaves nothing behind for
// long: its chat worker ends within a second, and its image folder is removed when the viewer
// starts again with the same temporary folder. Both with the demo chat and with live chat in a
// quiet channel, where the worker has nothing to write and so never learns from a broken pipe
// that the viewer is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chat-fake.h"
#include "test-support.h"
#include "xvfb.h"

namespace {

using test_support::binary_path;
using test_support::chat_fake;
using test_support::process_runs;
using test_support::read_file;
using test_support::send_step;
using test_support::temp_dir;
using test_support::write_file;

// The processes whose parent is `parent` and whose command line holds `word`.
std::vector<pid_t> children_running(pid_t parent, const std::string &word)
{
    std::vector<pid_t> out;
    for (pid_t pid : test_support::process_ids())
        if (test_support::parent_of(pid) == parent && test_support::command_line(pid).find(word) != std::string::npos)
            out.push_back(pid);
    return out;
}

// The names of the image folders in `tmp`.
std::vector<std::string> image_folders(const std::string &tmp)
{
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(tmp)) {
        std::string name = entry.path().filename();
        if (name.rfind("vellicor-emotes-", 0) == 0)
            out.push_back(name);
    }
    return out;
}

struct chat_case {
    const char *name;
    bool live;
};

void PrintTo(const chat_case &c, std::ostream *out)
{
    *out << c.name;
}

class ViewerCrashGui : public ::testing::TestWithParam<chat_case> {
protected:
    xvfb::server x;
    temp_dir home;
    std::string tmp = home.path + "/tmp";
    std::unique_ptr<chat_fake> fake;
    std::vector<std::string> args, env;
    pid_t viewer = -1;

    void SetUp() override
    {
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        env = {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp, "VELLICOR_TABS_FILE=" + home.path + "/tabs.json"};
        if (!GetParam().live) {
            args = {"--demo"};
            return;
        }
        fake = std::make_unique<chat_fake>(
            R"({"ws": {"/": [{"expect": "NICK justinfan"}, )" +
            send_step(":tmi.twitch.tv 001 justinfan123 :Welcome, GLHF!\r\n") +
            R"(, {"expect": "JOIN #quiet"}, {"wait_close": true}]}})");
        ASSERT_GT(fake->server.port, 0) << fake->server.first_line;
        write_file(home.path + "/tabs.json",
                   R"({"active":0,"tabs":[{"platform":"twitch","channel":"quiet"}],"recent":[],)"
                   R"("chat_mode":"side","last_chat_mode":"side","chat_side":"right","quality":"best"})");
        env = fake->env(env);
    }
    void TearDown() override
    {
        if (viewer > 0) {
            kill(viewer, SIGKILL);
            xvfb::wait_for(viewer, 10000);
        }
    }

    // Starts the viewer and waits until its chat worker runs (in a live chat, until it has
    // joined the channel `joins` times in all); the worker's id, or -1.
    pid_t start(const std::string &err, size_t joins)
    {
        std::vector<std::string> argv = {binary_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        viewer = xvfb::spawn(x, argv, env, err);
        if (viewer <= 0)
            return -1;
        for (long long guard = xvfb::now_ms() + 30000; xvfb::now_ms() < guard; xvfb::pause_ms(50)) {
            std::vector<pid_t> workers = children_running(viewer, "-chat-worker");
            bool joined = !fake;
            if (fake) {
                std::string log = fake->log();
                size_t seen = 0;
                for (size_t at = log.find("JOIN #quiet"); at != std::string::npos; at = log.find("JOIN #quiet", at + 1))
                    seen++;
                joined = seen >= joins;
            }
            if (workers.size() == 1 && joined)
                return workers[0];
        }
        return -1;
    }
};

TEST_P(ViewerCrashGui, ChatWorkerEndsWithTheViewerAndItsFolderGoesAtTheNextStart)
{
    ASSERT_GT(x.pid, 0);
    std::string err = home.path + "/first.txt";
    pid_t worker = start(err, 1);
    ASSERT_GT(worker, 0) << read_file(err);
    std::vector<std::string> left = image_folders(tmp);
    ASSERT_EQ(left.size(), 1u);

    ASSERT_EQ(kill(viewer, SIGKILL), 0);
    ASSERT_EQ(xvfb::wait_for(viewer, 30000), 128 + SIGKILL);
    viewer = -1;
    long long died = xvfb::now_ms();
    while (process_runs(worker) && xvfb::now_ms() < died + 30000)
        xvfb::pause_ms(5);
    long long outlived = xvfb::now_ms() - died;
    EXPECT_FALSE(process_runs(worker)) << "the chat worker still runs";
    EXPECT_LE(outlived, 1000) << "the chat worker outlived the viewer by " << outlived << " ms";
    EXPECT_EQ(image_folders(tmp), left) << "the killed viewer's folder is what the next start finds";

    // The next viewer removes the folder of the dead one and makes its own.
    err = home.path + "/second.txt";
    worker = start(err, 2);
    ASSERT_GT(worker, 0) << read_file(err);
    std::vector<std::string> now = image_folders(tmp);
    ASSERT_EQ(now.size(), 1u) << "the old folder was kept";
    EXPECT_NE(now[0], left[0]);

    // A clean quit leaves nothing.
    ASSERT_TRUE(xvfb::xdotool(x, {"mousemove", "600", "400"}));
    ASSERT_TRUE(xvfb::xdotool(x, {"key", "ctrl+q"}));
    EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0) << read_file(err);
    viewer = -1;
    EXPECT_FALSE(process_runs(worker));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "something was left in the temporary folder";
}

INSTANTIATE_TEST_SUITE_P(DemoAndLiveChat, ViewerCrashGui,
                         ::testing::Values(chat_case{"Demo", false}, chat_case{"QuietLiveChat", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
