"""A WebSocket server whose request path picks what it does on the wire, for the tests of
the program's WebSocket layer.

Usage: chat_ws.py [--tls CA_DIR]
"""
import asyncio
import sys

from chat_wire import (BINARY, CLOSE, PING, PONG, TEXT, frame, http_answer, read_frame,
                       read_request, serve, upgrade_answer)


async def drip(writer, data):
    """Writes data one byte per write, draining after each."""
    for i in range(len(data)):
        writer.write(data[i:i + 1])
        await writer.drain()
        await asyncio.sleep(0)


async def handle(reader, writer):
    try:
        request = await read_request(reader)
        if request is None:
            return
        _, target, headers, _ = request
        path = target.split("?")[0]
        if path == "/notws":
            writer.write(http_answer(200, "{}"))
            await writer.drain()
            return
        if path == "/badaccept":
            writer.write(upgrade_answer(headers, accept="AAAAAAAAAAAAAAAAAAAAAAAAAAA="))
            await writer.drain()
            return
        answer = upgrade_answer(headers)
        if path == "/after":
            # The first frame travels in the same write as the upgrade answer.
            writer.write(answer + frame(TEXT, "right after the answer"))
            await writer.drain()
        else:
            writer.write(answer)
            await writer.drain()
        if path == "/echo":
            # Echoes data frames, answers pings, and answers a close with a close.
            while True:
                fin, op, data = await read_frame(reader)
                if op == PING:
                    writer.write(frame(PONG, data))
                elif op == CLOSE:
                    writer.write(frame(CLOSE, data))
                    await writer.drain()
                    return
                elif op != PONG:
                    writer.write(frame(op, data, fin))
                await writer.drain()
        elif path == "/target":
            writer.write(frame(TEXT, "%s %s" % (target, headers.get("host", ""))))
        elif path == "/split":
            await drip(writer, frame(TEXT, "split into single bytes") + frame(BINARY, bytes(range(200))))
        elif path == "/big64":
            payload = bytes(i % 251 for i in range(70000))
            writer.write(frame(BINARY, payload, length_form=127))
            writer.write(frame(TEXT, "short", length_form=127))
        elif path == "/midclose":
            writer.write(frame(TEXT, "x" * 100)[:12])
            await writer.drain()
            writer.close()
            return
        elif path == "/burst":
            count = int(target.split("=")[1])
            writer.write(b"".join(frame(TEXT, "message %d" % i) for i in range(count)))
        elif path == "/hidden":
            # 32768 bytes in one write, which TLS sends as two full records: the first record
            # ends 1 + shift bytes into the second frame's header, so a client that buffers
            # 16 KiB reads the second record only in part, and the socket then stays silent.
            shift = int(target.split("=")[1])
            first = 16379 - shift
            writer.write(frame(BINARY, b"a" * first, length_form=126) +
                         frame(BINARY, b"b" * (32768 - 8 - first), length_form=126))
        elif path == "/fragments":
            writer.write(frame(TEXT, "one ", fin=False) + frame(PING, "in between") +
                         frame(0, "two ", fin=False) + frame(0, "three"))
        elif path == "/ping":
            writer.write(frame(PING, "are you there"))
            await writer.drain()
            _, op, data = await read_frame(reader)
            writer.write(frame(TEXT, "got %d %s" % (op, data.decode())))
        elif path == "/close":
            writer.write(frame(CLOSE, b"\x03\xe8bye"))
        elif path == "/eof":
            writer.write(frame(TEXT, "last"))
            await writer.drain()
            writer.close()
            return
        elif path == "/masked":
            writer.write(b"\x81\x85abcd" + b"hello")
        await writer.drain()
        # Stay connected and silent until the client goes.
        while await reader.read(65536):
            pass
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


def main():
    ca_dir = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--tls" else None
    asyncio.run(serve(handle, ca_dir))


if __name__ == "__main__":
    main()
