#include "chat-images.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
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

std::string fixture(const std::string &name)
{
    return read_file(test_support::tests_dir() + "/fixtures/" + name);
}

// Decodes bytes that end right before an inaccessible page, so that a decoder reading past
// the given bytes crashes the test (the system's libraries are not instrumented).
int decode_bytes(const std::string &bytes, chat_image *image)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t pages = (bytes.size() + page - 1) / page + 1;
    void *map = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return -1;
    auto *guard = static_cast<unsigned char *>(map) + (pages - 1) * page;
    mprotect(guard, page, PROT_NONE);
    unsigned char *data = guard - bytes.size();
    memcpy(data, bytes.data(), bytes.size());
    mprotect(map, (pages - 1) * page, PROT_READ);
    int result = chat_image_decode(data, static_cast<int>(bytes.size()), image);
    munmap(map, pages * page);
    return result;
}

struct rgba {
    int r, g, b, a;
};

rgba pixel(const chat_image &image, int x, int y)
{
    const unsigned char *p = image.rgba + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void expect_near(rgba got, rgba want, const std::string &what)
{
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
    EXPECT_NEAR(got.a, want.a, 2) << what;
}

TEST(ChatImageDecode, ScalesEveryFormatToFitAndKeepsColours)
{
    const rgba red{255, 0, 0, 255}, half_blue{0, 0, 255, 128}, blue{0, 0, 255, 255};
    const rgba lime{0, 255, 0, 255}, yellow{255, 255, 0, 255}, white{255, 255, 255, 255};
    struct {
        const char *file;
        int width, height;
        rgba top, bottom; // the pixels in the middle of the first and last rows
    } cases[] = {
        {"emote-56x112.png", 32, 64, red, half_blue},
        {"emote-100x300.png", 21, 64, white, white},
        {"emote-98x98.png", 63, 63, white, white}, // 64.0 / 98 is not exact in binary
        {"emote-1x500.png", 1, 64, white, white},
        {"emote-512x512.png", 64, 64, white, white},
        {"emote-anim.gif", 20, 10, lime, lime},      // the first frame only
        {"emote-still.webp", 30, 20, red, blue},
        {"emote-anim.webp", 16, 16, yellow, yellow}, // first frame of an animation
    };
    for (auto &c : cases) {
        owned_image decoded;
        ASSERT_EQ(decode_bytes(fixture(c.file), &decoded.image), 1) << c.file;
        EXPECT_EQ(decoded.image.width, c.width) << c.file;
        EXPECT_EQ(decoded.image.height, c.height) << c.file;
        ASSERT_NE(decoded.image.rgba, nullptr);
        expect_near(pixel(decoded.image, c.width / 2, 0), c.top, c.file);
        expect_near(pixel(decoded.image, c.width / 2, c.height - 1), c.bottom, c.file);
    }
}

// Lossy WebP decodes to planar YUV; at row widths that are a multiple of 8 but not of 16
// the scaler's vector code writes past a tightly sized row.
TEST(ChatImageDecode, LossyWebpOfAnyRowWidthStaysInsideItsImage)
{
    for (const char *file : {"emote-lossy-24x16.webp", "emote-lossy-40x30.webp", "emote-lossy-56x8.webp"}) {
        for (int round = 0; round < 20; round++) {
            owned_image decoded;
            ASSERT_EQ(decode_bytes(fixture(file), &decoded.image), 1) << file;
            expect_near(pixel(decoded.image, decoded.image.width - 1, decoded.image.height - 1),
                        {254, 0, 0, 255}, file);
        }
    }
}

// An animated WebP is decoded by libwebp into a canvas with tight rows and nothing after the
// last one, and the scaler's vector code reads whole blocks past the end of a row: narrow
// canvases made it read past the canvas. Only a checker of every read sees that, so the test
// runs itself again under valgrind (which cannot run the sanitizer builds).
TEST(ChatImageDecode, AnimatedWebpIsScaledFromInsideItsCanvas)
{
    for (const char *file : {"emote-anim-2x511.webp", "emote-anim-3x400.webp"}) {
        owned_image decoded;
        ASSERT_EQ(decode_bytes(fixture(file), &decoded.image), 1) << file;
        EXPECT_EQ(decoded.image.width, 1) << file;
        ASSERT_EQ(decoded.image.height, 64) << file;
        for (int y = 0; y < 64; y++) // red, the first frame; the second is blue
            expect_near(pixel(decoded.image, 0, y), {255, 0, 0, 255}, file);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#else
    if (getenv("VELLICOR_UNDER_VALGRIND"))
        return;
    if (access("/usr/bin/valgrind", X_OK) != 0)
        GTEST_SKIP() << "valgrind is not installed";
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    auto result = test_support::run_process(
        {"/usr/bin/valgrind", "-q", "--error-exitcode=99", self,
         "--gtest_filter=ChatImageDecode.AnimatedWebpIsScaledFromInsideItsCanvas"},
        {"VELLICOR_UNDER_VALGRIND=1"}, 240000);
    EXPECT_EQ(result.status, 0) << result.err;
#endif
}

TEST(ChatImageDecode, RejectsWhatIsNotASmallImage)
{
    std::string png = fixture("emote-56x112.png");
    std::string webp = fixture("emote-anim.webp");
    std::string huge_canvas = webp;
    huge_canvas[24] = '\xff'; // canvas width 256 + ... beyond 512
    huge_canvas[25] = '\x03';
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"eleven bytes of a PNG", png.substr(0, 11)},
        {"unknown signature", "\x89PNX" + png.substr(5)},
        {"GIF90a", "GIF90a" + fixture("emote-anim.gif").substr(6)},
        {"RIFF without WEBP", png.substr(0, 8) + "RIFF0000WAVEfmt "},
        {"513 pixels wide", fixture("emote-513x1.png")},
        {"513 pixels high", fixture("emote-1x513.png")},
        {"truncated PNG", png.substr(0, png.size() / 2)},
        {"animated WebP canvas too wide", huge_canvas},
        {"larger than 1 MiB", png + std::string(0x100001 - png.size(), '\0')},
    };
    for (auto &c : cases) {
        chat_image image{1, 1, nullptr};
        EXPECT_EQ(decode_bytes(c.bytes, &image), 0) << c.what;
        EXPECT_EQ(image.width, 0) << c.what;
        EXPECT_EQ(image.rgba, nullptr) << c.what;
    }
    chat_image image{};
    EXPECT_EQ(chat_image_decode(nullptr, 100, &image), 0);
}

// Every truncation of every fixture: the decoders never read past the given bytes (the
// sanitizer build checks) and either fail or give a valid image.
TEST(ChatImageDecode, TruncatedInputsStayInsideTheirBytes)
{
    for (const char *file : {"emote-56x112.png", "emote-anim.gif", "emote-still.webp", "emote-anim.webp"}) {
        std::string bytes = fixture(file);
        for (size_t length = 0; length < bytes.size(); length++) {
            owned_image decoded;
            if (decode_bytes(bytes.substr(0, length), &decoded.image)) {
                EXPECT_GE(decoded.image.width, 1);
                EXPECT_LE(decoded.image.width, chat_image_size);
                EXPECT_GE(decoded.image.height, 1);
                EXPECT_LE(decoded.image.height, chat_image_size);
            }
        }
    }
}

// The fake Twitch and Kick image hosts on 127.0.0.1, reached through VELLICOR_CONNECT_TO.
class ChatImageFetch : public ::testing::Test {
protected:
    temp_dir ca_dir;
    temp_dir cache;
    test_support::server_process server;
    std::unique_ptr<scoped_env> connect_to, ca_bundle, cert_file;

    void SetUp() override
    {
        server = test_support::start_server("emote-images.py", {ca_dir.path, test_support::tests_dir() + "/fixtures"});
        ASSERT_GT(server.pid, 0);
        std::string target = "::127.0.0.1:" + std::to_string(server.port);
        connect_to = std::make_unique<scoped_env>("VELLICOR_CONNECT_TO", target.c_str());
        ca_bundle = std::make_unique<scoped_env>("CURL_CA_BUNDLE", (ca_dir.path + "/ca.pem").c_str());
        cert_file = std::make_unique<scoped_env>("SSL_CERT_FILE", nullptr);
    }
    void TearDown() override { test_support::stop_server(server); }

    bool slot_exists(int slot)
    {
        struct stat info;
        return stat(slot_file(cache.path, slot).c_str(), &info) == 0;
    }
};

TEST_F(ChatImageFetch, WritesTheDecodedImageOfEitherHost)
{
    struct {
        const char *id;
        int kick, slot, width, height;
    } cases[] = {
        {"56x112", 0, 0, 32, 64},
        {"anim-webp_-", 0, 1, 0, 0}, // no such fixture: 404
        {"4", 1, 2, 32, 64},
        {"full", 0, 3, 32, 64}, // exactly 1 MiB is still taken
        {"2", 1, 4, 32, 64},
    };
    for (auto &c : cases) {
        EXPECT_EQ(chat_image_fetch(cache.path.c_str(), c.slot, c.id, c.kick, 20000), c.width > 0) << c.id;
        owned_image stored;
        EXPECT_EQ(chat_image_read(cache.path.c_str(), c.slot, &stored.image), c.width > 0) << c.id;
        EXPECT_EQ(stored.image.width, c.width) << c.id;
        EXPECT_EQ(stored.image.height, c.height) << c.id;
    }
}

TEST_F(ChatImageFetch, FailuresLeaveNoSlotFile)
{
    const std::string long_id(80, 'a');
    struct {
        const char *what;
        const char *directory;
        int slot;
        const char *id;
        int kick, timeout;
    } cases[] = {
        {"not found", cache.path.c_str(), 0, "missing", 0, 20000},
        {"Twitch id on the Kick host", cache.path.c_str(), 1, "56x112", 1, 20000},
        {"larger than 1 MiB", cache.path.c_str(), 2, "huge", 0, 20000},
        {"larger than 1 MiB, Kick", cache.path.c_str(), 3, "1", 1, 20000},
        {"redirect not followed", cache.path.c_str(), 4, "redirect", 0, 20000},
        {"not an image", cache.path.c_str(), 5, "garbage", 0, 20000},
        {"slower than the time-out", cache.path.c_str(), 6, "slow", 0, 300},
        {"id with a dot", cache.path.c_str(), 7, "a.b", 0, 20000},
        {"id of 80 bytes", cache.path.c_str(), 8, long_id.c_str(), 0, 20000},
        {"empty id", cache.path.c_str(), 9, "", 0, 20000},
        {"null id", cache.path.c_str(), 10, nullptr, 0, 20000},
        {"zero time-out", cache.path.c_str(), 11, "56x112", 0, 0},
        {"slot 128", cache.path.c_str(), 128, "56x112", 0, 20000},
        {"null directory", nullptr, 12, "56x112", 0, 20000},
    };
    for (auto &c : cases) {
        EXPECT_EQ(chat_image_fetch(c.directory, c.slot, c.id, c.kick, c.timeout), 0) << c.what;
        EXPECT_FALSE(slot_exists(c.slot)) << c.what;
    }
}

// The CA file comes from CURL_CA_BUNDLE when it is set and not empty, else from
// SSL_CERT_FILE; verification is never turned off.
TEST_F(ChatImageFetch, CertificateFileFromTheEnvironment)
{
    temp_dir other;
    const std::string ca = ca_dir.path + "/ca.pem", empty = other.path + "/empty.pem";
    test_support::write_file(empty, "");
    struct {
        const char *what;
        const char *bundle, *cert_file;
        int result;
    } cases[] = {
        {"CURL_CA_BUNDLE first", ca.c_str(), empty.c_str(), 1},
        {"a wrong CURL_CA_BUNDLE is not passed over", empty.c_str(), ca.c_str(), 0},
        {"SSL_CERT_FILE without CURL_CA_BUNDLE", nullptr, ca.c_str(), 1},
        {"SSL_CERT_FILE after an empty CURL_CA_BUNDLE", "", ca.c_str(), 1},
        {"untrusted certificate", nullptr, empty.c_str(), 0},
    };
    int slot = 0;
    for (auto &c : cases) {
        scoped_env bundle("CURL_CA_BUNDLE", c.bundle), cert_file("SSL_CERT_FILE", c.cert_file);
        EXPECT_EQ(chat_image_fetch(cache.path.c_str(), slot, "56x112", 0, 20000), c.result) << c.what;
        EXPECT_EQ(slot_exists(slot), c.result == 1) << c.what;
        slot++;
    }
}

} // namespace
