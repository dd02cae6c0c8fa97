// The WebSocket layer against a local server that cuts frames and writes on purpose, once
// over plain TCP and once over TLS.
#include "test-support.h"
#include "websocket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

using namespace test_support;

namespace {

// Result of one next_frame call. rc is the last ws_recv code, or CURLE_OPERATION_TIMEDOUT after
// the poll guard. flags come from the last piece read. data is every piece joined in order.
struct received {
    CURLcode rc = CURLE_OK;
    unsigned flags = 0;
    std::string data;
    bool closed = false;   // the peer ended the connection between frames
};

// The bool parameter selects the transport: false is ws over plain TCP, true is wss. The fake
// servers live for the whole suite, one per transport. They start on first use and stop once in
// TearDownTestSuite. Sockets and CONNECT_TO lists belong to one test and are released in its
// TearDown.
class WebSocket : public testing::TestWithParam<bool> {
protected:
    // Indexed by tls(), so slot 0 is the plain server and slot 1 the TLS one. Being static lets a
    // started server be reused by every later test.
    static server_process servers[2];

    static void TearDownTestSuite()
    {
        for (auto &s : servers)
            stop_server(s);
    }

    bool tls() const { return GetParam(); }

    server_process &server()
    {
        server_process &s = servers[tls()];
        // A pid of zero or less means this transport's server has not been started yet in this
        // suite.
        if (s.pid <= 0) {
            std::vector<std::string> args;
            if (tls())
                args = {"--tls", build_dir() + "/chat-ca"};
            s = start_server("chat_ws.py", args);
        }
        return s;
    }

    // Connects to the given path on the fake server. With TLS, the URL keeps the remote host name
    // so the Host header and certificate check use it, while CURLOPT_CONNECT_TO sends the
    // connection to the local port and CAINFO trusts the test CA. If ws_connect fails, the easy
    // handle is cleaned up here. The route is kept until TearDown, because libcurl uses a
    // CONNECT_TO list without copying it.
    CURLcode open(const std::string &path, websocket **ws)
    {
        int port = server().port;
        EXPECT_GT(port, 0);
        CURL *curl = curl_easy_init();
        std::string url;
        // CONNECT_TO syntax is HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT. The empty host and port
        // here match any request.
        std::string connect_to = "::127.0.0.1:" + std::to_string(port);
        curl_slist *route = nullptr;
        if (tls()) {
            url = "wss://irc-ws.chat.twitch.tv" + path;
            route = curl_slist_append(nullptr, connect_to.c_str());
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, route);
            std::string ca = build_dir() + "/chat-ca/ca.pem";
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        } else {
            url = "ws://127.0.0.1:" + std::to_string(port) + path;
        }
        // Generous limits of the test's own choosing: the fake may answer slowly on a busy machine.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
        CURLcode rc = ws_connect(curl, url.c_str(), 60000, ws);
        if (rc != CURLE_OK)
            curl_easy_cleanup(curl);
        routes.push_back(route);
        return rc;
    }

    // Records a failed connect as a non-fatal expectation naming the path and returns ws as it was
    // left, which is still null after a failure. Every result is recorded for TearDown, whatever
    // ws_connect returned.
    websocket *open(const std::string &path)
    {
        websocket *ws = nullptr;
        EXPECT_EQ(open(path, &ws), CURLE_OK) << path;
        sockets.push_back(ws);
        return ws;
    }

    // Disconnects every socket first, then frees the route lists the connections used.
    void TearDown() override
    {
        for (websocket *ws : sockets)
            ws_disconnect(ws);
        for (curl_slist *r : routes)
            curl_slist_free_all(r);
    }

    std::vector<websocket *> sockets;
    std::vector<curl_slist *> routes;
};

server_process WebSocket::servers[2];

// Waits until the socket is readable; false after the hang guard.
bool wait_readable(websocket *ws)
{
    // Takes the socket that libcurl is using for this connection. The 120-second poll only guards
    // against a hang: a timeout or a poll error returns false.
    curl_socket_t fd;
    curl_easy_getinfo(ws_handle(ws), CURLINFO_ACTIVESOCKET, &fd);
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 120000) > 0;
}

// Reads one whole frame the way the chat clients do: pieces until CURLE_AGAIN, and only
// then a wait on the socket. A piece of `chunk` bytes at most; offsets and bytes left must
// add up.
received next_frame(websocket *ws, size_t chunk = 4096)
{
    // Accumulates pieces until bytesleft reaches 0. CURLE_AGAIN leads to a wait, and any other
    // error returns with rc as is. CURLE_OK with a null meta means the peer ended between frames.
    // Each piece's offset must equal the bytes already read, and its len must equal n. For
    // example, a 2500-byte frame read with chunk 1000 arrives as pieces of 1000, 1000 and 500 at
    // offsets 0, 1000 and 2000.
    received r;
    std::vector<char> buffer(chunk);
    long long expected_offset = 0;
    for (;;) {
        size_t n = 0;
        const ws_frame *meta = nullptr;
        r.rc = ws_recv(ws, buffer.data(), buffer.size(), &n, &meta);
        if (r.rc == CURLE_AGAIN) {
            if (!wait_readable(ws)) {
                r.rc = CURLE_OPERATION_TIMEDOUT;
                return r;
            }
            continue;
        }
        if (r.rc != CURLE_OK)
            return r;
        if (!meta) {
            r.closed = true;
            return r;
        }
        EXPECT_EQ(meta->offset, expected_offset);
        EXPECT_EQ(meta->len, n);
        expected_offset += (long long)n;
        r.flags = meta->flags;
        r.data.append(buffer.data(), n);
        if (meta->bytesleft == 0)
            return r;
    }
}

// Byte i is i % 251, so the pattern repeats only every 251 bytes. A piece put at the wrong offset
// then shows up in the comparison.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)(i % 251);
    return s;
}

TEST_P(WebSocket, KeepsFramesThatArriveWithTheUpgradeAnswer)
{
    // The first frame must survive even when it is read together with the upgrade answer.
    received r = next_frame(open("/after"));
    EXPECT_EQ(r.rc, CURLE_OK);
    EXPECT_EQ(r.flags, (unsigned)ws_text);
    EXPECT_EQ(r.data, "right after the answer");
}

TEST_P(WebSocket, SendsThePathQueryAndHostOfTheUrl)
{
    received r = next_frame(open("/target?x=1&y=2"));
    // Plain URLs carry the port, so the expected Host does too. The TLS URL has none, so only the
    // name is expected.
    std::string host = tls() ? "irc-ws.chat.twitch.tv" : "127.0.0.1:" + std::to_string(server().port);
    EXPECT_EQ(r.data, "/target?x=1&y=2 " + host);
}

TEST_P(WebSocket, ReassemblesFramesWrittenOneByteAtATime)
{
    websocket *ws = open("/split");
    received a = next_frame(ws);
    EXPECT_EQ(a.flags, (unsigned)ws_text);
    EXPECT_EQ(a.data, "split into single bytes");
    received b = next_frame(ws);
    EXPECT_EQ(b.flags, (unsigned)ws_binary);
    std::string bytes;
    for (int i = 0; i < 200; i++)
        bytes += (char)i;
    EXPECT_EQ(b.data, bytes);
}

TEST_P(WebSocket, ReadsFramesWithA64BitLengthInPieces)
{
    websocket *ws = open("/big64");
    // 70000 bytes is more than 65535. Reading it in 1000-byte pieces gives 70 pieces whose offsets
    // next_frame checks. The short frame after it shows the reader is still at a frame boundary.
    received big = next_frame(ws, 1000);
    EXPECT_EQ(big.rc, CURLE_OK);
    EXPECT_EQ(big.flags, (unsigned)ws_binary);
    EXPECT_EQ(big.data, pattern(70000));
    EXPECT_EQ(next_frame(ws).data, "short");
}

TEST_P(WebSocket, ReportsThePeerEndingTheConnection)
{
    // Inside a frame it is an error; between frames it is an orderly end.
    received r = next_frame(open("/midclose"));
    EXPECT_EQ(r.rc, CURLE_RECV_ERROR);

    // Here the server sends one whole frame and then closes, so the second read must report closed
    // and not an error.
    websocket *ws = open("/eof");
    EXPECT_EQ(next_frame(ws).data, "last");
    received end = next_frame(ws);
    EXPECT_EQ(end.rc, CURLE_OK);
    EXPECT_TRUE(end.closed);
}

TEST_P(WebSocket, DrainsBufferedDataBeforeTheSocketIsWaitedOn)
{
    // The server writes all frames at once and then stays silent: frames this layer holds
    // must come out before the socket is waited on, whatever size the reader asks for.
    websocket *ws = open("/burst?n=3000");
    for (int i = 0; i < 3000; i++) {
        // A 5-byte buffer splits even "message 0" into two pieces. Buffered data must still come
        // out piece by piece without waiting on the socket.
        received r = next_frame(ws, 5);
        ASSERT_EQ(r.rc, CURLE_OK) << "frame " << i;
        ASSERT_EQ(r.data, "message " + std::to_string(i));
    }
}

TEST_P(WebSocket, FindsDataTheTlsLibraryHoldsAfterTheSocketIsEmpty)
{
    // The last TLS record is only partly read when the socket runs dry; its rest must still
    // come out before the socket is waited on, or the wait never ends.
    for (int shift = 0; shift < 3; shift++) {
        websocket *ws = open("/hidden?shift=" + std::to_string(shift));
        received a = next_frame(ws);
        received b = next_frame(ws);
        ASSERT_EQ(b.rc, CURLE_OK) << shift;
        // For every shift the two frames together hold 32760 bytes; shift only moves one byte from
        // a to b for each step.
        EXPECT_EQ(a.data, std::string(16379 - shift, 'a'));
        EXPECT_EQ(b.data, std::string(32768 - 8 - (16379 - shift), 'b'));
    }
}

TEST_P(WebSocket, TagsFragmentsWithTheirMessageType)
{
    websocket *ws = open("/fragments");
    struct {
        unsigned flags;
        const char *data;
    } expected[] = {
        {ws_text | ws_cont, "one "},
        {ws_ping, "in between"},
        {ws_text | ws_cont, "two "},
        {ws_text, "three"},
    };
    // Both non-final fragments carry ws_text together with ws_cont, and only the final one has
    // ws_text alone. The ping between them keeps its own flags.
    for (const auto &e : expected) {
        received r = next_frame(ws);
        EXPECT_EQ(r.flags, e.flags) << e.data;
        EXPECT_EQ(r.data, e.data);
    }
}

TEST_P(WebSocket, AnswersAPingWithAPong)
{
    websocket *ws = open("/ping");
    received ping = next_frame(ws);
    EXPECT_EQ(ping.flags, (unsigned)ws_ping);
    size_t sent = 0;
    // Echoes the ping's payload back as a pong. The server's next text frame confirms it arrived.
    EXPECT_EQ(ws_send(ws, ping.data.data(), ping.data.size(), &sent, ws_pong), CURLE_OK);
    EXPECT_EQ(sent, ping.data.size());
    EXPECT_EQ(next_frame(ws).data, "got 10 are you there");
}

// The sizes sit on both sides of each payload-length encoding step, plus an empty frame and one of
// 300000 bytes. ws_send is retried after the socket is writable for as long as it returns
// CURLE_AGAIN. sent is reset once per case and must equal the full size at the end.
TEST_P(WebSocket, SendsMaskedFramesOfEverySize)
{
    websocket *ws = open("/echo");
    struct {
        unsigned flags;
        std::string data;
    } cases[] = {
        {ws_text, ""},
        {ws_text, "hello"},
        {ws_binary, pattern(125)},
        {ws_binary, pattern(126)},
        {ws_binary, pattern(65535)},
        {ws_binary, pattern(65536)},
        {ws_binary, pattern(300000)},
    };
    for (const auto &c : cases) {
        size_t sent = 0;
        CURLcode rc;
        while ((rc = ws_send(ws, c.data.data(), c.data.size(), &sent, c.flags)) == CURLE_AGAIN) {
            curl_socket_t fd;
            curl_easy_getinfo(ws_handle(ws), CURLINFO_ACTIVESOCKET, &fd);
            pollfd p = {fd, POLLOUT, 0};
            ASSERT_GT(poll(&p, 1, 120000), 0);  // hang guard
        }
        ASSERT_EQ(rc, CURLE_OK);
        EXPECT_EQ(sent, c.data.size());
        received r = next_frame(ws);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.data, c.data) << c.data.size();
    }
    // A fragmented message: its later frames go out as continuations.
    size_t sent = 0;
    // The first send carries ws_cont, so the echo comes back as a fragment. The second omits it
    // and closes the message.
    EXPECT_EQ(ws_send(ws, "ab", 2, &sent, ws_text | ws_cont), CURLE_OK);
    EXPECT_EQ(ws_send(ws, "cd", 2, &sent, ws_text), CURLE_OK);
    EXPECT_EQ(next_frame(ws).flags, (unsigned)(ws_text | ws_cont));
    received last = next_frame(ws);
    EXPECT_EQ(last.flags, (unsigned)ws_text);
    EXPECT_EQ(last.data, "cd");

    // The echo server answers a ping with a pong carrying the same payload. A 126-byte ping is
    // refused by ws_send itself with CURLE_BAD_FUNCTION_ARGUMENT.
    EXPECT_EQ(ws_send(ws, "x", 1, &sent, ws_ping), CURLE_OK);
    received pong = next_frame(ws);
    EXPECT_EQ(pong.flags, (unsigned)ws_pong);
    EXPECT_EQ(pong.data, "x");
    std::string too_long(126, 'p');
    EXPECT_EQ(ws_send(ws, too_long.data(), too_long.size(), &sent, ws_ping), CURLE_BAD_FUNCTION_ARGUMENT);
}

TEST_P(WebSocket, HandsCloseFramesToTheCaller)
{
    // Close frames are returned like data, with flags ws_close and their payload unchanged.
    received r = next_frame(open("/close"));
    EXPECT_EQ(r.flags, (unsigned)ws_close);
    EXPECT_EQ(r.data, "\x03\xe8"
                      "bye");
}

TEST_P(WebSocket, RefusesBadHandshakesAndFrames)
{
    websocket *ws = nullptr;
    // Both failing connects must leave ws null.
    EXPECT_EQ(open("/badaccept", &ws), CURLE_WEIRD_SERVER_REPLY);
    EXPECT_EQ(open("/notws", &ws), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(ws, nullptr);
    // A server must not mask its frames.
    EXPECT_EQ(next_frame(open("/masked")).rc, CURLE_RECV_ERROR);
}

TEST_P(WebSocket, RefusesFramesThatBreakTheProtocol)
{
    std::string ping126 = "897e007e" + std::string(2 * 126, 'a');
    struct {
        const char *name;
        std::string hex;
    } cases[] = {
        {"reserved bit", "c100"},
        {"unknown opcode", "8300"},
        {"continuation without a start", "800161"},
        {"new message inside a fragmented one", "0101618100"},
        {"fragmented ping", "0900"},
        {"ping over 125 bytes", ping126},
        {"length with the top bit set", "817f8000000000000000"},
    };
    for (const auto &c : cases) {
        // The fake writes the given hex bytes as its frames. Up to three frames are read, stopping
        // at the first error or close, and the case passes only if that stop is CURLE_RECV_ERROR.
        websocket *ws = open("/raw?" + c.hex);
        received r;
        for (int frames = 0; frames < 3 && (r = next_frame(ws)).rc == CURLE_OK && !r.closed; frames++) {
        }
        EXPECT_EQ(r.rc, CURLE_RECV_ERROR) << c.name;
    }
}

// Instance names Plain and Tls replace the raw parameter values in test names.
INSTANTIATE_TEST_SUITE_P(Transport, WebSocket, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Tls" : "Plain"; });

} // namespace
