/*
 * Runs a client WebSocket over a libcurl connect-only handle. ws_connect lets curl_easy_perform
 * open the connection, then sends the upgrade request and reads the answer into the same input
 * buffer later used for frames, so frame bytes that arrive with the answer stay there for ws_recv.
 * ws_recv parses headers and hands out payload pieces from that buffer, while ws_send encodes one
 * masked frame at a time into the output vector and sends it without blocking. Only the handshake
 * waits on the socket, against one deadline on the monotonic clock.
 */
#include "websocket.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t input_size = 16384;   // holds the upgrade answer and any frame header
constexpr size_t max_header = 14;      // 2 + 8 bytes of length + 4 of mask

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// getrandom may return fewer bytes than asked or be interrupted, so the loop resumes where it
// stopped and retries on EINTR; any other error gives false.
bool random_fill(unsigned char *out, size_t size)
{
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += n;
        size -= (size_t)n;
    }
    return true;
}

// EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a NUL, hence the extra
// byte. Example: 16 bytes give 24 characters in a 25-byte buffer, then resized to 24.
std::string base64(const unsigned char *data, int size)
{
    std::string out((size_t)(4 * ((size + 2) / 3)) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, size);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// The Sec-WebSocket-Accept value the server must answer for `key`.
std::string accept_value(const std::string &key)
{
    // The sent key plus the protocol's fixed string is hashed with SHA-1 and base64-encoded, 20
    // bytes into 28 characters; an empty result makes check_answer refuse every answer.
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr))
        return {};
    return base64(digest, (int)size);
}

bool equal_nocase(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// True when the comma-separated header value lists `token` (any case).
bool has_token(const std::string &value, const char *token)
{
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(',', pos);
        if (end == std::string::npos)
            end = value.size();
        size_t a = pos, b = end;
        while (a < b && (value[a] == ' ' || value[a] == '\t'))
            a++;
        while (b > a && (value[b - 1] == ' ' || value[b - 1] == '\t'))
            b--;
        if (equal_nocase(value.substr(a, b - a), token))
            return true;
        pos = end + 1;
    }
    return false;
}

} // namespace

// Per-connection state. in[in_pos, in_end) holds received bytes not yet consumed; frame_size and
// frame_offset track the current frame's payload across ws_recv calls, and message_type keeps an
// open fragmented message's type for its continuation frames. out holds one encoded frame from
// out_pos on until the socket took it, with out_payload its payload length for *sent.
struct websocket {
    CURL *curl = nullptr;
    unsigned char in[input_size];
    size_t in_pos = 0, in_end = 0;
    bool eof = false;

    // The frame being received.
    bool in_frame = false;
    unsigned frame_flags = 0;
    long long frame_size = 0, frame_offset = 0;
    unsigned message_type = 0;  // text or binary while a fragmented message is open
    ws_frame meta = {};

    // The frame being sent, kept whole until the socket took all of it.
    std::vector<unsigned char> out;
    size_t out_pos = 0;
    size_t out_payload = 0;
    bool sending_fragments = false;
};

namespace {

// Returns poll's result: above 0 when ready, 0 at the deadline, -1 on failure or without an active
// socket. The time left is recomputed after each EINTR, so interruptions do not extend the wait.
int wait_socket(CURL *curl, short events, long long deadline)
{
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        return -1;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return 0;
        pollfd p = {fd, events, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// Reads what the connection has into the free end of the input buffer.
CURLcode fill(websocket *ws)
{
    if (ws->eof)
        return CURLE_OK;
    // Unread bytes move to the front first so the read gets the whole free tail: in_pos 10 and
    // in_end 14 leave 4 bytes at the front and 16380 free.
    if (ws->in_pos > 0) {
        memmove(ws->in, ws->in + ws->in_pos, ws->in_end - ws->in_pos);
        ws->in_end -= ws->in_pos;
        ws->in_pos = 0;
    }
    size_t n = 0;
    CURLcode rc = curl_easy_recv(ws->curl, ws->in + ws->in_end, input_size - ws->in_end, &n);
    if (rc != CURLE_OK)
        return rc;
    // A successful 0-byte read is the peer's close; CURLE_AGAIN from the read is passed up
    // unchanged.
    if (n == 0)
        ws->eof = true;
    ws->in_end += n;
    return CURLE_OK;
}

CURLcode send_all(websocket *ws, const std::string &data, long long deadline)
{
    size_t done = 0;
    while (done < data.size()) {
        size_t n = 0;
        CURLcode rc = curl_easy_send(ws->curl, data.data() + done, data.size() - done, &n);
        if (rc == CURLE_AGAIN) {
            int w = wait_socket(ws->curl, POLLOUT, deadline);
            if (w <= 0)
                return w == 0 ? CURLE_OPERATION_TIMEDOUT : CURLE_SEND_ERROR;
            continue;
        }
        if (rc != CURLE_OK)
            return rc;
        done += n;
    }
    return CURLE_OK;
}

// Reads the upgrade answer; bytes after its blank line stay in the input buffer.
CURLcode read_answer(websocket *ws, std::string &head, long long deadline)
{
    for (;;) {
        const char *start = reinterpret_cast<const char *>(ws->in);
        const void *end = memmem(start, ws->in_end, "\r\n\r\n", 4);
        if (end) {
            size_t size = (size_t)(static_cast<const char *>(end) - start) + 4;
            head.assign(start, size);
            // in_pos marks the answer's end, so bytes after the blank line are the start of the
            // first frame, left for ws_recv.
            ws->in_pos = size;
            return CURLE_OK;
        }
        if (ws->eof)
            return CURLE_GOT_NOTHING;
        if (ws->in_end == input_size)
            return CURLE_WEIRD_SERVER_REPLY;
        CURLcode rc = fill(ws);
        if (rc == CURLE_AGAIN) {
            int w = wait_socket(ws->curl, POLLIN, deadline);
            if (w <= 0)
                return w == 0 ? CURLE_OPERATION_TIMEDOUT : CURLE_RECV_ERROR;
            continue;
        }
        if (rc != CURLE_OK)
            return rc;
    }
}

CURLcode check_answer(const std::string &head, const std::string &key)
{
    // The code must be exactly 101 followed by a space or the line's end: "HTTP/1.1 101 Switching
    // Protocols" passes, while "HTTP/1.1 1010" fails on the fourth digit.
    size_t line_end = head.find("\r\n");
    std::string status = head.substr(0, line_end);
    if (status.compare(0, 5, "HTTP/") != 0)
        return CURLE_WEIRD_SERVER_REPLY;
    size_t space = status.find(' ');
    if (space == std::string::npos || status.compare(space + 1, 3, "101") != 0 ||
        (status.size() > space + 4 && status[space + 4] != ' '))
        return CURLE_HTTP_RETURNED_ERROR;
    bool upgrade = false, connection = false, accepted = false;
    std::string expected = accept_value(key);
    size_t pos = line_end + 2;
    // Lines are read up to the blank line; a line without a colon is skipped, and a repeated
    // header is decided by its last line. Names match in any case.
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
            v++;
        std::string value = line.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (equal_nocase(name, "Upgrade"))
            upgrade = equal_nocase(value, "websocket");
        else if (equal_nocase(name, "Connection"))
            connection = has_token(value, "upgrade");
        else if (equal_nocase(name, "Sec-WebSocket-Accept"))
            accepted = !expected.empty() && value == expected;
    }
    return upgrade && connection && accepted ? CURLE_OK : CURLE_WEIRD_SERVER_REPLY;
}

// The connection URL in its http(s) form, and what the upgrade request names.
CURLcode split_url(const char *url, std::string &http_url, std::string &host, std::string &target)
{
    std::string text = url ? url : "";
    if (text.compare(0, 6, "wss://") == 0)
        text = "https://" + text.substr(6);
    else if (text.compare(0, 5, "ws://") == 0)
        text = "http://" + text.substr(5);
    CURLU *u = curl_url();
    if (!u)
        return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_URL_MALFORMAT;
    char *scheme = nullptr, *name = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (strcmp(scheme, "https") == 0 || strcmp(scheme, "http") == 0) &&
        curl_url_get(u, CURLUPART_HOST, &name, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
        curl_url_get(u, CURLUPART_PORT, &port, 0);
        curl_url_get(u, CURLUPART_QUERY, &query, 0);
        http_url = text;
        host = std::string(name) + (port ? std::string(":") + port : "");
        target = path[0] ? path : "/";
        if (query)
            target += std::string("?") + query;
        rc = CURLE_OK;
    }
    curl_free(scheme);
    curl_free(name);
    curl_free(port);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(u);
    return rc;
}

// Never waits: CURLE_AGAIN is returned with out_pos at the part the socket already took, so the
// next call resumes there.
CURLcode flush(websocket *ws)
{
    while (ws->out_pos < ws->out.size()) {
        size_t n = 0;
        CURLcode rc = curl_easy_send(ws->curl, ws->out.data() + ws->out_pos, ws->out.size() - ws->out_pos, &n);
        if (rc != CURLE_OK)
            return rc;
        ws->out_pos += n;
    }
    return CURLE_OK;
}

// Parses the frame header at the front of the input buffer. 1: parsed; 0: more bytes
// needed; -1: a protocol error.
int parse_header(websocket *ws)
{
    // in_pos advances only once the whole header is present; returning 0 leaves the buffer as it
    // was so the next call parses from the first byte again.
    const unsigned char *p = ws->in + ws->in_pos;
    size_t avail = ws->in_end - ws->in_pos;
    if (avail < 2)
        return 0;
    bool fin = p[0] & 0x80;
    unsigned opcode = p[0] & 0x0F;
    if ((p[0] & 0x70) || (p[1] & 0x80))  // extension bits, or a masked server frame
        return -1;
    size_t need = 2;
    uint64_t size = p[1] & 0x7F;
    if (size == 126)
        need += 2;
    else if (size == 127)
        need += 8;
    if (avail < need)
        return 0;
    // Bytes 7E 01 00 give a length of 256 with a 4-byte header. A 64-bit length with its top bit
    // set is refused.
    if (size == 126) {
        size = (uint64_t)p[2] << 8 | p[3];
    } else if (size == 127) {
        size = 0;
        for (int i = 0; i < 8; i++)
            size = size << 8 | p[2 + i];
        if (size >> 63)
            return -1;
    }
    unsigned flags;
    // A continuation is accepted only while a message is open, a new text or binary frame only
    // while none is. A non-final text frame sets message_type to ws_text and reports ws_text |
    // ws_cont; the final continuation reports ws_text and clears message_type.
    switch (opcode) {
    case 0x0:
    case 0x1:
    case 0x2:
        if (opcode == 0 ? !ws->message_type : ws->message_type != 0)
            return -1;
        flags = opcode == 0 ? ws->message_type : opcode == 1 ? ws_text : ws_binary;
        ws->message_type = fin ? 0 : flags;
        if (!fin)
            flags |= ws_cont;
        break;
    // Control frames leave message_type untouched, so they may arrive between a message's
    // fragments.
    case 0x8:
    case 0x9:
    case 0xA:
        if (!fin || size > 125)
            return -1;
        flags = opcode == 0x8 ? ws_close : opcode == 0x9 ? ws_ping : ws_pong;
        break;
    default:
        return -1;
    }
    ws->in_pos += need;
    ws->in_frame = true;
    ws->frame_flags = flags;
    ws->frame_size = (long long)size;
    ws->frame_offset = 0;
    return 1;
}

} // namespace

CURLcode ws_connect(CURL *curl, const char *url, int timeout_ms, websocket **out)
{
    *out = nullptr;
    std::string http_url, host, target;
    CURLcode rc = split_url(url, http_url, host, target);
    if (rc != CURLE_OK)
        return rc;
    // CONNECT_ONLY makes curl_easy_perform stop once the connection is open, so the upgrade
    // request can be written by hand below.
    if ((rc = curl_easy_setopt(curl, CURLOPT_URL, http_url.c_str())) != CURLE_OK ||
        (rc = curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L)) != CURLE_OK ||
        (rc = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1)) != CURLE_OK)
        return rc;
    if ((rc = curl_easy_perform(curl)) != CURLE_OK)
        return rc;

    unsigned char nonce[16];
    if (!random_fill(nonce, sizeof nonce))
        return CURLE_FAILED_INIT;
    std::string key = base64(nonce, sizeof nonce);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    auto *ws = new (std::nothrow) websocket;
    if (!ws)
        return CURLE_OUT_OF_MEMORY;
    ws->curl = curl;
    // The deadline starts after the connection is made and bounds only the upgrade exchange.
    long long deadline = now_ms() + timeout_ms;
    std::string head;
    if ((rc = send_all(ws, request, deadline)) != CURLE_OK || (rc = read_answer(ws, head, deadline)) != CURLE_OK ||
        (rc = check_answer(head, key)) != CURLE_OK) {
        delete ws;
        return rc;
    }
    *out = ws;
    return CURLE_OK;
}

void ws_disconnect(websocket *ws)
{
    if (!ws)
        return;
    curl_easy_cleanup(ws->curl);
    delete ws;
}

CURL *ws_handle(const websocket *ws)
{
    return ws->curl;
}

CURLcode ws_recv(websocket *ws, void *buf, size_t len, size_t *nread, const ws_frame **meta)
{
    *nread = 0;
    *meta = nullptr;
    while (!ws->in_frame) {
        int r = parse_header(ws);
        if (r < 0)
            return CURLE_RECV_ERROR;
        if (r > 0)
            break;
        // At end of stream an empty buffer is a close between frames, CURLE_OK with no meta;
        // leftover bytes are a cut-off header.
        if (ws->eof)
            return ws->in_end == ws->in_pos ? CURLE_OK : CURLE_RECV_ERROR;
        CURLcode rc = fill(ws);
        if (rc != CURLE_OK)
            return rc;
    }
    // One piece is the smallest of the buffered bytes, the frame's rest and len: a 300-byte frame
    // with 100 bytes buffered gives 100 bytes, offset 0, bytesleft 200. An empty payload gives a
    // 0-length piece with its flags.
    long long left = ws->frame_size - ws->frame_offset;
    size_t n = 0;
    if (left > 0) {
        if (ws->in_end == ws->in_pos) {
            if (ws->eof)
                return CURLE_RECV_ERROR;
            CURLcode rc = fill(ws);
            if (rc != CURLE_OK)
                return rc;
            if (ws->eof)
                return CURLE_RECV_ERROR;
        }
        n = ws->in_end - ws->in_pos;
        if ((long long)n > left)
            n = (size_t)left;
        if (n > len)
            n = len;
        memcpy(buf, ws->in + ws->in_pos, n);
        ws->in_pos += n;
    }
    // meta is rewritten by each call, so the pointer handed out describes only the latest piece.
    ws->meta.flags = ws->frame_flags;
    ws->meta.offset = ws->frame_offset;
    ws->meta.len = n;
    ws->frame_offset += (long long)n;
    ws->meta.bytesleft = ws->frame_size - ws->frame_offset;
    if (ws->meta.bytesleft == 0)
        ws->in_frame = false;
    *nread = n;
    *meta = &ws->meta;
    return CURLE_OK;
}

CURLcode ws_send(websocket *ws, const void *data, size_t len, size_t *sent, unsigned flags)
{
    *sent = 0;
    // A frame kept from an earlier CURLE_AGAIN is finished first, ignoring this call's data and
    // flags; *sent then reports that frame's payload length, which is why the caller repeats the
    // same bytes.
    if (ws->out_pos < ws->out.size()) {   // a frame the socket did not take at once
        CURLcode rc = flush(ws);
        if (rc != CURLE_OK)
            return rc;
        *sent = ws->out_payload;
        ws->out.clear();
        ws->out_pos = 0;
        return CURLE_OK;
    }
    unsigned type = flags & ~ws_cont;
    bool fin = !(flags & ws_cont);
    unsigned opcode;
    switch (type) {
    case ws_text: opcode = 0x1; break;
    case ws_binary: opcode = 0x2; break;
    case ws_close: opcode = 0x8; break;
    case ws_ping: opcode = 0x9; break;
    case ws_pong: opcode = 0xA; break;
    default: return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    bool control = opcode >= 0x8;
    if (control && (!fin || len > 125))
        return CURLE_BAD_FUNCTION_ARGUMENT;
    // After a data frame with ws_cont, later data frames get opcode 0 until one without ws_cont
    // ends the message; control frames leave this state alone.
    if (!control) {
        if (ws->sending_fragments)
            opcode = 0x0;
        ws->sending_fragments = !fin;
    }
    unsigned char mask[4];
    if (!random_fill(mask, sizeof mask))
        return CURLE_SEND_ERROR;
    std::vector<unsigned char> &frame = ws->out;
    frame.clear();
    frame.reserve(max_header + len);
    frame.push_back((unsigned char)((fin ? 0x80 : 0) | opcode));
    // Every length form sets the mask bit. Example: len 300 gives 0xFE 0x01 0x2C, and with the 4
    // mask bytes the frame is 308 bytes.
    if (len < 126) {
        frame.push_back((unsigned char)(0x80 | len));
    } else if (len < 65536) {
        frame.push_back(0x80 | 126);
        frame.push_back((unsigned char)(len >> 8));
        frame.push_back((unsigned char)len);
    } else {
        frame.push_back(0x80 | 127);
        for (int i = 7; i >= 0; i--)
            frame.push_back((unsigned char)((uint64_t)len >> (8 * i)));
    }
    frame.insert(frame.end(), mask, mask + 4);
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; i++)
        frame.push_back(bytes[i] ^ mask[i & 3]);
    ws->out_pos = 0;
    ws->out_payload = len;
    // On CURLE_AGAIN *sent stays 0 and out keeps the frame for the next call.
    CURLcode rc = flush(ws);
    if (rc != CURLE_OK)
        return rc;
    *sent = len;
    frame.clear();
    return CURLE_OK;
}
