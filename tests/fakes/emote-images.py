"""Fake emote image hosts of Twitch and Kick over HTTPS.

Usage: emote-images.py CA_DIR FIXTURES_DIR

Serves /emoticons/v2/ID/static/dark/2.0 for the Twitch host and /emotes/ID/fullsize for the
Kick host (anything else, another Host header included, is a 404). ID names a fixture
"emote-ID.*" in FIXTURES_DIR, or one of the special answers below. Prints "PORT <n>" and
quits when its standard input closes.
"""
import glob
import http.server
import os
import re
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402

LIMIT = 0x100000
ROUTES = [
    ("static-cdn.jtvnw.net", re.compile(r"^/emoticons/v2/([A-Za-z0-9_-]+)/static/dark/2\.0$")),
    ("files.kick.com", re.compile(r"^/emotes/([0-9]+)/fullsize$")),
]


def fixture(directory, name):
    found = glob.glob(os.path.join(directory, "emote-%s.*" % glob.escape(name)))
    if len(found) != 1:
        return None
    with open(found[0], "rb") as f:
        return f.read()


def main():
    ca_dir, fixtures = sys.argv[1], sys.argv[2]
    _, cert, key = testca.ensure(ca_dir)
    png = fixture(fixtures, "56x112")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            host = (self.headers.get("Host") or "").split(":")[0]
            emote = None
            for route_host, pattern in ROUTES:
                match = pattern.match(self.path)
                if match and host == route_host:
                    emote = match.group(1)
            if emote is None:
                return self.answer(404)
            # Special answers, named by the ids of the Twitch alphabet (and Kick's digits).
            if emote in ("huge", "1"):
                return self.answer(200, png + bytes(LIMIT + 1 - len(png)))
            if emote in ("full", "2"):
                return self.answer(200, png + bytes(LIMIT - len(png)))
            if emote in ("slow", "3"):
                time.sleep(60)
                return self.answer(200, png)
            if emote == "redirect":
                return self.answer(302, headers=[("Location", "/emoticons/v2/56x112/static/dark/2.0")])
            if emote == "garbage":
                return self.answer(200, b"not an image at all")
            if emote == "4":
                return self.answer(200, png)
            body = fixture(fixtures, emote)
            if body is None:
                return self.answer(404)
            self.answer(200, body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
