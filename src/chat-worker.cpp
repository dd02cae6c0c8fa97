// The chat worker: prints one channel's live chat on standard output, one line per message
// (see emotes.h for the stream's bytes), with diagnostics on standard error. It runs one
// platform's client on one thread with blocking waits and ends with status 1 whenever its
// connection ends; the viewer offers the user a restart.
#include "workers.h"

#include "chat-worker-internal.h"
#include "emote-spans.h"
#include "emotes.h"
#include "json.h"
#include "net-environment.h"
#include "platform.h"
#include "terminal-process.h"
#include "websocket.h"
#include "youtube.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Requested in the login so that server lines carry a leading @-tag block, from which
// respond_to_line takes the emotes= tag.
const char twitch_tags_capability[] = "twitch.tv/tags";
const char twitch_anonymous_password[] = "SCHMOOPIIE";  // any password is accepted for justinfan nicks

// line_size bounds the Twitch receive buffer, so one IRC line with its CR LF must fit in it;
// message_size bounds an HTTP answer and one reassembled Kick message; the last two pick the poll
// event in wait_socket.
enum {
    line_size = 16384,
    message_size = 0x100000,
    socket_read = 1,
    socket_write = 2,
};

// Milliseconds. Twitch ends after twitch_idle_ms without a readable socket; Kick sends its own
// ping after kick_idle_ms of silence and ends after a second such period; send_wait_ms bounds each
// wait for a writable socket while a frame is partly sent.
enum {
    twitch_idle_ms = 180000,
    kick_idle_ms = 30000,
    send_wait_ms = 10000,
    connect_timeout_ms = 30000,
};

// A fixed buffer with a fill count; both users take it with calloc rather than putting it on the
// stack.
struct message_buffer {
    char data[message_size];
    int size;
};

// The read-idle limits of the clients; VELLICOR_CHAT_IDLE_MS replaces both (tests).
int idle_override_ms;

// Any positive override replaces the standard limit; 0, the value when the setting is absent or
// invalid, keeps it.
int idle_ms(int standard)
{
    return idle_override_ms > 0 ? idle_override_ms : standard;
}

// Prints format with up to two string arguments and ends the process with status 1; formats with
// fewer conversions ignore the extra empty strings.
[[noreturn]] void fail(const char *format, const char *a = "", const char *b = "")
{
    fprintf(stderr, format, a, b);
    exit(1);
}

// Any libcurl failure ends the process with its message.
void check_curl(CURLcode rc)
{
    if (rc != CURLE_OK)
        fail("chat: %s\n", curl_easy_strerror(rc));
}

[[noreturn]] void terminate(const char *what)
{
    perror(what);
    exit(1);
}

// getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped;
// EINTR retries, and any other failure or a zero return ends the process.
void random_bytes(unsigned char *out, size_t size)
{
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fputs("cannot generate client ID\n", stderr);
            exit(1);
        }
        out += n;
        size -= (size_t)n;
    }
}

// nanosleep stores the time still left in pause when a signal interrupts it, so each retry sleeps
// only the remainder; 1500 ms becomes 1 s and 500000000 ns.
void sleep_chat_ms(int ms)
{
    timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------
// Transport: one-shot JSON requests and the WebSocket connection.

size_t receive_http(char *data, size_t size, size_t count, void *user)
{
    // libcurl write callback. Returning 0, fewer bytes than offered, makes libcurl abort the
    // transfer with a write error, so an answer larger than message_size ends the process in
    // request_json_http.
    auto *buffer = static_cast<message_buffer *>(user);
    size_t bytes = size * count;
    if (bytes > (size_t)(message_size - buffer->size))
        return 0;
    memcpy(buffer->data + buffer->size, data, bytes);
    buffer->size += (int)bytes;
    return bytes;
}

// GET (post null) or POST a JSON body; returns the answer's tree. Null only for an allowed
// 404; every other failure ends the process.
json_value *request_json_http(const char *url, const char *post, const char *label, int allow_404)
{
    auto *buffer = static_cast<message_buffer *>(calloc(1, sizeof(message_buffer)));
    if (!buffer)
        fail("%s: out of memory\n", label);
    CURL *curl = curl_easy_init();
    if (!curl)
        fail("%s: out of memory\n", label);
    check_curl(curl_easy_setopt(curl, CURLOPT_URL, url));
    check_curl(curl_easy_setopt(curl, CURLOPT_USERAGENT, "yarrin/1.0"));
    // An empty string lets libcurl offer every content encoding it supports and decode the answer
    // itself.
    check_curl(curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""));
    check_curl(curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L));
    // Keeps libcurl from using signals, for its timeouts among other things.
    check_curl(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    check_curl(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive_http));
    check_curl(curl_easy_setopt(curl, CURLOPT_WRITEDATA, buffer));
    check_curl(net_apply_environment(curl));
    curl_slist *headers = nullptr;
    if (post) {
        headers = curl_slist_append(nullptr, "Content-Type: application/json");
        if (!headers)
            fail("%s: out of memory\n", label);
        check_curl(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
        check_curl(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post));
    }
    // The status is read only after a successful transfer; a failure of either call ends the
    // process below.
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    if (rc == CURLE_OK)
        rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle and the header list are released before any exit path below, and the buffer
    // before check_curl ends the process.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        free(buffer);
        check_curl(rc);
    }
    if (status == 404 && allow_404) {
        free(buffer);
        return nullptr;
    }
    // Every status other than 200 ends the process, including a 404 when allow_404 is 0.
    if (status != 200) {
        fprintf(stderr, "%s: HTTP %ld from %s\n", label, status, url);
        exit(1);
    }
    json_value *json = json_parse_text(buffer->data, buffer->size);
    free(buffer);
    if (!json)
        fail("%s: invalid JSON from %s\n", label, url);
    return json;
}

json_value *request_json(const char *url, const char *post)
{
    return request_json_http(url, post, "kick", 0);
}

// Any failure, from creating the handle to the handshake, ends the process; connecting may take up
// to connect_timeout_ms.
websocket *connect_websocket(const char *url)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        terminate("curl_easy_init");
    check_curl(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)connect_timeout_ms));
    check_curl(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    check_curl(net_apply_environment(curl));
    websocket *ws = nullptr;
    check_curl(ws_connect(curl, url, connect_timeout_ms, &ws));
    return ws;
}

// >0 when the socket became ready, 0 on time-out, -1 on error or without a socket.
int wait_socket(websocket *ws, int kind, int timeout_ms)
{
    // The socket libcurl is using for this connection; without one there is nothing to wait on.
    curl_socket_t fd = CURL_SOCKET_BAD;
    check_curl(curl_easy_getinfo(ws_handle(ws), CURLINFO_ACTIVESOCKET, &fd));
    if (fd == CURL_SOCKET_BAD)
        return -1;
    pollfd p = {fd, (short)(kind == socket_read ? POLLIN : POLLOUT), 0};
    int r;
    // A signal interrupting poll restarts the wait with the full timeout.
    while ((r = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return r;
}

// Loops until all size bytes have gone: with size 100 and a first ws_send of 60, the next call
// starts at offset 60 with 40 bytes. CURLE_AGAIN waits for a writable socket; any other error ends
// the process.
int send_websocket_frame(websocket *ws, const void *data, int size, unsigned flags)
{
    int done = 0;
    for (;;) {
        size_t sent = 0;
        CURLcode rc = ws_send(ws, static_cast<const char *>(data) + done, (size_t)(size - done), &sent, flags);
        if (rc == CURLE_AGAIN) {
            if (wait_socket(ws, socket_write, send_wait_ms) <= 0) {
                fputs("chat: WebSocket write timed out or failed\n", stderr);
                return -1;
            }
            continue;
        }
        if (rc != CURLE_OK)
            fail("chat: %s\n", curl_easy_strerror(rc));
        done += (int)sent;
        if (done >= size)
            return 0;
    }
}

int send_websocket(websocket *ws, const char *text)
{
    return send_websocket_frame(ws, text, (int)strlen(text), ws_text);
}

// A ping's payload may arrive in several pieces; the pong carries all of it.
struct ping_payload {
    // 125 bytes is the largest payload a WebSocket control frame may carry.
    char data[125];
    int size;
};

// Collects a piece of a ping frame; answers once the frame is complete. -1 when the pong
// could not be sent.
int answer_ping(websocket *ws, ping_payload &ping, const char *piece, const ws_frame *meta)
{
    // Bytes beyond the room left are dropped. ws_recv reports the unread rest of the frame in
    // bytesleft, and the pong goes out only once it is 0; size then restarts at 0 for the next
    // ping.
    size_t room = sizeof ping.data - (size_t)ping.size;
    size_t n = meta->len < room ? meta->len : room;
    memcpy(ping.data + ping.size, piece, n);
    ping.size += (int)n;
    if (meta->bytesleft > 0)
        return 0;
    int rc = send_websocket_frame(ws, ping.data, ping.size, ws_pong);
    ping.size = 0;
    return rc;
}

// Chat text that is not a message line (a Twitch NOTICE) gets the filter of message text:
// controls become spaces, invalid UTF-8 and placeholder code points "?".
std::string filter_text(const char *text)
{
    std::string out(text);
    // The string's buffer is both source and destination, with its terminator counted in the
    // capacity; scrub_text's result becomes the new length.
    out.resize((size_t)scrub_text(out.data(), (int)out.size() + 1, out.data(), (int)out.size(), 1));
    return out;
}

// ---------------------------------------------------------------------------------------
// Twitch: anonymous read-only IRC over a secure WebSocket.

// One IRC line (NUL-terminated, without CR LF). May fill `reply`. -1 ends the chat.
int respond_to_line(char *line, const char *channel, char *reply)
{
    char *message = line;
    const char *emotes = nullptr;
    // A tag block runs from @ to the first space, tags split by ';'. In "@a=1;emotes=25:0-4
    // :nick!u@h PRIVMSG #c :hi", emotes points at "25:0-4" and the NUL replaces the space after
    // it; message then starts at the ':' after that space.
    if (line[0] == '@') {
        char *space = strchr(line, ' ');
        if (!space)
            return 0;
        char *emotes_end = nullptr;
        for (char *tag = line + 1; tag < space;) {
            char *end = static_cast<char *>(memchr(tag, ';', (size_t)(space - tag)));
            if (!end)
                end = space;
            if (strncmp(tag, "emotes=", 7) == 0) {  // stops at the delimiter, which it cannot hold
                emotes = tag + 7;
                emotes_end = end;
            }
            tag = end + 1;
        }
        if (emotes_end)
            *emotes_end = '\0';
        message = space + 1;
    }
    // A server PING is answered with PONG and the same parameters; a reply that would not fit ends
    // the chat.
    if (strncmp(message, "PING ", 5) == 0) {
        int n = snprintf(reply, twitch_reply_size, "PONG %s\r\n", message + 5);
        return n < 0 || n >= twitch_reply_size ? -1 : 0;
    }
    // Apart from PING, only lines with a :prefix are acted on; everything else is skipped.
    if (message[0] != ':')
        return 0;
    char *space = strchr(message, ' ');
    if (!space)
        return 0;
    char *prefix = message + 1;
    char *command = space + 1;
    // The join is sent in answer to the 001 welcome, after the login lines have been accepted.
    if (strncmp(command, "001 ", 4) == 0) {
        int n = snprintf(reply, twitch_reply_size, "JOIN #%s\r\n", channel);
        return n < 0 || n >= twitch_reply_size ? -1 : 0;
    }
    if (strncmp(command, "NOTICE ", 7) == 0)
        return fprintf(stderr, "%s\n", filter_text(command).c_str()) < 0 ? -1 : 0;
    // Only channel messages count, with the text after the first " :"; the author is the prefix
    // cut at its first '!', '@' or space, so "nick!u@h" gives "nick". print_message's result
    // decides whether the chat goes on.
    if (strncmp(command, "PRIVMSG ", 8) == 0) {
        char *target = command + 8;
        if (target[0] != '#')
            return 0;
        char *text = strstr(target, " :");
        if (!text)
            return 0;
        size_t author = strcspn(prefix, "!@ ");
        prefix[author] = '\0';
        return print_message(prefix, text + 2, 0, emotes);
    }
    return 0;
}

} // namespace

int twitch_next_line(char *buffer, int &used, const char *channel, char *reply)
{
    // Cleared first so that every return, including 0 and -1, leaves no stale reply for the caller
    // to send.
    reply[0] = '\0';
    char *lf = static_cast<char *>(memchr(buffer, '\n', (size_t)used));
    if (!lf)
        return 0;
    int length = (int)(lf - buffer) + 1;
    // A line must end in CR LF and hold no NUL, which would cut it short once it is handled as a
    // string; a bad line ends the chat without being removed.
    if (length < 2 || buffer[length - 2] != '\r' || memchr(buffer, '\0', (size_t)length)) {
        fputs("twitch: invalid IRC line\n", stderr);
        return -1;
    }
    buffer[length - 2] = '\0';
    int rc = respond_to_line(buffer, channel, reply);
    // The handled line is removed even when it was ignored: with "PING :a\r\nPI" and used 11,
    // length is 9 and the two bytes "PI" move to the front, leaving used 2.
    memmove(buffer, buffer + length, (size_t)(used - length));
    used -= length;
    return rc < 0 ? -1 : 1;
}

namespace {

// Handles every complete line in the buffer. -1 ends the chat.
int twitch_lines(websocket *ws, char *buffer, int &used, const char *channel)
{
    static char reply[twitch_reply_size];
    // Lines are handled one at a time, each reply sent before the next line is parsed, until no
    // complete line remains (0) or the chat must end (-1).
    for (;;) {
        int rc = twitch_next_line(buffer, used, channel, reply);
        if (rc <= 0)
            return rc;
        if (reply[0] && send_websocket(ws, reply) < 0)
            return -1;
    }
}

void twitch_messages(websocket *ws, const char *channel)
{
    static char buffer[line_size];
    int used = 0;
    ping_payload ping = {};
    for (;;) {
        size_t n = 0;
        const ws_frame *meta = nullptr;
        // Each read appends after the partial line already buffered, so an IRC line may arrive
        // over several frames.
        CURLcode rc = ws_recv(ws, buffer + used, (size_t)(line_size - used), &n, &meta);
        if (rc == CURLE_AGAIN) {
            if (wait_socket(ws, socket_read, idle_ms(twitch_idle_ms)) <= 0) {
                fputs("twitch: connection timed out\n", stderr);
                return;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            fprintf(stderr, "twitch: connection closed (%s)\n", curl_easy_strerror(rc));
            return;
        }
        if (!meta || (meta->flags & ws_close)) {
            fputs("twitch: connection closed (closed by server)\n", stderr);
            return;
        }
        // Ping pieces land after the buffered text but used is not advanced, so they never mix
        // with IRC lines.
        if (meta->flags & ws_ping) {
            if (answer_ping(ws, ping, buffer + used, meta) < 0)
                return;
            continue;
        }
        if (meta->flags & ws_pong)
            continue;
        if (!(meta->flags & ws_text)) {
            fputs("twitch: non-text IRC WebSocket frame\n", stderr);
            return;
        }
        used += (int)n;
        if (twitch_lines(ws, buffer, used, channel) < 0)
            return;
        // Once every complete line is gone, a full buffer means one line of line_size bytes
        // without LF, which can never complete.
        if (used == line_size) {
            fputs("twitch: oversized IRC line\n", stderr);
            return;
        }
    }
}

int read_twitch(const char *channel)
{
    websocket *ws = connect_websocket(twitch_chat_url);
    unsigned char b[4];
    random_bytes(b, sizeof b);
    // Three random bytes give 0 to 16777215, so the nick number runs from 10000 to 16787215.
    unsigned nick = 10000u + ((unsigned)b[0] * 65536u + (unsigned)b[1] * 256u + b[2]);
    char cap[64], pass[64], nick_line[64];
    if (!format_fits(cap, sizeof cap, "CAP REQ :%s\r\n", twitch_tags_capability) ||
        !format_fits(pass, sizeof pass, "PASS %s\r\n", twitch_anonymous_password) ||
        !format_fits(nick_line, sizeof nick_line, "NICK justinfan%u\r\n", nick))
        fail("twitch: login lines too long\n");
    // The login goes out as CAP, PASS and NICK, in that order; the server's 001 answer then
    // triggers the JOIN in respond_to_line. Whatever happens, the function disconnects and returns
    // 1.
    if (send_websocket(ws, cap) == 0 && send_websocket(ws, pass) == 0 && send_websocket(ws, nick_line) == 0)
        twitch_messages(ws, channel);
    ws_disconnect(ws);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Kick: channel lookup, a realtime connection request, then Pusher (protocol 7).

bool all_of(const char *text, const char *alphabet, size_t max)
{
    // True for 1 to max characters, all from alphabet; strspn counts the leading run of allowed
    // characters, which must be the whole text.
    size_t n = strlen(text);
    return n >= 1 && n <= max && strspn(text, alphabet) == n;
}

} // namespace

// Walks data.connections in order and uses the first pusher entry whose app_key and cluster are 1
// to 99 characters from their alphabets; these values go into the host and URL unchanged. If
// formatting that entry fails, false is returned without trying later entries.
bool kick_pusher_url(const json_value *answer, char *url, size_t size)
{
    static const char key_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char cluster_chars[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
    const json_value *connections = json_object_get(json_object_get(answer, "data"), "connections");
    for (int i = 0; i < json_array_length(connections); i++) {
        const json_value *entry = json_array_at(connections, i);
        const char *provider = json_string_get(json_object_get(entry, "provider"));
        const json_value *credentials = json_object_get(entry, "credentials");
        const char *key = json_string_get(json_object_get(credentials, "app_key"));
        const char *cluster = json_string_get(json_object_get(credentials, "cluster"));
        if (!provider || strcmp(provider, "pusher") != 0 || !key || !cluster || !all_of(key, key_chars, 99) ||
            !all_of(cluster, cluster_chars, 99))
            continue;
        char host[160];
        return format_fits(host, sizeof host, pusher_host_pattern, cluster) &&
               format_fits(url, size, "%s/app/%s?protocol=7", host, key);
    }
    return false;
}

int kick_read_message(const char *message, int size, const char *subscription, const char **reply)
{
    *reply = nullptr;
    // A message without a string event ends the chat.
    json_value *root = json_parse_text(message, size);
    const char *event = json_string_get(json_object_get(root, "event"));
    if (!event) {
        json_free(root);
        fputs("kick: invalid event\n", stderr);
        return -1;
    }
    const json_value *data = json_object_get(root, "data");
    json_value *inner = nullptr;
    // Pusher may carry data as a JSON-encoded string; it is parsed into inner, freed at the end,
    // and used in its place.
    if (json_is_string(data)) {
        const char *text = json_string_get(data);
        inner = json_parse_text(text, (int)strlen(text));
        data = inner;
    }
    int rc = 0;
    // An established connection is answered with the subscription, a server ping with a pong;
    // errors end the chat after printing their data, and so does a chat message without
    // sender.username and content. Other events are ignored. *reply points at static text or the
    // caller's subscription, never into a freed tree.
    if (strcmp(event, "pusher:connection_established") == 0) {
        *reply = subscription;
    } else if (strcmp(event, "pusher:ping") == 0) {
        *reply = "{\"event\":\"pusher:pong\",\"data\":{}}";
    } else if (strcmp(event, "pusher:error") == 0 || strcmp(event, "pusher:subscription_error") == 0) {
        char *detail = json_encode_compact(data);
        fprintf(stderr, "kick: %s: %s\n", event, detail ? detail : "unknown error");
        free(detail);
        rc = -1;
    } else if (strcmp(event, "App\\Events\\ChatMessageEvent") == 0) {
        const char *author = json_string_get(json_object_get(json_object_get(data, "sender"), "username"));
        const char *content = json_string_get(json_object_get(data, "content"));
        if (author && content) {
            rc = print_message(author, content, 1, nullptr);
        } else {
            fputs("kick: invalid chat message\n", stderr);
            rc = -1;
        }
    }
    json_free(inner);
    json_free(root);
    return rc;
}

namespace {

void receive_kick(websocket *ws, const char *subscription)
{
    auto *message = static_cast<message_buffer *>(calloc(1, sizeof(message_buffer)));
    if (!message)
        terminate("calloc");
    static char chunk[line_size];
    ping_payload ping = {};
    // Set when an idle period made the worker send its own ping; any frame clears it. With
    // kick_idle_ms at 30000, silence brings a ping at 30 s and ends the chat at 60 s.
    bool ping_pending = false;
    for (;;) {
        size_t n = 0;
        const ws_frame *meta = nullptr;
        CURLcode rc = ws_recv(ws, chunk, sizeof chunk, &n, &meta);
        if (rc == CURLE_AGAIN) {
            int w = wait_socket(ws, socket_read, idle_ms(kick_idle_ms));
            if (w < 0)
                break;
            if (w == 0) {
                if (ping_pending) {
                    fputs("kick: WebSocket read timed out\n", stderr);
                    break;
                }
                if (send_websocket(ws, "{\"event\":\"pusher:ping\",\"data\":{}}") < 0)
                    break;
                ping_pending = true;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            fprintf(stderr, "kick: %s\n", curl_easy_strerror(rc));
            break;
        }
        if (!meta || (meta->flags & ws_close)) {
            fputs("kick: WebSocket closed\n", stderr);
            break;
        }
        ping_pending = false;
        if (meta->flags & ws_ping) {
            if (answer_ping(ws, ping, chunk, meta) < 0)
                break;
            continue;
        }
        if (meta->flags & ws_pong)
            continue;
        // Fragments accumulate in message until the frame has no bytes left and is not marked
        // continued; a message that would pass message_size ends the chat.
        if (!(meta->flags & ws_text) || n > (size_t)(message_size - message->size)) {
            fputs("kick: non-text or oversized WebSocket message\n", stderr);
            break;
        }
        memcpy(message->data + message->size, chunk, n);
        message->size += (int)n;
        if (meta->bytesleft > 0 || (meta->flags & ws_cont))
            continue;
        const char *reply = nullptr;
        int result = kick_read_message(message->data, message->size, subscription, &reply);
        if (result == 0 && reply)
            result = send_websocket(ws, reply);
        // The message is reset before a failure is checked; a reply is sent only when handling
        // succeeded.
        message->size = 0;
        if (result < 0)
            break;
    }
    free(message);
}

int read_kick(const char *channel)
{
    char url[512];
    if (!format_fits(url, sizeof url, "%s/%s", kick_channels_url, channel))
        fail("kick: channel name too long\n");
    json_value *info = request_json(url, nullptr);
    long long channel_id = 0, room_id = 0;
    // The channel lookup must give a positive channel id and a positive chatroom id; the first
    // names the realtime connection request, the second the subscribed channel.
    if (!json_int_get(json_object_get(info, "id"), &channel_id) ||
        !json_int_get(json_object_get(json_object_get(info, "chatroom"), "id"), &room_id) || channel_id <= 0 ||
        room_id <= 0) {
        json_free(info);
        fputs("kick: channel has no chatroom\n", stderr);
        return 1;
    }
    json_free(info);
    char subscription[128];
    if (!format_fits(subscription, sizeof subscription,
                     "{\"event\":\"pusher:subscribe\",\"data\":{\"channel\":\"chatrooms.%lld.v2\"}}", room_id))
        fail("kick: chatroom id too long\n");

    static const char hex[] = "0123456789abcdef";
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    char client[33];
    // Sixteen random bytes become a 32-character lowercase hex client id, high nibble first: 0x3C
    // gives "3c".
    for (int i = 0; i < 16; i++) {
        client[2 * i] = hex[bytes[i] >> 4];
        client[2 * i + 1] = hex[bytes[i] & 15];
    }
    client[32] = '\0';
    char body[256];
    if (!format_fits(url, sizeof url, "%s/api/v1/realtime/channels/%lld/chat/connection", kick_web_api_url,
                     channel_id) ||
        !format_fits(body, sizeof body,
                     "{\"client\":{\"id\":\"%s\",\"type\":\"web\"},\"capabilities\":{\"accepted_providers\":[{"
                     "\"provider\":\"pusher\"}]}}",
                     client))
        fail("kick: connection request too long\n");
    json_value *connections = request_json(url, body);
    // The Pusher URL is written into the same url buffer that held the request address.
    bool found = kick_pusher_url(connections, url, sizeof url);
    json_free(connections);
    if (!found) {
        fputs("kick: no Pusher connection available\n", stderr);
        return 1;
    }
    websocket *ws = connect_websocket(url);
    receive_kick(ws, subscription);
    ws_disconnect(ws);
    return 1;
}

// ---------------------------------------------------------------------------------------
// YouTube: the web client's live chat, polled with continuation tokens.


enum {
    // yt_paid_size leaves 256 bytes beyond the text for the bracketed amount; yt_default_delay_ms
    // is the poll delay when an answer gives none.
    yt_author_size = 256,
    yt_text_size = 4096,
    yt_paid_size = 4352,
    yt_default_delay_ms = 3000,
};

json_value *youtube_post(const char *operation, const char *body, int allow_404)
{
    char url[512];
    if (!format_fits(url, sizeof url, "%s/%s?prettyPrint=false", youtube_api_url, operation))
        fail("youtube: request URL too long\n");
    return request_json_http(url, body, "youtube", allow_404);
}

// 1 with the video id, 0 for an allowed 404, -1 when the answer names no video.
int yt_resolve_live_url(const char *page_url, int allow_404, char *vid)
{
    char body[512];
    if (!format_fits(body, sizeof body, youtube_resolve_format, page_url))
        fail("youtube: channel name too long\n");
    json_value *answer = youtube_post("navigation/resolve_url", body, allow_404);
    if (!answer)
        return 0;
    int ok = yt_extract_video_id(answer, vid);
    json_free(answer);
    return ok ? 1 : -1;
}

// Tokens go into the next request body without escaping.
bool yt_valid_token(const char *token)
{
    // Only printable ASCII without '"' or '\' is accepted, so a token cannot close the JSON string
    // it is put into; length 1 to yt_token_size - 1.
    size_t n = strlen(token);
    if (n < 1 || n > yt_token_size - 1)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)token[i];
        if (c < 0x21 || c > 0x7E || c == '"' || c == '\\')
            return false;
    }
    return true;
}

int yt_next_continuation(const json_value *continuations, char *token, int *delay_ms)
{
    // Entries are tried in order and, within each, these three keys in this order; the first valid
    // token wins. The default delay stands when that entry has no timeoutMs, and also when no
    // token is found.
    static const char *const keys[] = {"invalidationContinuationData", "timedContinuationData",
                                       "reloadContinuationData"};
    *delay_ms = yt_default_delay_ms;
    for (int i = 0; i < json_array_length(continuations); i++) {
        const json_value *entry = json_array_at(continuations, i);
        for (const char *key : keys) {
            const json_value *data = json_object_get(entry, key);
            const char *candidate = json_string_get(json_object_get(data, "continuation"));
            if (!candidate || !yt_valid_token(candidate))
                continue;
            long long timeout = 0;
            if (json_int_get(json_object_get(data, "timeoutMs"), &timeout))
                *delay_ms = (int)(timeout < 1500 ? 1500 : timeout > 10000 ? 10000 : timeout);
            snprintf(token, yt_token_size, "%s", candidate);
            return 1;
        }
    }
    return 0;
}

int yt_initial_continuation(const char *vid, char *token)
{
    char body[384];
    if (!format_fits(body, sizeof body, "{\"videoId\":\"%s\"," YOUTUBE_WEB_CONTEXT "}", vid))
        fail("youtube: video id too long\n");
    // The initial token sits at
    // contents.twoColumnWatchNextResults.conversationBar.liveChatRenderer.continuations; its delay
    // is not used. A failed request ends the process, so 0 only means no valid token.
    json_value *answer = youtube_post("next", body, 0);
    const json_value *continuations = json_object_get(
        json_object_get(json_object_get(json_object_get(json_object_get(answer, "contents"), "twoColumnWatchNextResults"),
                                        "conversationBar"),
                        "liveChatRenderer"),
        "continuations");
    int delay = 0;
    int ok = yt_next_continuation(continuations, token, &delay);
    json_free(answer);
    return ok;
}

// Appends as much of text as fits before the last byte and keeps out NUL-terminated; null or empty
// text and a full buffer change nothing. With capacity 8 and used 5, "abcd" adds "ab" and used
// becomes 7.
void yt_append(char *out, int *used, int capacity, const char *text)
{
    if (!text || !text[0] || *used >= capacity - 1)
        return;
    size_t n = strlen(text);
    size_t room = (size_t)(capacity - 1 - *used);
    if (n > room)
        n = room;
    memcpy(out + *used, text, n);
    *used += (int)n;
    out[*used] = '\0';
}

const char *nonempty(const char *text)
{
    return text && text[0] ? text : nullptr;
}

void yt_format_runs(const json_value *runs, char *out, int capacity)
{
    out[0] = '\0';
    int used = 0;
    for (int i = 0; i < json_array_length(runs) && used < capacity - 1; i++) {
        const json_value *run = json_array_at(runs, i);
        const char *text = json_string_get(json_object_get(run, "text"));
        if (text) {
            yt_append(out, &used, capacity, text);
            continue;
        }
        const json_value *emoji = json_object_get(run, "emoji");
        if (!json_is_object(emoji))
            continue;
        int custom = 0;
        json_bool_get(json_object_get(emoji, "isCustomEmoji"), &custom);
        // Emoji choice: the emojiId of a standard emoji, else its first shortcut, else its
        // accessibility label; custom emojis skip the id. A run with none of these adds nothing.
        const char *choice = custom ? nullptr : nonempty(json_string_get(json_object_get(emoji, "emojiId")));
        if (!choice)
            choice = nonempty(json_string_get(json_array_at(json_object_get(emoji, "shortcuts"), 0)));
        if (!choice)
            choice = nonempty(json_string_get(json_object_get(
                json_object_get(json_object_get(json_object_get(emoji, "image"), "accessibility"), "accessibilityData"),
                "label")));
        yt_append(out, &used, capacity, choice);
    }
}

void yt_author(const json_value *renderer, char *out)
{
    const json_value *name = json_object_get(renderer, "authorName");
    // A simple name wins; otherwise the name's runs, and "youtube" when both are empty.
    const char *simple = nonempty(json_string_get(json_object_get(name, "simpleText")));
    if (simple) {
        snprintf(out, yt_author_size, "%s", simple);
        return;
    }
    yt_format_runs(json_object_get(name, "runs"), out, yt_author_size);
    if (!out[0])
        snprintf(out, yt_author_size, "youtube");
}

// One chat item. -1 ends the chat.
int yt_emit_action(const json_value *item)
{
    // Static buffers, reused for every item by the worker's single thread.
    static char author[yt_author_size], text[yt_text_size], paid[yt_paid_size];
    const json_value *renderer;
    const char *line = text;
    if ((renderer = json_object_get(item, "liveChatTextMessageRenderer"))) {
        yt_format_runs(json_object_get(json_object_get(renderer, "message"), "runs"), text, yt_text_size);
    } else if ((renderer = json_object_get(item, "liveChatPaidMessageRenderer"))) {
        yt_format_runs(json_object_get(json_object_get(renderer, "message"), "runs"), text, yt_text_size);
        const char *amount =
            nonempty(json_string_get(json_object_get(json_object_get(renderer, "purchaseAmountText"), "simpleText")));
        // A paid message reads "[amount] text", for example "[$5.00] hi"; without text only the
        // bracketed amount, without an amount only the text.
        if (amount && text[0])
            snprintf(paid, sizeof paid, "[%s] %s", amount, text);
        else if (amount)
            snprintf(paid, sizeof paid, "[%s]", amount);
        else
            snprintf(paid, sizeof paid, "%s", text);
        line = paid;
    } else if ((renderer = json_object_get(item, "liveChatMembershipItemRenderer"))) {
        // A membership item uses its header subtext, or its message when the header is empty.
        yt_format_runs(json_object_get(json_object_get(renderer, "headerSubtext"), "runs"), text, yt_text_size);
        if (!text[0])
            yt_format_runs(json_object_get(json_object_get(renderer, "message"), "runs"), text, yt_text_size);
    } else {
        return 0;
    }
    // Items of other kinds, and items whose line ends up empty, print nothing and let the chat go
    // on.
    if (!line[0])
        return 0;
    yt_author(renderer, author);
    return print_message(author, line, 0, nullptr);
}

} // namespace

int youtube_chat_answer(const json_value *answer, char *token, int *delay_ms)
{
    const json_value *chat = json_object_get(json_object_get(answer, "continuationContents"), "liveChatContinuation");
    // An answer without liveChatContinuation ends the chat, as does a print failure; otherwise the
    // next token decides, and an answer with none ends it too.
    if (!chat)
        return 0;
    const json_value *actions = json_object_get(chat, "actions");
    for (int i = 0; i < json_array_length(actions); i++) {
        const json_value *item = json_object_get(json_object_get(json_array_at(actions, i), "addChatItemAction"), "item");
        if (item && yt_emit_action(item) < 0)
            return 0;
    }
    return yt_next_continuation(json_object_get(chat, "continuations"), token, delay_ms);
}

namespace {

bool yt_start_chat(const char *channel, char *token)
{
    char page[256];
    yt_live_page_url(channel, page);
    char vid[12];
    int n = (int)strlen(channel);
    // A name that cannot be a video id is resolved as a live page, with a 404 ending the process.
    if (!yt_is_video_id(channel, n)) {
        return yt_resolve_live_url(page, 0, vid) == 1 && yt_initial_continuation(vid, token);
    }
    // An id that looks explicit is tried as a video first; the live page is resolved, allowing
    // 404, only when that answer holds no valid token, since a failed request ends the process.
    if (yt_id_looks_explicit(channel)) {
        if (yt_initial_continuation(channel, token))
            return true;
        return yt_resolve_live_url(page, 1, vid) == 1 && yt_initial_continuation(vid, token);
    }
    // Otherwise the page is resolved first: a 404 makes the name itself the video id, and an
    // answer naming no video gives up.
    int resolved = yt_resolve_live_url(page, 1, vid);
    if (resolved < 0)
        return false;
    if (resolved == 0)
        snprintf(vid, sizeof vid, "%s", channel);
    return yt_initial_continuation(vid, token);
}

int read_youtube(const char *channel)
{
    static char token[yt_token_size];
    if (!yt_start_chat(channel, token)) {
        fputs("youtube: live chat is unavailable\n", stderr);
        return 1;
    }
    // Each answer overwrites token with the next continuation and sets the pause before the
    // following request; the loop ends, returning 1, when an answer gives no token.
    for (;;) {
        static char body[1408];
        if (!format_fits(body, sizeof body, "{\"continuation\":\"%s\"," YOUTUBE_WEB_CONTEXT "}", token))
            fail("youtube: continuation too long\n");
        json_value *answer = youtube_post("live_chat/get_live_chat", body, 0);
        int delay = 0;
        int more = youtube_chat_answer(answer, token, &delay);
        json_free(answer);
        if (!more)
            return 1;
        sleep_chat_ms(delay);
    }
}

// ---------------------------------------------------------------------------------------
// Entry.

struct chat_reader {
    const char *name;
    int (*read)(const char *channel);
};

const chat_reader chat_readers[] = {
    {"twitch", read_twitch},
    {"kick", read_kick},
    {"youtube", read_youtube},
};

// An unknown name falls back to Twitch.
int (*find_chat_reader(const char *name))(const char *)
{
    for (const chat_reader &reader : chat_readers)
        if (strcmp(reader.name, name) == 0)
            return reader.read;
    return read_twitch;
}

int usage(const char *program)
{
    fprintf(stderr, "usage: %s [--text|--sixel] [twitch|kick|youtube] channel\n", program);
    return 1;
}

} // namespace

int chat_worker_main(int argc, char **argv)
{
    // A quiet channel may give the worker nothing to write for a long time: it must not wait
    // for a write error to learn that the viewer is gone.
    terminal_follow_parent();
    const char *program = argc > 0 && argv[0] ? argv[0] : "vellicor";
    if (argc < 2)
        return usage(program);
    // mode is -1 for --text, 1 for --sixel and 0 otherwise, and goes to emotes_init; first is the
    // index of the first argument after it.
    int first = 1, mode = 0;
    if (strcmp(argv[1], "--text") == 0) {
        mode = -1;
        first = 2;
    } else if (strcmp(argv[1], "--sixel") == 0) {
        mode = 1;
        first = 2;
    }
    int left = argc - first;
    const platform_spec *platform = nullptr;
    const char *raw = nullptr;
    // One argument is a channel whose platform is detected from it, with the default platform when
    // detection fails; two are a platform name and a channel, and an unknown name is a usage
    // error. "kick foo" gives Kick and foo.
    if (left == 1) {
        raw = argv[first];
        platform = platform_auto_detect(raw);
        if (!platform)
            platform = platform_default();
    } else if (left == 2) {
        platform = platform_find(argv[first]);
        raw = argv[first + 1];
        if (!platform)
            return usage(program);
    } else {
        return usage(program);
    }
    char channel[101];
    if (!platform->parse_bare(raw, channel)) {
        fputs("invalid channel name\n", stderr);
        return 1;
    }

    // A reader that went away must end the worker through the write-error path.
    signal(SIGPIPE, SIG_IGN);
    // Unbuffered, each message line reaches the viewer as soon as it is written.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setlocale(LC_CTYPE, "C.UTF-8");
    const char *idle = getenv("VELLICOR_CHAT_IDLE_MS");
    long idle_ms = 0;
    // A value from 1 to INT_MAX sets the override; an absent or unparsable one leaves it 0,
    // keeping the standard limits.
    idle_override_ms = parse_int_setting(idle, 1, INT_MAX, &idle_ms) ? (int)idle_ms : 0;
    // libcurl's global state is set up before any handle is created and torn down after the reader
    // returns.
    check_curl(curl_global_init(CURL_GLOBAL_ALL));

    emotes_init(mode);
    // Every reader returns 1 when its chat ends, so that becomes the worker's exit status.
    int result = find_chat_reader(platform->name)(channel);
    emotes_cleanup();
    curl_global_cleanup();
    return result;
}
