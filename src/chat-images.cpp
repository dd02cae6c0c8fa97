// The emote image cache: directory, EMT1 slot files, decoding and download.
#include "chat-images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <webp/demux.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emote-spans.h"
#include "net-environment.h"

namespace {

constexpr char slot_magic[4] = {'E', 'M', 'T', '1'};
constexpr int slot_header = 6;
constexpr int path_limit = 0x20000; // longest directory path taken, in bytes
constexpr int download_limit = 0x100000; // largest emote download and decoder input
constexpr int min_encoded = 12;          // shortest input that can hold a signature
constexpr int decode_side = 512;         // largest decoded width or height
constexpr int decode_pixels = decode_side * decode_side;

// Emote image hosts (HTTPS origins).
constexpr const char *kick_emote_url = "https://files.kick.com/emotes/%s/fullsize";
constexpr const char *twitch_emote_url = "https://static-cdn.jtvnw.net/emoticons/v2/%s/static/dark/2.0";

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

bool starts_with(const unsigned char *data, int size, int at, const char *text)
{
    size_t length = strlen(text);
    return static_cast<size_t>(size) >= at + length && memcmp(data + at, text, length) == 0;
}

// The decoder for the file's signature: PNG, GIF87a/GIF89a or RIFF WEBP; none otherwise.
AVCodecID image_codec(const unsigned char *data, int size)
{
    if (starts_with(data, size, 0, "\x89PNG\r\n\x1a\n"))
        return AV_CODEC_ID_PNG;
    if (starts_with(data, size, 0, "GIF87a") || starts_with(data, size, 0, "GIF89a"))
        return AV_CODEC_ID_GIF;
    if (starts_with(data, size, 0, "RIFF") && starts_with(data, size, 8, "WEBP"))
        return AV_CODEC_ID_WEBP;
    return AV_CODEC_ID_NONE;
}

bool valid_decoded_size(int width, int height)
{
    return width >= 1 && width <= decode_side && height >= 1 && height <= decode_side;
}

// The bytes of an RGBA row of `width` pixels rounded up to 64: libswscale's vector code reads
// and writes whole blocks past the end of a row, so every picture it reads or writes here has
// rows padded to this and a spare row after the last.
size_t padded_rgba_row(int width)
{
    return (static_cast<size_t>(width) * 4 + 63) & ~static_cast<size_t>(63);
}

// Converts one decoded picture to RGBA that fits chat_image_size in both directions,
// keeping its aspect ratio (each side at least one pixel).
bool scale_image_frame(const uint8_t *const planes[], const int strides[], int width, int height,
                       AVPixelFormat format, chat_image *image)
{
    int largest = width > height ? width : height;
    double factor = largest > chat_image_size ? 64.0 / largest : 1.0;
    int target_width = static_cast<int>(width * factor);
    int target_height = static_cast<int>(height * factor);
    if (target_width <= 0)
        target_width = 1;
    if (target_height <= 0)
        target_height = 1;

    SwsContext *scaler = sws_getContext(width, height, format, target_width, target_height,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    // The tight image is copied out of padded rows.
    size_t row = static_cast<size_t>(target_width) * 4;
    size_t padded_row = padded_rgba_row(target_width);
    std::vector<uint8_t> scaled(padded_row * (static_cast<size_t>(target_height) + 1));
    uint8_t *out[4] = {scaled.data(), nullptr, nullptr, nullptr};
    int out_strides[4] = {static_cast<int>(padded_row), 0, 0, 0};
    bool ok = sws_scale(scaler, planes, strides, 0, height, out, out_strides) == target_height;
    sws_freeContext(scaler);
    auto *rgba = ok ? static_cast<unsigned char *>(malloc(row * target_height)) : nullptr;
    if (!rgba)
        return false;
    for (int y = 0; y < target_height; y++)
        memcpy(rgba + row * y, scaled.data() + padded_row * y, row);
    image->width = target_width;
    image->height = target_height;
    image->rgba = rgba;
    return true;
}

struct codec_context_free {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct packet_free {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct frame_free {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

std::unique_ptr<AVCodecContext, codec_context_free> image_decoder(AVCodecID id)
{
    const AVCodec *codec = avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    std::unique_ptr<AVCodecContext, codec_context_free> context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    context->thread_count = 1;
    context->max_pixels = decode_pixels;
    context->log_level_offset = 128; // keep the library quiet about broken images
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

// Decodes the first frame with libavcodec. The packet is a padded copy of the input, as
// the decoders may read a little past the end of the data they are given.
bool decode_image_frame(AVCodecContext *context, const unsigned char *data, int size, chat_image *image)
{
    std::unique_ptr<AVPacket, packet_free> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, frame_free> frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), size) < 0)
        return false;
    memcpy(packet->data, data, static_cast<size_t>(size));
    if (avcodec_send_packet(context, packet.get()) < 0)
        return false;
    int result = avcodec_receive_frame(context, frame.get());
    if (result == AVERROR(EAGAIN)) {
        avcodec_send_packet(context, nullptr); // drain: some decoders hold the frame back
        result = avcodec_receive_frame(context, frame.get());
    }
    if (result < 0 || !valid_decoded_size(frame->width, frame->height))
        return false;
    return scale_image_frame(frame->data, frame->linesize, frame->width, frame->height,
                             static_cast<AVPixelFormat>(frame->format), image);
}

// An extended WebP header announcing an animation, which libavcodec cannot decode.
bool animated_webp(const unsigned char *data, int size)
{
    return starts_with(data, size, 12, "VP8X") && size >= 30 && (data[20] & 0x02) != 0;
}

// Decodes the first frame of an animated WebP with libwebp's animation decoder. The canvas
// size is checked before the decoder allocates it.
bool decode_animated_webp(const unsigned char *data, int size, chat_image *image)
{
    int canvas_width = 1 + (data[24] | data[25] << 8 | data[26] << 16);
    int canvas_height = 1 + (data[27] | data[28] << 8 | data[29] << 16);
    if (!valid_decoded_size(canvas_width, canvas_height))
        return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData input = {data, static_cast<size_t>(size)};
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&input, &options);
    if (!decoder)
        return false;
    WebPAnimInfo info;
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    bool ok = WebPAnimDecoderGetInfo(decoder, &info) &&
              valid_decoded_size(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height)) &&
              WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) && canvas;
    if (ok) {
        // libwebp's canvas has tight rows and nothing after the last one (libavcodec's frames
        // are padded), so it is scaled from a padded copy.
        size_t row = static_cast<size_t>(info.canvas_width) * 4;
        size_t padded_row = padded_rgba_row(static_cast<int>(info.canvas_width));
        std::vector<uint8_t> padded(padded_row * (static_cast<size_t>(info.canvas_height) + 1));
        for (size_t y = 0; y < info.canvas_height; y++)
            memcpy(padded.data() + padded_row * y, canvas + row * y, row);
        const uint8_t *planes[4] = {padded.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(padded_row), 0, 0, 0};
        ok = scale_image_frame(planes, strides, static_cast<int>(info.canvas_width),
                               static_cast<int>(info.canvas_height), AV_PIX_FMT_RGBA, image);
    }
    WebPAnimDecoderDelete(decoder);
    return ok;
}

// The download buffer of one emote fetch.
struct image_download {
    unsigned char *data;
    int size;
};

size_t image_data(char *chunk, size_t size, size_t count, void *user)
{
    auto *download = static_cast<image_download *>(user);
    size_t bytes = size * count;
    if (bytes > static_cast<size_t>(download_limit - download->size))
        return 0; // larger than any emote: abort the transfer
    memcpy(download->data + download->size, chunk, bytes);
    download->size += static_cast<int>(bytes);
    return bytes;
}

bool download_image(const char *url, int timeout, image_download *download)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return false;
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout)) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout)) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, image_data) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEDATA, download) == CURLE_OK &&
              net_apply_environment(curl) == CURLE_OK;
    long status = 0;
    ok = ok && curl_easy_perform(curl) == CURLE_OK &&
         curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return ok;
}

constexpr char folder_prefix[] = "vellicor-emotes-";
constexpr size_t folder_hex = 32;
constexpr int create_attempts = 100;

// "vellicor-emotes-" and 32 lowercase hexadecimal digits, as chat_images_create names them.
bool folder_name(const char *name)
{
    size_t prefix = sizeof folder_prefix - 1;
    if (strncmp(name, folder_prefix, prefix) != 0 || strlen(name) != prefix + folder_hex)
        return false;
    return strspn(name + prefix, "0123456789abcdef") == folder_hex;
}

// Whether `name` (relative to `parent`) is still the open folder `folder`, not removed nor
// replaced.
bool still_named(int folder, int parent, const char *name)
{
    struct stat open_info, named_info;
    return fstat(folder, &open_info) == 0 && open_info.st_nlink > 0 &&
           fstatat(parent, name, &named_info, AT_SYMLINK_NOFOLLOW) == 0 && open_info.st_dev == named_info.st_dev &&
           open_info.st_ino == named_info.st_ino;
}

// Deletes the slot files through the open folder `folder`, then the folder `name` (relative
// to `parent`), which goes only when nothing else is left in it. True when it was removed.
bool remove_folder(int parent, const char *name, int folder)
{
    for (int slot = 0; slot < chat_image_count; slot++) {
        char file[16];
        snprintf(file, sizeof file, "%03d.rgba", slot);
        unlinkat(folder, file, 0);
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The folders this process made, each with the descriptor that holds its lock: a folder is
// the viewer's for as long as the lock is held, and a sweep removes only folders whose lock
// it can take.
struct folder_lock {
    const char *directory;
    int fd;
};
std::mutex folder_locks_mutex;
std::vector<folder_lock> folder_locks;

} // namespace

char *chat_images_create(void)
{
    // A sweep by another viewer may find the folder between its creation and its lock, take
    // the lock and remove it. A folder whose lock is held, or that is gone once the lock is
    // ours, is left to that sweep and made again under a new name; the main thread never waits
    // on another process here. Each attempt lost means a sweep hit that moment exactly, and
    // viewers sweep once as they start: the limit only keeps a broken system from holding
    // the viewer here.
    for (int attempt = 0; attempt < create_attempts; attempt++) {
        unsigned char bytes[16];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            return nullptr;
        char hex[2 * sizeof bytes + 1];
        for (size_t i = 0; i < sizeof bytes; i++)
            snprintf(hex + 2 * i, 3, "%02x", bytes[i]);

        std::string path = temp_folder() + folder_prefix + hex;
        // The temporary folder is shared: the directory is private to this user and is never
        // taken over when the name exists already.
        if (mkdir(path.c_str(), 0700) != 0)
            return nullptr;
        int lock = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0 && errno == ENOENT)
            continue;  // swept already
        if (lock < 0) {
            rmdir(path.c_str());
            return nullptr;
        }
        int locked = flock(lock, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EWOULDBLOCK) {
            close(lock);
            continue;
        }
        // Where the file system has no locks the folder works all the same; it is just
        // never found stale.
        if (locked == 0 && !still_named(lock, AT_FDCWD, path.c_str())) {
            close(lock);
            continue;
        }
        char *directory = strdup(path.c_str());
        if (!directory) {
            remove_folder(AT_FDCWD, path.c_str(), lock);
            close(lock);
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(folder_locks_mutex);
        folder_locks.push_back({directory, lock});
        return directory;
    }
    return nullptr;
}

void chat_images_remove(char *directory)
{
    if (!directory)
        return;
    int lock = -1;
    {
        std::lock_guard<std::mutex> hold(folder_locks_mutex);
        for (auto at = folder_locks.begin(); at != folder_locks.end(); ++at)
            if (at->directory == directory) {
                lock = at->fd;
                folder_locks.erase(at);
                break;
            }
    }
    // The slot files are removed through the folder itself: the one that was created and
    // locked, else the path opened without following a link. A folder swapped for a link,
    // or a slot file that is one, never leads the removal to files elsewhere (unlinking a
    // link removes the link).
    int folder = lock >= 0 ? lock : open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        remove_folder(AT_FDCWD, directory, folder);
        close(folder);  // the lock goes only with the folder
    }
    free(directory);
}

int chat_images_sweep(void)
{
    DIR *list = opendir(temp_folder().c_str());  // close-on-exec, as glibc opens it
    if (!list)
        return 0;
    int temp = dirfd(list);
    int removed = 0;
    uid_t user = geteuid();
    while (dirent *entry = readdir(list)) {
        if (!folder_name(entry->d_name))
            continue;
        // Never through a link, never another user's folder, never one whose viewer still
        // holds its lock.
        int folder = openat(temp, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat info;
        if (fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
            flock(folder, LOCK_EX | LOCK_NB) == 0 && still_named(folder, temp, entry->d_name) &&
            remove_folder(temp, entry->d_name, folder))
            removed++;
        close(folder);
    }
    closedir(list);
    return removed;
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

int chat_image_decode(const unsigned char *data, int size, chat_image *image)
{
    if (!image)
        return 0;
    clear_image(image);
    if (!data || size < min_encoded || size > download_limit)
        return 0;
    AVCodecID codec = image_codec(data, size);
    if (codec == AV_CODEC_ID_NONE)
        return 0;
    if (codec == AV_CODEC_ID_WEBP && animated_webp(data, size))
        return decode_animated_webp(data, size, image) ? 1 : 0;
    auto context = image_decoder(codec);
    return context && decode_image_frame(context.get(), data, size, image) ? 1 : 0;
}

int chat_image_fetch(const char *directory, int slot, const char *id, int kick, int timeout)
{
    if (!directory || slot < 0 || slot >= chat_image_count || timeout <= 0 || !id ||
        !emote_id(id, static_cast<int>(strnlen(id, 80)), kick))
        return 0;
    // The id alphabets hold nothing that a URL would need escaped.
    char url[256];
    snprintf(url, sizeof url, kick ? kick_emote_url : twitch_emote_url, id);

    std::unique_ptr<unsigned char, decltype(&free)> buffer(static_cast<unsigned char *>(malloc(download_limit)), free);
    if (!buffer)
        return 0;
    image_download download{buffer.get(), 0};
    if (!download_image(url, timeout, &download))
        return 0;
    chat_image image;
    if (!chat_image_decode(download.data, download.size, &image))
        return 0;
    int written = chat_image_write(directory, slot, &image);
    free(image.rgba);
    return written;
}
