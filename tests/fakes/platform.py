"""Fake Twitch, Kick and YouTube for tests: playback APIs and a live HLS origin over TLS.

Run:  /usr/bin/python3 tests/fakes/platform.py [options]
It listens on 127.0.0.1 only, prints "PORT <n>" as its first line on standard output (and
nothing more there), and quits when its standard input closes. The program under test keeps
its real service URLs and reaches this server through
    VELLICOR_CONNECT_TO=::127.0.0.1:<port>   CURL_CA_BUNDLE=<dir>/ca.pem
The Host header tells the services apart.

Options
  --dir DIR        folder for the test CA (ca.pem, server.pem, server.key) and the cached
                   MPEG-TS segments (made once with ffmpeg); default $TMPDIR/vellicor-fakes
  --log FILE       append one JSON object per request to FILE (also served at GET /_log)
  --slow-ms N      delay of the "slow" behaviours (default 2000)
  --window N       segments in a live media playlist (default 6)
  --origin H:P     host:port that playlist URLs name for the live origin
                   (default 127.0.0.1:<port>, which libmpv can reach without the redirect)
  --faults FILE    faults switched on and off while the server runs (see faults.py): the
                   words listed there for a channel count as part of its name meanwhile

Services (each request is checked; a mismatch answers 400 "fake platform: ..." and is logged
with an "error" member):
  POST https://gql.twitch.tv/gql               Twitch playback access token (GraphQL)
  GET  https://usher.ttvnw.net/api/v2/channel/hls/<channel>.m3u8?...sig=..&token=..
                                               Twitch master playlist (sig and token must be
                                               the ones issued for that channel)
  GET  https://kick.com/api/v2/channels/<channel>/livestream
  POST https://www.youtube.com/youtubei/v1/navigation/resolve_url?prettyPrint=false
  POST https://www.youtube.com/youtubei/v1/player?prettyPrint=false
  GET  /live/<key>/master.m3u8                 live origin master, Kick style (relative URIs;
                                               Kick's playback_url names it)
  GET  /live/<key>/manifest.m3u8               live origin master, YouTube style (absolute
                                               URIs; the player's hlsManifestUrl names it)
  GET  /live/<key>/<variant>/index.m3u8        media playlist, sliding with the clock
  GET  /live/<key>/<variant>/<seq>.ts          segment (Range requests answered with 206)
  Directory and channel search answers: see platform_directory.py
  GET  /_log  /_info  /_reset                  request log (JSON lines), origin facts
                                               (segment files, durations; clock_start: the
                                               CLOCK_MONOTONIC second the live clock counts
                                               from), clear log+state
The API user agent must be "Mozilla/5.0 (X11; Linux x86_64) vellicor/1.0" (engine) or
"... dovrel/1.0" (resolve worker). Referer: none from the resolve worker; from the engine none
on the Twitch and Kick APIs and an https ".../" one on YouTube's. Client-ID (30 lower-case
letters and digits) only on the Twitch GraphQL POST; Content-Type "application/json" on
every POST and only there. Request bodies must equal the platform's template byte for byte.

Variants of every live channel: 1080p60 (6000000), 720p (3000000), 480p (1500000) and
audio_only (160000). Segments last 2 s; sequence numbers start at 1000 and advance with the
clock; segment N is file N mod 30 of its variant. Twitch masters name their variants with
absolute URLs on the origin, Kick masters with relative ones, YouTube with absolute ones.

Channels. Any valid name is a live channel. The name is split at '_' into words; the words
below select behaviours and every other word is ignored, so "live_3" or "seg-404_t7" give
fresh names with the same behaviour (state such as fetch counts is kept per name). For
YouTube the words come from the handle without '@' (or a channel id, lower-cased); a video
id given directly is matched by the substrings listed under "YouTube player".

  API stage (Twitch GraphQL, Kick livestream, YouTube URL resolution):
    offline          Twitch: null access token; Kick: {"data":null}; YouTube: no video id
    api-NNN          answer HTTP NNN
    slow / stall     answer after --slow-ms / never answer
    empty            200 with an empty body
    nul              200 with a NUL byte inside the JSON
    notjson / array  200 with an HTML page / a JSON array
    truncjson        200 with JSON that breaks off inside a string
    pad-N            the JSON answer padded with spaces to exactly N bytes
    kickonly         Twitch: offline; Kick: live
    kickonly-NNN     Twitch: HTTP NNN; Kick: live
    rejected         Twitch: {"errors":[...]}
    errornull        Twitch: {"error":null,...}
    notoken          Twitch: access token without value
    emptysig         Twitch: empty signature
    token-N          Twitch: token value of exactly N bytes (65536 is the largest accepted)
    nourl / badurl   Kick: {"data":{}} / playback_url "ftp://..."
    rawurl           Kick: playback_url whose fragment holds the raw byte 0x9B (not UTF-8)
  YouTube player (words of a handle, or substrings of a video id given directly):
    gone             status ERROR "This video is unavailable" (the not-found answer)
    offl             status LIVE_STREAM_OFFLINE with a reason
    ctrlreason       status UNPLAYABLE with a reason holding ESC, CR, LF and BEL bytes
    c1reason         status UNPLAYABLE with a reason holding the C1 controls U+009B and U+0085
    rawreason        status UNPLAYABLE with a reason holding the raw bytes 0x9B, 0x85 and a lone 0xC3
    noreason         status LOGIN_REQUIRED without a reason
    vod              status OK, no manifest, isLive false
    nohls            status OK, no manifest, isLive true
    hlsbad           manifest URL "ftp://..."
    A handle's live page resolves to a video id "h" + 10 hex digits (never one of the words
    above); a handle word "nohandle" (or a video id containing it) makes the live page
    answer 404, so an 11-character value like "nohandle-v1" is then tried as a video id.
  Master playlist (usher or origin):
    master-NNN, master-slow, master-stall, master-nul, master-empty
    mpad-N           master padded with comment lines to exactly N bytes
    badplaylist      an HTML page; extm3u-only: exactly "#EXTM3U"; extm3u-blank: "#EXTM3U \n..."
    crlf             CR LF line ends (master and media playlists)
    audio            a separate audio rendition (#EXT-X-MEDIA TYPE=AUDIO with a URI)
    mediamaster      the master is a media playlist (no variant lines)
    bwtie            variants of 800000, 2500000 (first) and 2500000 (second) bandwidth
    swapvariants     the master lists no 1080p60 variant, and its media playlist answers 404
    redirect-N       N redirects (302) before the master; redirect-http: a redirect to http
  Media playlists:
    media-NNN, media-slow, media-stall, media-nul, media-bad (no segment)
    refresh-NNN      the first fetch of each variant works, every later one answers NNN
    medpad-N         media playlist padded to exactly N bytes
    map, key, keynone, byterange   EXT-X-MAP / EXT-X-KEY AES-128 / EXT-X-KEY NONE / byte ranges
    endlist          a fixed window followed by #EXT-X-ENDLIST
    ends-N           live for N seconds after the first media fetch, then the end-of-list tag
    frozen           the playlist never advances
    target-N         #EXT-X-TARGETDURATION:N
    short            the newest segment is announced as 0.5 s long
    jump             every fetch jumps 10 sequence numbers ahead
    restart          after the first fetch the numbering restarts 5000 lower
    disco            every fourth segment follows an #EXT-X-DISCONTINUITY and comes from
                     another place in the loop
    longline-N       one comment line of N bytes after the header
    nulline          a comment line with NUL bytes after the first segment
  Segments:
    seg-NNN          every segment answers NNN; segone-NNN: segments whose number is a
                     multiple of 3 answer NNN
    seg-stall        half of the segment, then nothing
    seg-cut          segments whose number is a multiple of 3 send half and drop the
                     connection on their first request without a Range header
    seg-slow         the segment trickles out over --slow-ms
"""
import os
import sys

# This file is named like the standard "platform" module; keep its folder off the import path
# so that library imports of "platform" find the real one.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

import asyncio  # noqa: E402
import importlib.util  # noqa: E402
import ssl  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402

from aiohttp import web  # noqa: E402


def _load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


testca = _load("testca")
media = _load("platform_media")
api = _load("platform_api")
api.media = media
api.directory = _load("platform_directory")
api.directory.api = api


def parse_options(argv):
    opts = {"dir": os.path.join(tempfile.gettempdir(), "vellicor-fakes"), "log": None, "slow_ms": 2000,
            "window": 6, "origin": None, "faults": None}
    i = 0
    while i < len(argv):
        name = argv[i]
        if name not in ("--dir", "--log", "--slow-ms", "--window", "--origin", "--faults") or i + 1 >= len(argv):
            sys.exit("platform.py: unknown or incomplete option %s" % name)
        value = argv[i + 1]
        key = name[2:].replace("-", "_")
        opts[key] = int(value) if key in ("slow_ms", "window") else value
        i += 2
    return opts


def main():
    opts = parse_options(sys.argv[1:])
    if opts["faults"]:
        api.faults = _load("faults")
        api.faults.setup(opts["faults"])
    ca, cert, key = testca.ensure(opts["dir"])
    folder, segments = media.ensure(opts["dir"])

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    state = api.State(opts, segments, folder, ca)
    app = web.Application(client_max_size=8 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", state.handle)
    # A Twitch delivery URL carries the whole access token (up to 64 KiB, percent-encoded).
    runner = web.AppRunner(app, access_log=None, handle_signals=False, max_line_size=1 << 20)
    loop.run_until_complete(runner.setup())
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context, backlog=128)
    loop.run_until_complete(site.start())
    port = site._server.sockets[0].getsockname()[1]
    state.set_port(port)
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            state.close_log()
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
