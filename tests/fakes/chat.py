"""Fake chat services of Twitch, Kick and YouTube, and the emote image hosts, on one TLS
port. Every host name reaches it through VELLICOR_CONNECT_TO, so requests are told apart
by their paths alone.

Usage: chat.py CA_DIR SCENARIO LOG

SCENARIO is a JSON file:
  "http":   {PATH: [ANSWER, ...]}  answers to requests of PATH (query ignored), used in
            order; the last one repeats. ANSWER: {"status": 200, "json": VALUE} or
            {"status": 200, "body": TEXT} or {"status": 200, "size": N} (N bytes of JSON
            padding) or {"delay": SECONDS, ...}.
  "ws":     {PATH: [STEP, ...]}    a WebSocket at PATH, driven by the steps:
            {"expect": TEXT}       read client messages until one contains TEXT
            {"send": TEXT}         one text frame
            {"frames": [[OPCODE, TEXT, FIN], ...], "drip": BOOL}  raw frames in one write,
                                   or one byte per write with "drip"
            {"ping": TEXT, "drip": BOOL}, {"close": TEXT}
            {"repeat": N, "send": TEXT}  N text frames, TEXT formatted with the index
            {"blast": N, "line": TEXT, "per_frame": K}  N copies of the IRC line TEXT, K lines
                                   to a text frame, written as fast as the socket takes them
            {"pace": RATE, "line": TEXT, "seconds": S}  TEXT formatted with the index, RATE
                                   text frames a second for S seconds (default 60)
            {"wait_close": true}   keep reading until the client goes
            {"soak": FILE}         log in, then chat without end under the faults that FILE
                                   names (see faults.py)
            The connection closes after the last step.
  "images": {ID: KIND}             emote image answers: "png", "gif", "webp", "webp_anim",
                                   "404", "slow", "big"; ID "*" stands for every id not
                                   listed, else those answer 404.

Every request and every client frame is appended to LOG as one JSON line.
"""
import asyncio
import json
import os
import struct
import subprocess
import sys
import zlib

from chat_wire import (CLOSE, PING, PONG, TEXT, frame, http_answer, read_frame, read_request,
                       serve, upgrade_answer)

scenario = {}
log_path = None
http_used = {}


def log(entry):
    with open(log_path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def png(width, height):
    raw = b"".join(b"\x00" + b"".join(bytes([(x * 9) % 256, (y * 9) % 256, 128, 255]) for x in range(width))
                   for y in range(height))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ffmpeg_image(kind):
    """GIF and WebP files made once with ffmpeg next to the CA."""
    os.makedirs(ca_dir, exist_ok=True)
    path = os.path.join(ca_dir, "emote-%s-48x30" % kind)
    if not os.path.exists(path):
        args = {"gif": ["-f", "lavfi", "-i", "testsrc=size=48x30:rate=5", "-frames:v", "3", "-f", "gif"],
                "webp": ["-f", "lavfi", "-i", "testsrc=size=48x30", "-frames:v", "1", "-c:v", "libwebp", "-f", "webp"],
                "webp_anim": ["-f", "lavfi", "-i", "testsrc=size=48x30:rate=5", "-frames:v", "3", "-c:v",
                              "libwebp_anim", "-loop", "0", "-f", "webp"]}[kind]
        tmp = path + ".%d" % os.getpid()
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args, tmp], check=True, stdin=subprocess.DEVNULL)
        os.rename(tmp, path)
    with open(path, "rb") as f:
        return f.read()


async def image(writer, emote):
    images = scenario.get("images", {})
    kind = images.get(emote, images.get("*", "404"))
    if kind == "404":
        writer.write(http_answer(404, "not found", "text/plain"))
        return
    if kind == "slow":
        await asyncio.sleep(5)
        writer.write(http_answer(200, png(8, 8), "image/png"))
        return
    if kind == "big":
        body = png(8, 8) + b"\x00" * (1048576 + 16 - len(png(8, 8)))
    elif kind == "png":
        body = png(28, 56)
    else:
        body = ffmpeg_image(kind)
    writer.write(http_answer(200, body, "image/" + kind.split("_")[0]))


async def http(writer, method, path, body):
    answers = scenario.get("http", {}).get(path)
    if not answers:
        writer.write(http_answer(404, "{}"))
        return
    index = http_used.get(path, 0)
    http_used[path] = index + 1
    answer = answers[min(index, len(answers) - 1)]
    if answer.get("delay"):
        await asyncio.sleep(answer["delay"])
    if "json" in answer:
        content = json.dumps(answer["json"])
    elif "size" in answer:
        content = '"' + "x" * (answer["size"] - 2) + '"'
    else:
        content = answer.get("body", "")
    writer.write(http_answer(answer.get("status", 200), content))


async def websocket(reader, writer, steps):
    async def expect(text):
        while True:
            _, op, data = await read_frame(reader)
            log({"ws": op, "data": data.decode("utf-8", "replace")})
            if text in data.decode("utf-8", "replace"):
                return

    for step in steps:
        if "expect" in step:
            await expect(step["expect"])
        elif "repeat" in step:
            for i in range(step["repeat"]):
                writer.write(frame(TEXT, step["send"] % i))
                if i % 64 == 0:
                    await writer.drain()
        elif "send" in step:
            writer.write(frame(TEXT, step["send"]))
        elif "pace" in step:
            rate, total = step["pace"], int(step["pace"] * step.get("seconds", 60))
            loop = asyncio.get_running_loop()
            start, sent = loop.time(), 0
            while sent < total:
                due = min(total, int((loop.time() - start) * rate) + 1)
                for i in range(sent, due):
                    writer.write(frame(TEXT, step["line"] % i))
                sent = due
                await writer.drain()
                await asyncio.sleep(0.005)
        elif "blast" in step:
            per_frame = step.get("per_frame", 1)
            one = frame(TEXT, step["line"] * per_frame)
            chunk = one * max(1, 65536 // len(one))
            frames = step["blast"] // per_frame
            per_chunk = len(chunk) // len(one)
            for _ in range(frames // per_chunk):
                writer.write(chunk)
                await writer.drain()
            writer.write(one * (frames % per_chunk))
        elif "frames" in step or "ping" in step or "close" in step:
            if "frames" in step:
                data = b"".join(frame(op, text.encode(), fin) for op, text, fin in step["frames"])
            elif "ping" in step:
                data = frame(PING, step["ping"])
            else:
                data = frame(CLOSE, step["close"])
            if step.get("drip"):
                for i in range(len(data)):
                    writer.write(data[i:i + 1])
                    await writer.drain()
                    await asyncio.sleep(0.001)
            else:
                writer.write(data)
        elif "soak" in step:
            import faults
            await faults.chat_soak(reader, writer, step["soak"], frame, read_frame, log)
            return
        elif "wait_close" in step:
            try:
                while True:
                    _, op, data = await read_frame(reader)
                    log({"ws": op, "data": data.decode("utf-8", "replace")})
            except (asyncio.IncompleteReadError, ConnectionError):
                return
        await writer.drain()


async def handle(reader, writer):
    try:
        while True:
            request = await read_request(reader)
            if request is None:
                return
            method, target, headers, body = request
            path = target.split("?")[0]
            log({"method": method, "path": target, "body": body.decode("utf-8", "replace"),
                 "content_type": headers.get("content-type", ""), "user_agent": headers.get("user-agent", "")})
            if headers.get("upgrade", "").lower() == "websocket":
                steps = scenario.get("ws", {}).get(path)
                if steps is None:
                    writer.write(http_answer(404, "{}"))
                    await writer.drain()
                    return
                writer.write(upgrade_answer(headers))
                await writer.drain()
                await websocket(reader, writer, steps)
                return
            if path.startswith("/emoticons/v2/") or path.startswith("/emotes/"):
                await image(writer, path.split("/")[3 if path.startswith("/emoticons") else 2])
            else:
                await http(writer, method, path, body)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


def main():
    global scenario, log_path, ca_dir
    ca_dir, scenario_path, log_path = sys.argv[1:4]
    with open(scenario_path) as f:
        scenario = json.load(f)
    # Made before the port is announced, so that no download waits for ffmpeg.
    for kind in set(scenario.get("images", {}).values()) & {"gif", "webp", "webp_anim"}:
        ffmpeg_image(kind)
    asyncio.run(serve(handle, ca_dir))


if __name__ == "__main__":
    main()
