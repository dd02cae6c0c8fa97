"""Faults that a long run switches on and off in the fake servers while the viewer plays.

A driver (tests/soak.py) writes the faults in force to a small JSON file, replaced whole by
rename; every fake that was given the file reads it again when it changes:

    {"faults": [{"kind": "words", "target": "soak_a", "words": ["seg-503"]},
                {"kind": "vanish"}, {"kind": "slow-tls", "seconds": 8},
                {"kind": "chat", "what": "drop"}]}

  words      (platform.py --faults FILE) the channel `target` gets the behaviour words listed,
             as if its name held them (see platform.py), e.g. "seg-404", "jump", "disco"
  vanish     (the relay below) the server is gone: every open connection is cut and new
             ones are refused, until the fault is lifted
  slow-tls   (the relay) open connections are cut once; each new one waits `seconds` before
             the server's side of the TLS handshake reaches the client
  chat       (chat.py, scenario step {"soak": FILE}) what the Twitch chat service does to
             each connection while the fault is in force: "drop" (cut the connection),
             "badframe" (a frame with reserved bits and opcode), "bigframe" (a frame header
             that announces 1 GiB), "hugeframe" (a 3 MiB text frame), "longline" (a 256 KiB
             chat line), "badtext" (invalid UTF-8, NUL and control bytes in chat lines)

Run as a program, this module is the relay: one TLS-passing TCP port in front of the fake
platform and the fake chat services, which the viewer's VELLICOR_CONNECT_TO names. It reads the
server name a client asks for in its TLS hello and sends the chat hosts to the chat fake and
everything else to the platform fake.

    /usr/bin/python3 tests/fakes/faults.py FAULTS_FILE PLATFORM_PORT CHAT_PORT [PORT]

It listens on PORT (default: a free one), prints "PORT <n>" and quits when its standard
input closes.
"""
import asyncio
import json
import os
import struct
import sys
import time

CHAT_HOSTS = ("irc-ws.chat.twitch.tv", "static-cdn.jtvnw.net")


class Control:
    """The faults file as last read; read again when its modification time changes."""

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.checked = 0.0
        self.faults = []

    def current(self):
        now = time.monotonic()
        if now - self.checked < 0.1:
            return self.faults
        self.checked = now
        try:
            stamp = os.stat(self.path).st_mtime_ns
            if stamp != self.stamp:
                with open(self.path) as f:
                    self.faults = json.load(f).get("faults", [])
                self.stamp = stamp
        except (OSError, ValueError):
            self.faults = []
        return self.faults

    def find(self, kind):
        return [f for f in self.current() if f.get("kind") == kind]

    def words(self, name):
        extra = []
        for fault in self.find("words"):
            if fault.get("target") == name:
                extra += fault.get("words", [])
        return extra


control = None  # set by setup()


def setup(path):
    global control
    control = Control(path)


def words(name):
    """Behaviour words that the faults in force add to a channel name."""
    return control.words(name) if control else []


# ---- chat -----------------------------------------------------------------------------------

async def chat_soak(reader, writer, path, frame, read_frame, log):
    """A Twitch chat that never ends: after the login it sends a message every 300 ms and
    applies the chat faults in force. frame and read_frame are chat_wire's."""
    faults = Control(path)
    channel = None
    while channel is None:
        _, _, data = await read_frame(reader)
        text = data.decode("utf-8", "replace")
        log({"ws": 1, "data": text})
        if text.startswith("NICK "):
            writer.write(frame(1, ":tmi.twitch.tv 001 %s :Welcome, GLHF!\r\n" % text[5:].strip()))
        if text.startswith("JOIN #"):
            channel = text[6:].strip()

    async def drain_client():
        try:
            while True:
                _, op, data = await read_frame(reader)
                if op == 8:
                    return
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            return

    client = asyncio.ensure_future(drain_client())
    done = set()
    n = 0
    try:
        while not client.done():
            for fault in faults.find("chat"):
                what = fault.get("what")
                if what in done:
                    continue
                done.add(what)
                log({"fault": what, "channel": channel})
                if what == "drop":
                    writer.transport.abort()
                    return
                if what == "badframe":
                    writer.write(bytes([0x80 | 0x40 | 0x3, 5]) + b"hello")
                elif what == "bigframe":
                    writer.write(bytes([0x81, 127]) + struct.pack(">Q", 1 << 30) + b"x" * 4096)
                elif what == "hugeframe":
                    writer.write(frame(1, ":big!big@big PRIVMSG #%s :%s\r\n" % (channel, "y" * (3 << 20))))
                elif what == "longline":
                    writer.write(frame(1, ":long!long@long PRIVMSG #%s :%s\r\n" % (channel, "z " * (128 << 10))))
                elif what == "badtext":
                    writer.write(frame(1, b":bad!bad@bad PRIVMSG #" + channel.encode() +
                                       b" :\xff\xfe broken \xc3 \x00 nul \x1b[31m esc \x07\r\n"))
            n += 1
            writer.write(frame(1, "@emotes=25:0-4 :viewer%d!v@v PRIVMSG #%s :Kappa message %d\r\n" % (n % 7, channel, n)))
            await writer.drain()
            await asyncio.sleep(0.3)
    finally:
        client.cancel()


# ---- the relay ------------------------------------------------------------------------------

def server_name(hello):
    """The host name in a TLS ClientHello record, or None."""
    try:
        if len(hello) < 5 or hello[0] != 22:
            return None
        p = 5 + 4 + 2 + 32  # record header, handshake header, version, random
        p += 1 + hello[p]  # session id
        p += 2 + struct.unpack(">H", hello[p:p + 2])[0]  # cipher suites
        p += 1 + hello[p]  # compression methods
        end = p + 2 + struct.unpack(">H", hello[p:p + 2])[0]
        p += 2
        while p + 4 <= end:
            kind, size = struct.unpack(">HH", hello[p:p + 4])
            if kind == 0:  # server_name: list length, name type, name length, name
                length = struct.unpack(">H", hello[p + 7:p + 9])[0]
                return hello[p + 9:p + 9 + length].decode("ascii", "replace")
            p += 4 + size
    except (IndexError, struct.error):
        pass
    return None


class Relay:
    def __init__(self, path, platform_port, chat_port, port):
        self.control = Control(path)
        self.platform_port = platform_port
        self.chat_port = chat_port
        self.server = None
        self.port = port
        self.writers = set()
        self.slow_seen = False

    async def listen(self):
        self.server = await asyncio.start_server(self.handle, "127.0.0.1", self.port, reuse_address=True)
        self.port = self.server.sockets[0].getsockname()[1]

    def cut_all(self):
        for writer in list(self.writers):
            writer.transport.abort()
        self.writers.clear()

    async def watch(self):
        """Takes the port down while "vanish" is in force and brings it back afterwards."""
        while True:
            vanish = bool(self.control.find("vanish"))
            slow = bool(self.control.find("slow-tls"))
            if vanish and self.server:
                self.server.close()
                self.server = None
                self.cut_all()
            elif not vanish and not self.server:
                try:
                    await self.listen()
                except OSError:
                    pass  # the port is busy for a moment; try again
            if slow and not self.slow_seen:
                self.cut_all()
            self.slow_seen = slow
            await asyncio.sleep(0.1)

    async def handle(self, reader, writer):
        self.writers.add(writer)
        upstream = None
        try:
            head = await reader.read(5)
            if len(head) == 5:
                head += await reader.readexactly(struct.unpack(">H", head[3:5])[0])
            name = server_name(head)
            port = self.chat_port if name in CHAT_HOSTS else self.platform_port
            up_reader, upstream = await asyncio.open_connection("127.0.0.1", port)
            self.writers.add(upstream)
            upstream.write(head)
            delay = max([f.get("seconds", 0) for f in self.control.find("slow-tls")] or [0])

            async def pipe(src, dst, wait):
                try:
                    if wait:
                        await asyncio.sleep(wait)
                    while True:
                        data = await src.read(65536)
                        if not data:
                            break
                        dst.write(data)
                        await dst.drain()
                finally:
                    dst.close()

            await asyncio.gather(pipe(reader, upstream, 0), pipe(up_reader, writer, delay), return_exceptions=True)
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            for w in (writer, upstream):
                if w:
                    self.writers.discard(w)
                    w.close()


async def relay_main(path, platform_port, chat_port, port):
    relay = Relay(path, platform_port, chat_port, port)
    await relay.listen()
    print("PORT %d" % relay.port, flush=True)
    watcher = asyncio.ensure_future(relay.watch())
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    watcher.cancel()


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: faults.py FAULTS_FILE PLATFORM_PORT CHAT_PORT [PORT]")
    asyncio.run(relay_main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 0))
