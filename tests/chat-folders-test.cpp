// The start-up sweep of image folders: it removes the folders of viewers that no longer run
// and nothing else (folders still locked by a running process, links, other names, other
// users' folders), and a folder being made while another viewer sweeps is never lost.
#include "chat-images.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "test-support.h"

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {

const std::string hex32 = "0123456789abcdef0123456789abcdef";
const std::string prefix = "vellicor-emotes-";

bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A folder of this user holding one slot file, as a viewer that was killed leaves it.
void make_folder(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    write_file(path + "/000.rgba", "slot");
}

// A process that makes an image folder with chat_images_create, says its path on a pipe
// and keeps it until it is killed: a viewer that runs.
struct folder_owner {
    pid_t pid = -1;
    std::string folder;
    folder_owner()
    {
        pid = test_support::fork_and_hold(
            [] {
                char *made = chat_images_create();
                return std::string(made ? made : "");
            },
            folder);
    }
    void end()
    {
        test_support::kill_and_reap(pid);
        pid = -1;
    }
    ~folder_owner() { end(); }
};

// Every test works in a temporary folder of its own, named by TMPDIR.
class ChatFolders : public ::testing::Test {
protected:
    temp_dir tmp;
    std::string saved;
    bool had = false;
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        const char *old = getenv("TMPDIR");
        had = old != nullptr;
        saved = had ? old : "";
        setenv("TMPDIR", tmp.path.c_str(), 1);
    }
    void TearDown() override
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::string at(const std::string &name) const { return tmp.path + "/" + name; }
};

TEST_F(ChatFolders, SweepRemovesOnlyFoldersOfThisUserThatNoProcessHolds)
{
    std::string outside = at("outside");
    make_folder(outside);
    folder_owner running;
    ASSERT_GT(running.pid, 0);
    ASSERT_FALSE(running.folder.empty());
    char *own = chat_images_create();
    ASSERT_NE(own, nullptr);

    struct {
        const char *what;
        std::string name;
        std::function<void(const std::string &)> make;
        bool removed;
        bool slot_kept;  // when the entry stays: its slot file is still there
    } cases[] = {
        {"a folder left by a viewer that ended", prefix + hex32, make_folder, true, false},
        {"an empty folder left behind", prefix + "ffffffffffffffffffffffffffffffff",
         [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, true, false},
        {"a folder a running viewer holds", running.folder.substr(tmp.path.size() + 1), nullptr, false, false},
        {"a folder this process holds", std::string(own).substr(tmp.path.size() + 1), nullptr, false, false},
        {"a link named like a folder", prefix + "1111111111111111111111111111111a",
         [&](const std::string &p) { ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0); }, false, true},
        {"a file named like a folder", prefix + "2222222222222222222222222222222b",
         [](const std::string &p) { write_file(p, "file"); }, false, false},
        {"a folder holding something else", prefix + "3333333333333333333333333333333c",
         [](const std::string &p) {
             make_folder(p);
             write_file(p + "/notes.txt", "mine");
         },
         false, false},
        {"31 hex digits", prefix + hex32.substr(1), make_folder, false, true},
        {"33 hex digits", prefix + hex32 + "0", make_folder, false, true},
        {"capital hex digits", prefix + "0123456789ABCDEF0123456789ABCDEF", make_folder, false, true},
        {"a suffix", prefix + hex32 + ".old", make_folder, false, true},
        {"another prefix", "vellicor-emote-" + hex32, make_folder, false, true},
        {"another user's folder", prefix + "4444444444444444444444444444444d",
         [](const std::string &p) {
             make_folder(p);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }
         },
         geteuid() != 0, geteuid() == 0},  // only root can make one; else it is one of ours
    };
    for (auto &c : cases)
        if (c.make)
            c.make(at(c.name));
    if (geteuid() != 0)
        std::cout << "not root: the folder of another user is a folder of this user here\n";

    int expected = 0;
    for (auto &c : cases)
        expected += c.removed;
    EXPECT_EQ(chat_images_sweep(), expected);
    for (auto &c : cases) {
        EXPECT_EQ(exists(at(c.name)), !c.removed) << c.what;
        if (c.slot_kept) {
            EXPECT_EQ(read_file(at(c.name) + "/000.rgba"), "slot") << c.what;
        }
    }
    EXPECT_EQ(read_file(outside + "/000.rgba"), "slot") << "the link was followed";
    EXPECT_EQ(read_file(at(prefix + "3333333333333333333333333333333c/notes.txt")), "mine");

    // A second sweep finds nothing more; the folders still held still work.
    EXPECT_EQ(chat_images_sweep(), 0);
    chat_image image{1, 1, (unsigned char *)"\1\2\3\4"};
    EXPECT_EQ(chat_image_write(own, 0, &image), 1);
    std::string own_path = own;
    chat_images_remove(own);
    EXPECT_FALSE(exists(own_path));
}

TEST_F(ChatFolders, AFolderGoesOnceTheProcessHoldingItHasEnded)
{
    folder_owner owner;
    ASSERT_GT(owner.pid, 0);
    ASSERT_FALSE(owner.folder.empty());
    write_file(owner.folder + "/005.rgba", "slot");
    EXPECT_EQ(chat_images_sweep(), 0);
    EXPECT_TRUE(exists(owner.folder));
    owner.end();  // as a crash or SIGKILL ends a viewer
    EXPECT_EQ(chat_images_sweep(), 1);
    EXPECT_FALSE(exists(owner.folder));
}

// One process makes, uses and removes folders while another sweeps without pause: a sweep
// may come between a folder's creation and its lock, but every folder handed out is there,
// and usable, until its maker removes it.
TEST_F(ChatFolders, AFolderBeingMadeIsNeverSweptAway)
{
    const int rounds = 1000;
    pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        int lost = 0;
        unsigned char pixel[4] = {1, 2, 3, 4};
        chat_image image{1, 1, pixel};
        for (int i = 0; i < rounds; i++) {
            char *folder = chat_images_create();
            if (!folder || !exists(folder) || chat_image_write(folder, 0, &image) != 1)
                lost++;
            chat_images_remove(folder);
        }
        _exit(lost == 0 ? 0 : 1);
    }
    int status = 0;
    int swept = 0;
    while (waitpid(maker, &status, WNOHANG) == 0)
        swept += chat_images_sweep();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a folder was lost; swept " << swept;
    EXPECT_EQ(chat_images_sweep(), 0);
}

} // namespace
