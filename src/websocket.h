// A client WebSocket (RFC 6455) over a libcurl easy handle in connect-only mode.
//
// libcurl opens the TCP and TLS connection; this layer sends the upgrade request, checks the
// answer, and then frames and unframes messages with the semantics of libcurl's own WebSocket
// calls: ws_recv hands out one piece of a frame at a time with its flags and the bytes left,
// and answers CURLE_AGAIN only when neither this layer nor the TLS library holds any byte, so
// a caller reads until CURLE_AGAIN before it waits on the socket. Pings are not answered
// automatically and close frames are handed to the caller.
#pragma once

#include <curl/curl.h>

#include <cstddef>

// Frame flags, with the values libcurl uses.
enum : unsigned {
    ws_text = 0x01,
    ws_binary = 0x02,
    ws_cont = 0x04,    // this frame is not the last fragment of its message
    ws_close = 0x08,
    ws_ping = 0x10,
    ws_pong = 0x40,
};

// What ws_recv tells about the piece it returned.
struct ws_frame {
    unsigned flags;      // the message type (text or binary, also on continuation frames) or
                         // the control type, plus ws_cont while more fragments follow
    long long offset;    // where this piece starts within the frame's payload
    long long bytesleft; // payload bytes of this frame still to come after this piece
    size_t len;          // bytes in this piece
};

struct websocket;

// Connects to a "ws://" or "wss://" URL (an "http(s)://" URL is taken as is) through `curl`,
// which the caller has set up (certificates, connect time-out, connect-to). The TCP and TLS
// connection must be made within the handle's own connect time-out, the upgrade exchange
// within timeout_ms. On success *out owns the handle; on failure the caller still does.
CURLcode ws_connect(CURL *curl, const char *url, int timeout_ms, websocket **out);

// Closes the connection and frees the handle and the state. Null is accepted.
void ws_disconnect(websocket *ws);

CURL *ws_handle(const websocket *ws);

// Reads the next piece of a frame into buf. CURLE_AGAIN: nothing is buffered and the socket
// has nothing to read. CURLE_OK with *meta null: the peer closed the connection between
// frames. A peer that closes inside a frame or breaks the protocol gives CURLE_RECV_ERROR.
CURLcode ws_recv(websocket *ws, void *buf, size_t len, size_t *nread, const ws_frame **meta);

// Sends one whole frame (masked) of type `flags` (ws_text, ws_binary, ws_ping, ws_pong,
// ws_close; ws_cont marks a fragment that more will follow). *sent is len once the whole
// frame is on the wire. CURLE_AGAIN: the socket would block and *sent is 0; the frame is kept,
// and the caller calls again with the same bytes when the socket is writable.
CURLcode ws_send(websocket *ws, const void *data, size_t len, size_t *sent, unsigned flags);
