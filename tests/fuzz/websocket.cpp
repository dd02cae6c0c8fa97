// The WebSocket layer reading what a chat server sends: the upgrade answer and then any
// bytes as frames. A thread plays the server behind an abstract Unix socket, which libcurl
// connects to in place of TCP (loopback TCP would run out of ports at this rate).
//
// Input: one byte of settings, then the server's bytes. With bit 0 clear a valid upgrade
// answer goes first and the rest are frames; with it set the rest is the whole answer and
// frames, and "$ACCEPT" in it stands for the right Sec-WebSocket-Accept value. The other
// bits set the size of the caller's read buffer.
#include "fuzz.h"
#include "websocket.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

struct server {
    bool raw;
    std::string bytes;
};

int listener = -1;
std::string socket_name;

std::string accept_for(const std::string &key)
{
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    FUZZ_CHECK(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr));
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, (int)size);
    return std::string(reinterpret_cast<char *>(out), (size_t)n);
}

void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;  // the client gave up
        done += (size_t)n;
    }
}

void serve(server *s)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        return;  // the client never connected
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            close(fd);
            return;
        }
        request.append(chunk, (size_t)n);
    }
    const char name[] = "Sec-WebSocket-Key: ";
    size_t at = request.find(name);
    FUZZ_CHECK(at != std::string::npos);
    at += sizeof name - 1;
    std::string accept = accept_for(request.substr(at, request.find("\r\n", at) - at));
    std::string bytes = s->bytes;
    if (s->raw) {
        for (size_t p; (p = bytes.find("$ACCEPT")) != std::string::npos;)
            bytes.replace(p, 7, accept);
    } else {
        bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept + "\r\n\r\n" + bytes;
    }
    write_all(fd, bytes);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);
    socket_name = "vellicor-fuzz-websocket-" + std::to_string(getpid());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, socket_name.data(), socket_name.size());  // abstract: no file
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(listener >= 0);
    FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr *>(&address),
                    (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size())) == 0);
    FUZZ_CHECK(listen(listener, 4) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in{data, size};
    unsigned settings = in.byte();
    static const size_t read_sizes[] = {1, 2, 7, 125, 126, 4096, 16384, 65536};
    size_t read_size = read_sizes[settings >> 1 & 7];
    server peer = {(settings & 1) != 0, in.rest()};
    std::thread thread(serve, &peer);

    CURL *curl = curl_easy_init();
    FUZZ_CHECK(curl);
    curl_easy_setopt(curl, CURLOPT_ABSTRACT_UNIX_SOCKET, socket_name.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    websocket *ws = nullptr;
    CURLcode rc = ws_connect(curl, "ws://127.0.0.1:9/chat?x=1", 5000, &ws);
    if (rc != CURLE_OK) {
        FUZZ_CHECK(ws == nullptr);
        curl_easy_cleanup(curl);
    } else {
        static unsigned char buffer[65536];
        long long offset = 0;  // where the next piece of the current frame starts
        size_t total = 0;
        for (;;) {
            size_t n = 0;
            const ws_frame *meta = nullptr;
            rc = ws_recv(ws, buffer, read_size, &n, &meta);
            if (rc == CURLE_AGAIN) {
                curl_socket_t fd = CURL_SOCKET_BAD;
                curl_easy_getinfo(ws_handle(ws), CURLINFO_ACTIVESOCKET, &fd);
                pollfd p = {fd, POLLIN, 0};
                FUZZ_CHECK(fd != CURL_SOCKET_BAD && poll(&p, 1, 5000) == 1);
                continue;
            }
            if (rc != CURLE_OK || !meta)
                break;
            FUZZ_CHECK(n == meta->len && n <= read_size);
            FUZZ_CHECK(meta->offset == offset && meta->bytesleft >= 0);
            unsigned type = meta->flags & ~ws_cont;
            FUZZ_CHECK(type == ws_text || type == ws_binary || type == ws_close || type == ws_ping || type == ws_pong);
            if (type & (ws_close | ws_ping | ws_pong))
                FUZZ_CHECK(!(meta->flags & ws_cont) && meta->offset + (long long)n + meta->bytesleft <= 125);
            total += n;
            FUZZ_CHECK(total <= size);
            offset = meta->bytesleft > 0 ? offset + (long long)n : 0;
            // An empty piece only ends a frame; anything else would spin the reader.
            FUZZ_CHECK(n > 0 || meta->bytesleft == 0);
        }
        ws_disconnect(ws);
    }
    thread.join();
    return 0;
}
