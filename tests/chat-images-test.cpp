#include "chat-images.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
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

// ---- Pictures handed to the scaler, fenced by inaccessible pages ----
//
// libswscale's vector code reads and writes whole blocks past the end of a row, and the
// system's libraries are not instrumented: neither a plain build nor the sanitizers see it
// touch the memory next to a picture. During a fenced decode every picture the scaler can be
// handed lies alone in its own mapping between two inaccessible pages, flush against one of
// them: the canvas libwebp returns (a copy, as tight as libwebp gives it) and every C++
// allocation (the decoder's own copies and scaled rows). A read or write past the flush edge
// faults at once, on any CPU and in every build. A fenced decode runs in a child process, so
// that a fault is reported as a failure with its place instead of ending the test program.

enum class fence_edge { none, end, start };

struct fenced_block {
    unsigned char *map;
    size_t map_size;
    unsigned char *data;
    size_t size;
};

struct fence_state {
    fence_edge edge;       // none: allocations are ordinary
    unsigned char fill;    // every byte of a fresh block and its slack
    fenced_block blocks[64];
    size_t count;
    int pictures;          // calls of the scaler
    bool unfenced_picture; // the scaler was handed memory outside every block
    int report_fd;         // where the child reports
};
fence_state fence; // all zero: no fencing

unsigned char *fenced_alloc(size_t size)
{
    if (fence.count == std::size(fence.blocks))
        return nullptr;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t inner = size == 0 ? page : (size + page - 1) / page * page;
    size_t map_size = inner + 2 * page;
    void *map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    auto *bytes = static_cast<unsigned char *>(map);
    memset(bytes + page, fence.fill, inner);
    if (mprotect(bytes, page, PROT_NONE) != 0 || mprotect(bytes + page + inner, page, PROT_NONE) != 0) {
        munmap(map, map_size);
        return nullptr;
    }
    // malloc's 16-byte alignment is kept, as the scaler may take another path for a picture
    // that is less aligned: a block of a size that is no multiple of 16 (libwebp's canvas of
    // some sizes; the decoder's rows are padded to 64 bytes) ends up to 15 bytes before the
    // page. Those bytes hold `fill`, which differs between the two fenced decodes.
    unsigned char *data = bytes + page;
    if (fence.edge == fence_edge::end)
        data += (inner - size) & ~static_cast<size_t>(15);
    fence.blocks[fence.count++] = {bytes, map_size, data, size};
    return data;
}

bool fenced_free(void *pointer)
{
    for (size_t i = 0; i < fence.count; i++) {
        if (fence.blocks[i].data == pointer) {
            munmap(fence.blocks[i].map, fence.blocks[i].map_size);
            fence.blocks[i] = fence.blocks[--fence.count];
            return true;
        }
    }
    return false;
}

bool in_fenced_block(const void *pointer)
{
    auto *at = static_cast<const unsigned char *>(pointer);
    for (size_t i = 0; i < fence.count; i++) {
        if (at >= fence.blocks[i].data && at < fence.blocks[i].data + fence.blocks[i].size)
            return true;
    }
    return false;
}

// What a fenced decode reports through its pipe; the pixels follow a decoded picture.
struct fence_report {
    enum { decoded, failed, unfenced, fault } status;
    int width, height;
    long long block_size; // fault: the size of the block whose fence was hit
    long long offset;     // fault: the address, in bytes from the block's start
};

void report_fault(int, siginfo_t *info, void *)
{
    auto *at = static_cast<unsigned char *>(info->si_addr);
    fence_report report{fence_report::fault, 0, 0, -1, 0};
    for (size_t i = 0; i < fence.count; i++) {
        const fenced_block &block = fence.blocks[i];
        if (at >= block.map && at < block.map + block.map_size) {
            report.block_size = static_cast<long long>(block.size);
            report.offset = at - block.data;
        }
    }
    ssize_t ignored = write(fence.report_fd, &report, sizeof report);
    (void)ignored;
    _exit(3);
}

} // namespace

// Every C++ allocation of a fenced decode gets a fenced block.
void *operator new(size_t size)
{
    void *block = fence.edge != fence_edge::none ? fenced_alloc(size) : malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void operator delete(void *block) noexcept
{
    if (block && !fenced_free(block))
        free(block);
}

void operator delete(void *block, size_t) noexcept
{
    operator delete(block);
}

// libwebp's canvas, moved into a fenced block of its exact size. The copy lives until the
// child ends.
extern "C" int WebPAnimDecoderGetNext(WebPAnimDecoder *decoder, uint8_t **canvas, int *timestamp)
{
    using next_fn = int (*)(WebPAnimDecoder *, uint8_t **, int *);
    static auto next = reinterpret_cast<next_fn>(dlsym(RTLD_NEXT, "WebPAnimDecoderGetNext"));
    int ok = next(decoder, canvas, timestamp);
    WebPAnimInfo info;
    if (ok && fence.edge != fence_edge::none && WebPAnimDecoderGetInfo(decoder, &info)) {
        size_t size = static_cast<size_t>(info.canvas_width) * 4 * info.canvas_height;
        unsigned char *copy = fenced_alloc(size);
        if (!copy)
            return 0;
        memcpy(copy, *canvas, size);
        *canvas = copy;
    }
    return ok;
}

// Notes each picture the scaler is handed: one outside the fenced blocks would make the test
// prove nothing, so it fails it.
extern "C" int sws_scale(SwsContext *context, const uint8_t *const source[], const int source_strides[],
                         int first_row, int rows, uint8_t *const target[], const int target_strides[])
{
    using scale_fn = int (*)(SwsContext *, const uint8_t *const[], const int[], int, int, uint8_t *const[],
                             const int[]);
    static auto scale = reinterpret_cast<scale_fn>(dlsym(RTLD_NEXT, "sws_scale"));
    if (fence.edge != fence_edge::none) {
        fence.pictures++;
        for (int plane = 0; plane < 4; plane++) {
            if ((source[plane] && !in_fenced_block(source[plane])) ||
                (target[plane] && !in_fenced_block(target[plane])))
                fence.unfenced_picture = true;
        }
    }
    return scale(context, source, source_strides, first_row, rows, target, target_strides);
}

namespace {

[[noreturn]] void fenced_decode_child(const std::string &bytes, fence_edge edge, unsigned char fill, int fd)
{
    alarm(120); // hang guard
    fence.report_fd = fd;
    struct sigaction action {};
    action.sa_sigaction = report_fault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    fence.fill = fill;
    fence.edge = edge;
    chat_image image{0, 0, nullptr};
    int decoded = decode_bytes(bytes, &image);
    fence.edge = fence_edge::none;
    fence_report report{fence_report::decoded, image.width, image.height, 0, 0};
    if (decoded != 1)
        report.status = fence_report::failed;
    else if (fence.unfenced_picture || fence.pictures == 0)
        report.status = fence_report::unfenced;
    bool written = write(fd, &report, sizeof report) == sizeof report;
    if (written && report.status == fence_report::decoded) {
        size_t size = static_cast<size_t>(image.width) * image.height * 4;
        written = write(fd, image.rgba, size) == static_cast<ssize_t>(size);
    }
    _exit(written ? 0 : 4);
}

struct fenced_result {
    std::string problem; // empty when the picture was decoded with every access inside its blocks
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// Decodes in a child process with every picture of the scaler fenced at the given edge.
fenced_result fenced_decode(const std::string &bytes, fence_edge edge, unsigned char fill)
{
    fenced_result result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.problem = "no pipe";
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        fenced_decode_child(bytes, edge, fill, fds[1]);
    }
    close(fds[1]);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            out.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        result.problem = "the child did not start";
        return result;
    }
    fence_report report{};
    if (out.size() >= sizeof report)
        memcpy(&report, out.data(), sizeof report);
    if (out.size() < sizeof report) {
        result.problem = WIFSIGNALED(status) ? "the child ended by signal " + std::to_string(WTERMSIG(status))
                                             : "the child ended with status " + std::to_string(WEXITSTATUS(status));
    } else if (report.status == fence_report::fault) {
        // The address is where the access met the inaccessible page, which may be some bytes
        // beyond the block when the block's edge does not touch that page.
        std::string block = "a block of " + std::to_string(report.block_size) + " bytes";
        result.problem = report.offset < 0 ? "an access " + std::to_string(-report.offset) + " bytes before " + block
                                           : "an access " + std::to_string(report.offset - report.block_size) +
                                                 " bytes after the end of " + block;
    } else if (report.status == fence_report::unfenced) {
        result.problem = "the scaler was not used or was handed a picture outside the fenced blocks";
    } else if (report.status == fence_report::failed) {
        result.problem = "the decoding failed";
    } else {
        result.width = report.width;
        result.height = report.height;
        result.rgba.assign(out.begin() + sizeof report, out.end());
        if (result.rgba.size() != static_cast<size_t>(report.width) * report.height * 4)
            result.problem = "the child sent " + std::to_string(result.rgba.size()) + " bytes of pixels";
    }
    return result;
}

// An animated WebP is decoded by libwebp into a canvas with tight rows and nothing after the
// last one, and the scaler's vector code reads whole blocks past the end of a row: narrow
// canvases made it read past the canvas (each of these did). Each is decoded fenced at the end
// of every picture and then at its start, with different bytes in the memory the decoder does
// not write: the two pictures must be the same, every pixel the first frame's red.
TEST(ChatImageDecode, AnimatedWebpIsScaledFromInsideItsCanvas)
{
    struct {
        const char *file;
        int width; // the height is 64
    } cases[] = {
        {"emote-anim-1x65.webp", 1},  {"emote-anim-2x400.webp", 1}, {"emote-anim-2x510.webp", 1},
        {"emote-anim-2x511.webp", 1}, {"emote-anim-3x400.webp", 1}, {"emote-anim-6x512.webp", 1},
        {"emote-anim-9x200.webp", 2}, {"emote-anim-33x400.webp", 5},
    };
    for (auto &c : cases) {
        std::string bytes = fixture(c.file);
        fenced_result at_end = fenced_decode(bytes, fence_edge::end, 0x00);
        fenced_result at_start = fenced_decode(bytes, fence_edge::start, 0xff);
        for (const fenced_result *result : {&at_end, &at_start}) {
            std::string what = c.file + std::string(result == &at_end ? " fenced at the end" : " fenced at the start");
            EXPECT_EQ(result->problem, "") << what;
            if (!result->problem.empty())
                continue;
            EXPECT_EQ(result->width, c.width) << what;
            EXPECT_EQ(result->height, 64) << what;
            // Red, the first frame; the second is blue. The scaler's horizontal chroma
            // subsampling dims the last column of an odd-width canvas towards grey.
            for (size_t at = 0; at + 4 <= result->rgba.size(); at += 4) {
                const unsigned char *p = &result->rgba[at];
                EXPECT_TRUE(p[0] >= 160 && p[1] <= 40 && p[2] <= 40 && p[3] == 255)
                    << what << ": pixel " << at / 4 << " is " << +p[0] << " " << +p[1] << " " << +p[2] << " " << +p[3];
            }
        }
        EXPECT_TRUE(at_end.rgba == at_start.rgba) << c.file << ": the picture depends on memory never written";
    }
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
