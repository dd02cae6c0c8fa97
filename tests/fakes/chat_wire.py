"""Byte-level pieces shared by the fake chat servers: a tiny HTTP/1.1 reader and the
server side of RFC 6455 framing, written by hand so that a test can cut frames and writes
wherever it likes."""
import asyncio
import base64
import fcntl
import hashlib
import os
import ssl
import struct
import sys

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

TEXT, BINARY, CLOSE, PING, PONG = 0x1, 0x2, 0x8, 0x9, 0xA


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def frame(opcode, payload=b"", fin=True, length_form=None):
    """A server frame (unmasked). length_form forces 126 or 127 for the length field."""
    if isinstance(payload, str):
        payload = payload.encode()
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | opcode])
    form = length_form or (n if n < 126 else 126 if n < 65536 else 127)
    if form < 126:
        head += bytes([n])
    elif form == 126:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


async def read_request(reader):
    """Reads one HTTP request: (method, target, headers with lower-case names, body)."""
    line = await reader.readline()
    if not line:
        return None
    method, target, _ = line.decode("latin-1").split(" ", 2)
    headers = {}
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    body = b""
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    return method, target, headers, body


def http_answer(status, body=b"", content_type="application/json", extra=""):
    if isinstance(body, str):
        body = body.encode()
    reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
    return ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n"
            % (status, reason, content_type, len(body), extra)).encode() + body


def upgrade_answer(headers, accept=None):
    key = headers.get("sec-websocket-key", "")
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n\r\n" % (accept or accept_key(key))).encode()


async def read_frame(reader):
    """Reads one client frame: (fin, opcode, payload). Client frames must be masked."""
    b0, b1 = await reader.readexactly(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", await reader.readexactly(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", await reader.readexactly(8))[0]
    if not b1 & 0x80:
        raise ValueError("unmasked client frame")
    mask = await reader.readexactly(4)
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i & 3]
    return bool(b0 & 0x80), b0 & 0x0F, bytes(data)


async def read_message(reader, on_control=None):
    """Reads one whole client message: (opcode, payload); control frames go to on_control."""
    parts, kind = [], None
    while True:
        fin, op, data = await read_frame(reader)
        if op >= 0x8:
            if on_control:
                await on_control(op, data)
            if op == CLOSE:
                return op, data
            continue
        if kind is None:
            kind = op
        parts.append(data)
        if fin:
            return kind, b"".join(parts)


# Chat hosts deeper than the shared list's wildcards reach.
CHAT_HOSTS = ["irc-ws.chat.twitch.tv", "static-cdn.jtvnw.net", "web.kick.com"]


def tls_context(directory):
    """A server context with a test CA's certificate made (once) in directory. Tests run in
    parallel, so the first server to get there makes it under a lock."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import testca
    testca.HOSTS = testca.HOSTS + [h for h in CHAT_HOSTS if h not in testca.HOSTS]
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _, cert, key = testca.ensure(directory)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


async def serve(handler, ca_dir=None):
    """Listens on 127.0.0.1 (TLS when ca_dir is given), prints the port, and ends when
    standard input closes."""
    server = await asyncio.start_server(handler, "127.0.0.1", 0, ssl=tls_context(ca_dir) if ca_dir else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()
