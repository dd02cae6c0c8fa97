// The emote image cache: directory, EMT1 slot files, decoding and download.
#include "chat-images.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char slot_magic[4] = {'E', 'M', 'T', '1'};
constexpr int slot_header = 6;
constexpr int path_limit = 0x20000; // longest directory path taken, in bytes

// The slot file path "DIR/NNN.rgba"; false for a null or overlong directory or a slot
// outside 0 to 127.
bool asset_path(const char *directory, int slot, std::string &path)
{
    if (!directory || slot < 0 || slot >= chat_image_count)
        return false;
    size_t length = strnlen(directory, path_limit);
    if (length >= static_cast<size_t>(path_limit))
        return false;
    char name[16];
    snprintf(name, sizeof name, "/%03d.rgba", slot);
    path.assign(directory, length);
    path += name;
    return true;
}

// The temporary folder with a trailing '/': $TMPDIR when it is an absolute path, else /tmp.
std::string temp_folder()
{
    const char *tmp = getenv("TMPDIR");
    std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void clear_image(chat_image *image)
{
    image->width = 0;
    image->height = 0;
    image->rgba = nullptr;
}

bool valid_side(int pixels)
{
    return pixels >= 1 && pixels <= chat_image_size;
}

// Repeats a read or write call until `size` bytes have moved; false on an error or an
// early end of file.
template <typename Step> bool transfer_all(size_t size, Step step)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const unsigned char *data, size_t size)
{
    return transfer_all(size, [&](size_t done) { return write(fd, data + done, size - done); });
}

bool read_all(int fd, unsigned char *data, size_t size)
{
    return transfer_all(size, [&](size_t done) { return read(fd, data + done, size - done); });
}

} // namespace

char *chat_images_create(void)
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return nullptr;
    char hex[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; i++)
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);

    std::string path = temp_folder() + "vellicor-emotes-" + hex;
    // The temporary folder is shared: the directory is private to this user and is never
    // taken over when the name exists already.
    if (mkdir(path.c_str(), 0700) != 0)
        return nullptr;
    return strdup(path.c_str());
}

void chat_images_remove(char *directory)
{
    if (!directory)
        return;
    std::string path;
    for (int slot = 0; slot < chat_image_count; slot++)
        if (asset_path(directory, slot, path))
            unlink(path.c_str());
    rmdir(directory);
    free(directory);
}

int chat_image_write(const char *directory, int slot, const chat_image *image)
{
    std::string path;
    if (!image || !image->rgba || !valid_side(image->width) || !valid_side(image->height) ||
        !asset_path(directory, slot, path))
        return 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    unsigned char header[slot_header];
    memcpy(header, slot_magic, sizeof slot_magic);
    header[4] = static_cast<unsigned char>(image->width);
    header[5] = static_cast<unsigned char>(image->height);
    size_t pixels = static_cast<size_t>(image->width) * image->height * 4;
    bool written = write_all(fd, header, sizeof header) && write_all(fd, image->rgba, pixels);
    // A partly written file stays; the reader rejects it by its length.
    return close(fd) == 0 && written;
}

int chat_image_read(const char *directory, int slot, chat_image *image)
{
    if (!image)
        return 0;
    clear_image(image);
    std::string path;
    if (!asset_path(directory, slot, path))
        return 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    unsigned char header[slot_header];
    unsigned char *rgba = nullptr;
    struct stat info;
    bool ok = read_all(fd, header, sizeof header) && memcmp(header, slot_magic, 4) == 0 &&
              valid_side(header[4]) && valid_side(header[5]) && fstat(fd, &info) == 0;
    size_t pixels = ok ? static_cast<size_t>(header[4]) * header[5] * 4 : 0;
    ok = ok && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(slot_header + pixels);
    if (ok) {
        rgba = static_cast<unsigned char *>(malloc(pixels));
        ok = rgba && read_all(fd, rgba, pixels);
    }
    close(fd);
    if (!ok) {
        free(rgba);
        return 0;
    }
    image->width = header[4];
    image->height = header[5];
    image->rgba = rgba;
    return 1;
}
