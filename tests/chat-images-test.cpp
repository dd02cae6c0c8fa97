#include "chat-images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test-support.h"

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {

// Frees an image's pixels at scope end.
struct owned_image {
    chat_image image{0, 0, nullptr};
    ~owned_image() { free(image.rgba); }
};

std::vector<unsigned char> pattern(int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    return pixels;
}

std::string slot_file(const std::string &dir, int slot)
{
    char name[32];
    snprintf(name, sizeof name, "/%03d.rgba", slot);
    return dir + name;
}

// Sets an environment variable for one scope and restores the old value after it.
struct scoped_env {
    std::string name;
    std::string old;
    bool had;
    scoped_env(const char *n, const char *value) : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(ChatImageDirectory, IsFreshPrivateAndNamedAfterRandomHex)
{
    temp_dir tmp;
    scoped_env env("TMPDIR", tmp.path.c_str());
    char *a = chat_images_create();
    char *b = chat_images_create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    std::string prefix = tmp.path + "/vellicor-emotes-";
    std::string name = a;
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    std::string hex = name.substr(prefix.size());
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    struct stat info;
    ASSERT_EQ(stat(a, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    chat_images_remove(a);
    chat_images_remove(b);
    chat_images_remove(nullptr);
    EXPECT_NE(stat(name.c_str(), &info), 0);
}

TEST(ChatImageDirectory, RelativeTmpdirFallsBackToTmp)
{
    scoped_env env("TMPDIR", "relative/dir");
    char *dir = chat_images_create();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir).rfind("/tmp/vellicor-emotes-", 0), 0u) << dir;
    chat_images_remove(dir);
}

TEST(ChatImageDirectory, RemoveDeletesTheSlotFilesThatExist)
{
    temp_dir tmp;
    scoped_env env("TMPDIR", tmp.path.c_str());
    char *dir = chat_images_create();
    ASSERT_NE(dir, nullptr);
    std::string path = dir;
    auto pixels = pattern(2, 2);
    chat_image image{2, 2, pixels.data()};
    for (int slot : {0, 5, 127})
        ASSERT_EQ(chat_image_write(dir, slot, &image), 1);
    chat_images_remove(dir);
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0);
}

TEST(ChatImageSlotFile, RoundTripKeepsEveryByte)
{
    temp_dir dir;
    for (auto [width, height, slot] : {std::tuple{1, 1, 0}, {64, 64, 127}, {7, 3, 42}, {64, 1, 1}}) {
        auto pixels = pattern(width, height);
        chat_image image{width, height, pixels.data()};
        ASSERT_EQ(chat_image_write(dir.path.c_str(), slot, &image), 1);
        std::string file = read_file(slot_file(dir.path, slot));
        ASSERT_EQ(file.size(), 6 + pixels.size());
        EXPECT_EQ(file.substr(0, 4), "EMT1");
        EXPECT_EQ(static_cast<unsigned char>(file[4]), width);
        EXPECT_EQ(static_cast<unsigned char>(file[5]), height);

        owned_image back;
        ASSERT_EQ(chat_image_read(dir.path.c_str(), slot, &back.image), 1);
        EXPECT_EQ(back.image.width, width);
        EXPECT_EQ(back.image.height, height);
        EXPECT_EQ(memcmp(back.image.rgba, pixels.data(), pixels.size()), 0);
    }
}

TEST(ChatImageSlotFile, WriterRefusesWhatItCannotStore)
{
    temp_dir dir;
    auto pixels = pattern(65, 65);
    struct {
        const char *dir;
        int slot;
        chat_image image;
    } cases[] = {
        {dir.path.c_str(), 0, {0, 4, pixels.data()}},
        {dir.path.c_str(), 0, {4, 0, pixels.data()}},
        {dir.path.c_str(), 0, {65, 4, pixels.data()}},
        {dir.path.c_str(), 0, {4, 65, pixels.data()}},
        {dir.path.c_str(), 0, {4, 4, nullptr}},
        {dir.path.c_str(), -1, {4, 4, pixels.data()}},
        {dir.path.c_str(), 128, {4, 4, pixels.data()}},
        {nullptr, 0, {4, 4, pixels.data()}},
        {"/nonexistent/vellicor-emotes", 0, {4, 4, pixels.data()}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(chat_image_write(c.dir, c.slot, &c.image), 0)
            << c.slot << " " << c.image.width << "x" << c.image.height;
    }
    EXPECT_EQ(chat_image_write(dir.path.c_str(), 0, nullptr), 0);
    struct stat info;
    EXPECT_NE(stat(slot_file(dir.path, 0).c_str(), &info), 0);
}

TEST(ChatImageSlotFile, ReaderRejectsEveryDamagedField)
{
    temp_dir dir;
    auto pixels = pattern(3, 2);
    std::string good = std::string("EMT1\x03\x02", 6) + std::string(pixels.begin(), pixels.end());
    auto with = [&](size_t at, char byte) {
        std::string s = good;
        s[at] = byte;
        return s;
    };
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 6)},
        {"five bytes", good.substr(0, 5)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte long", good + "x"},
        {"magic", with(0, 'X')},
        {"magic version", with(3, '2')},
        {"width 0", with(4, 0)},
        {"width 65", with(4, 65)},
        {"height 0", with(5, 0)},
        {"height 65", with(5, 65)},
        {"width 255", with(4, '\xff')},
        {"size of another shape", with(4, 2)},
    };
    for (auto &c : cases) {
        write_file(slot_file(dir.path, 9), c.bytes);
        chat_image image{5, 5, reinterpret_cast<unsigned char *>(1)};
        EXPECT_EQ(chat_image_read(dir.path.c_str(), 9, &image), 0) << c.what;
        EXPECT_EQ(image.width, 0) << c.what;
        EXPECT_EQ(image.height, 0) << c.what;
        EXPECT_EQ(image.rgba, nullptr) << c.what;
    }

    write_file(slot_file(dir.path, 9), good);
    owned_image ok;
    EXPECT_EQ(chat_image_read(dir.path.c_str(), 9, &ok.image), 1);

    // A missing file, a slot outside the range and a directory in place of the file.
    chat_image image{};
    EXPECT_EQ(chat_image_read(dir.path.c_str(), 10, &image), 0);
    EXPECT_EQ(chat_image_read(dir.path.c_str(), -1, &image), 0);
    EXPECT_EQ(chat_image_read(dir.path.c_str(), 128, &image), 0);
    EXPECT_EQ(chat_image_read(nullptr, 9, &image), 0);
    ASSERT_EQ(mkdir(slot_file(dir.path, 11).c_str(), 0700), 0);
    EXPECT_EQ(chat_image_read(dir.path.c_str(), 11, &image), 0);
    EXPECT_EQ(image.rgba, nullptr);
}

} // namespace
