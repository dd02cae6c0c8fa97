"""Request checking, the platforms' playback APIs and the live HLS origin of platform.py.

The behaviours and request rules are documented at the top of platform.py.
"""
import asyncio
import hashlib
import json
import re
import time
import urllib.parse

from aiohttp import web

media = None  # the platform_media module, set by platform.py
directory = None  # the platform_directory module (directory and search answers), set by platform.py
faults = None  # the faults module when platform.py is given --faults, else None

USER_AGENTS = {
    "Mozilla/5.0 (X11; Linux x86_64) vellicor/1.0": "vellicor",
    "Mozilla/5.0 (X11; Linux x86_64) dovrel/1.0": "dovrel",
}

TWITCH_BODY = ('{"operationName":"PlaybackAccessToken","query":"query PlaybackAccessToken($login: String!) '
               '{ streamPlaybackAccessToken(channelName: $login, params: {platform: \\"web\\", '
               'playerBackend: \\"mediaplayer\\", playerType: \\"embed\\"}) { value signature } }",'
               '"variables":{"login":"%s"}}')
USHER_QUERY = ("allow_source=true&allow_audio_only=true&playlist_include_framerate=true&supported_codecs=h264"
               "&platform=web&fast_bread=true&sig=%s&token=%s")
YT_RESOLVE_BODY = ('{"url":"%s","context":{"client":{"clientName":"WEB","clientVersion":"2.20261130.09.00",'
                   '"hl":"en","gl":"US"}}}')
YT_PLAYER_BODY = ('{"videoId":"%s","context":{"client":{"clientName":"ANDROID","clientVersion":"20.10.38",'
                  '"androidSdkVersion":34,"hl":"en","gl":"US"}}}')

SIMPLE_CHANNEL = re.compile(r"[a-z0-9_][a-z0-9_-]{0,99}")
CLIENT_ID = re.compile(r"[a-z0-9]{30}")
VIDEO_ID = re.compile(r"[A-Za-z0-9_-]{11}")
LIVE_PAGE = re.compile(r"https://[a-z0-9.-]*youtube\.com/(?:@([A-Za-z0-9_.-]{1,100})|channel/(UC[A-Za-z0-9_-]{22}))/live")
FIRST_SEQ = 1000
SWAPPED_OUT = "1080p60"  # the variant that "swapvariants" takes away
PLAYER_WORDS = ("gone", "offl", "ctrlreason", "c1reason", "rawreason", "noreason", "vod", "nohls", "hlsbad")


def words(name):
    # A fault in force adds its words to the name's own for as long as it lasts.
    return name.lower().split("_") + (faults.words(name) if faults else [])


def word_value(ws, prefix):
    """The number after "prefix-" in the first matching word, or None."""
    for w in ws:
        if w.startswith(prefix + "-") and w[len(prefix) + 1:].isdigit():
            return int(w[len(prefix) + 1:])
    return None


def percent_encode(text):
    return urllib.parse.quote(text, safe="-._~")


def raw_query(request):
    """The query string exactly as sent, before any percent-decoding."""
    return request.raw_path.partition("?")[2]


class Reject(Exception):
    """A request that does not have the shape the platform expects."""


class Call:
    """One request being answered: its log entry and the checks made on it."""

    def __init__(self, request, body):
        self.request = request
        self.body = body
        self.headers = request.headers
        self.entry = {
            "method": request.method, "host": request.host, "path": request.path,
            "query": raw_query(request), "headers": dict(request.headers),
            "body": body.decode("utf-8", "replace")[:4096], "status": None, "error": None,
        }
        ua = self.headers.get("User-Agent", "")
        self.entry["client"] = USER_AGENTS.get(ua)

    def expect(self, condition, what):
        if not condition:
            raise Reject(what)

    def api_common(self, kind, method, host_suffix, post, referer_wanted):
        """The checks every platform API request shares."""
        self.entry["kind"] = kind
        self.expect(self.request.method == method, "%s must be %s, not %s" % (kind, method, self.request.method))
        host = self.request.host.split(":")[0]
        self.expect(host == host_suffix or host.endswith("." + host_suffix),
                    "%s host %r is not on %s" % (kind, host, host_suffix))
        self.expect(self.entry["client"] is not None, "%s user agent %r" % (kind, self.headers.get("User-Agent")))
        self.expect("Accept-Encoding" in self.headers, "%s without Accept-Encoding" % kind)
        content_type = self.headers.get("Content-Type")
        if post:
            self.expect(content_type == "application/json", "%s Content-Type %r" % (kind, content_type))
        else:
            self.expect(content_type is None and not self.body, "%s GET with a body or Content-Type" % kind)
        if kind != "twitch-gql":
            self.expect("Client-ID" not in self.headers, "%s carries a Client-ID" % kind)
        referer = self.headers.get("Referer")
        if self.entry["client"] == "dovrel" or not referer_wanted:
            self.expect(referer is None, "%s carries a Referer %r" % (kind, referer))
        else:
            self.expect(referer is not None and referer.startswith("https://") and referer.endswith("/"),
                        "%s Referer %r" % (kind, referer))


class State:
    def __init__(self, opts, segments, folder, ca):
        self.opts = opts
        self.segments = segments
        self.folder = folder
        self.ca = ca
        self.start = time.monotonic()
        self.log = []
        self.log_file = open(opts["log"], "a", buffering=1) if opts["log"] else None
        self.reset()

    def reset(self):
        self.tokens = {}        # channel -> (token, signature) issued
        self.fetches = {}       # (key, variant) -> media playlist fetches
        self.first_media = {}   # key -> time of its first media playlist fetch
        self.frozen = {}        # key -> live sequence number it froze at
        self.seg_tries = {}     # (key, variant, seq) -> requests without Range
        self.videos = {}        # derived video id -> handle name
        self.log.clear()

    def set_port(self, port):
        self.port = port
        self.origin = "https://" + (self.opts["origin"] or "127.0.0.1:%d" % port)

    def close_log(self):
        if self.log_file:
            self.log_file.flush()

    def write_log(self, entry):
        entry["n"] = len(self.log)
        entry["t"] = round(time.monotonic() - self.start, 3)
        line = json.dumps(entry, ensure_ascii=True)
        self.log.append(line)
        if self.log_file:
            self.log_file.write(line + "\n")

    # ---- dispatch -------------------------------------------------------------------------

    async def handle(self, request):
        path = request.path
        if path.startswith("/_"):
            return self.meta(request)
        body = await request.read()
        call = Call(request, body)
        try:
            host = request.host.split(":")[0]
            response = await directory.route(self, call) if directory else None
            if response is not None:
                return response
            if path == "/gql" and host.endswith("twitch.tv"):
                return await self.twitch_gql(call)
            if path.startswith("/api/v2/channel/hls/"):
                return await self.usher(call)
            if path.startswith("/api/v2/channels/"):
                return await self.kick(call)
            if path.startswith("/youtubei/v1/"):
                return await self.youtube(call)
            if path.startswith("/r/"):
                return await self.redirect(call)
            if path.startswith("/live/"):
                return await self.origin_request(call)
            raise Reject("no such service: %s %s%s" % (request.method, request.host, path))
        except Reject as reason:
            call.entry["error"] = str(reason)
            return self.answer(call, 400, "fake platform: %s\n" % reason)

    def meta(self, request):
        if request.path == "/_log":
            return web.Response(text="".join(line + "\n" for line in self.log), content_type="application/json")
        if request.path == "/_reset":
            self.reset()
            return web.Response(text="ok\n")
        if request.path == "/_info":
            info = {"origin": self.origin, "segment_seconds": media.SEGMENT_SECONDS,
                    "loop": media.LOOP_SEGMENTS, "first_seq": FIRST_SEQ, "window": self.opts["window"],
                    "folder": self.folder, "ca": self.ca, "live_seq": self.live_seq(),
                    "clock_start": self.start,
                    "variants": [v[0] for v in media.VARIANTS]}
            return web.json_response(info)
        return web.Response(status=404, text="no such meta request\n")

    def answer(self, call, status, body=b"", content_type="text/plain", headers=None):
        if isinstance(body, str):
            body = body.encode()
        call.entry["status"] = status
        call.entry["bytes"] = len(body)
        self.write_log(call.entry)
        response = web.Response(status=status, body=body, headers=headers or {})
        if body:
            response.headers["Content-Type"] = content_type
        return response

    async def hang(self, call):
        call.entry["status"] = "stalled"
        self.write_log(call.entry)
        await asyncio.Event().wait()

    async def api_stage(self, call, ws, prefix=""):
        """Behaviours shared by every API answer; returns a response or None."""
        if prefix + "stall" in ws:
            await self.hang(call)
        if prefix + "slow" in ws:
            await asyncio.sleep(self.opts["slow_ms"] / 1000)
        status = word_value(ws, prefix + "api" if not prefix else prefix.rstrip("-"))
        if status is not None:
            return self.answer(call, status, "error %d\n" % status)
        if prefix + "empty" in ws:
            return self.answer(call, 200, b"", "application/json")
        if prefix + "nul" in ws:
            body = b'{"data":"\x00"}' if not prefix else b"#EXTM3U\n#EXT-X-VERSION:3\n\x00\n"
            return self.answer(call, 200, body, "application/json")
        if "notjson" in ws and not prefix:
            return self.answer(call, 200, "<html><body>Service unavailable</body></html>\n", "text/html")
        if "array" in ws and not prefix:
            return self.answer(call, 200, "[]", "application/json")
        if "truncjson" in ws and not prefix:
            return self.answer(call, 200, '{"data":{"streamPlaybackAccessToken":{"value":"{\\"adbl', "application/json")
        return None

    async def begin_api_answer(self, call, channel):
        """Notes the channel and applies the shared API behaviours: (words, response or None)."""
        call.entry["channel"] = channel
        ws = words(channel)
        return ws, await self.api_stage(call, ws)

    def json_answer(self, call, ws, value):
        text = json.dumps(value, separators=(",", ":"))
        size = word_value(ws, "pad")
        if size is not None:
            text += " " * max(0, size - len(text))
        # Raw bytes that are not UTF-8 (JSON text cannot spell them with escapes).
        body = text.encode().replace(b"<9b>", b"\x9b").replace(b"<85>", b"\x85").replace(b"<c3>", b"\xc3")
        return self.answer(call, 200, body, "application/json")

    # ---- Twitch ---------------------------------------------------------------------------

    async def twitch_gql(self, call):
        call.api_common("twitch-gql", "POST", "twitch.tv", True, False)
        call.expect(call.request.path == "/gql" and not raw_query(call.request), "twitch-gql path or query")
        client_id = call.headers.get("Client-ID", "")
        call.expect(CLIENT_ID.fullmatch(client_id), "twitch-gql Client-ID %r" % client_id)
        match = re.search(rb'"login":"([^"]*)"}}$', call.body)
        channel = match.group(1).decode("utf-8", "replace") if match else ""
        call.expect(SIMPLE_CHANNEL.fullmatch(channel), "twitch-gql login %r" % channel)
        call.expect(call.body == (TWITCH_BODY % channel).encode(), "twitch-gql body differs from the template")
        json.loads(call.body)
        ws, response = await self.begin_api_answer(call, channel)
        if response is not None:
            return response
        kick_status = word_value(ws, "kickonly")
        if kick_status is not None:
            return self.answer(call, kick_status, "error %d\n" % kick_status)
        if "rejected" in ws:
            return self.json_answer(call, ws, {"errors": [{"message": "service error", "path": ["x"]}],
                                               "extensions": {"requestID": "fake"}})
        if "errornull" in ws:
            return self.json_answer(call, ws, {"error": None, "data": {}})
        if "offline" in ws or "kickonly" in ws:
            return self.json_answer(call, ws, {"data": {"streamPlaybackAccessToken": None}})
        token = json.dumps({"adblock": False, "authorization": {"forbidden": False, "reason": ""},
                            "channel": channel, "channel_id": 42, "expires": 1924992000,
                            "note": "a+b/c d~e%f&g=h", "user_ip": "127.0.0.1"}, separators=(",", ":"))
        size = word_value(ws, "token")
        if size is not None:
            # Padded with letters, which stay one byte each in the delivery URL: request lines
            # beyond about 128 KiB stall this server's HTTP parser.
            token = (token + "x" * size)[:size]
        signature = hashlib.sha1(token.encode()).hexdigest()
        if "emptysig" in ws:
            signature = ""
        self.tokens[channel] = (token, signature)
        access = {"value": token, "signature": signature, "__typename": "PlaybackAccessToken"}
        if "notoken" in ws:
            del access["value"]
        return self.json_answer(call, ws, {"data": {"streamPlaybackAccessToken": access},
                                           "extensions": {"durationMilliseconds": 12}})

    async def usher(self, call):
        call.api_common("twitch-usher", "GET", "ttvnw.net", False, True)
        match = re.fullmatch(r"/api/v2/channel/hls/([^/]+)\.m3u8", call.request.path)
        channel = match.group(1) if match else ""
        call.entry["channel"] = channel
        call.expect(channel in self.tokens, "twitch-usher channel %r has no token issued" % channel)
        token, signature = self.tokens[channel]
        wanted = USHER_QUERY % (percent_encode(signature), percent_encode(token))
        call.expect(raw_query(call.request) == wanted, "twitch-usher query differs from the issued token")
        return await self.master(call, channel, "twitch")

    # ---- Kick -----------------------------------------------------------------------------

    async def kick(self, call):
        call.api_common("kick-api", "GET", "kick.com", False, False)
        match = re.fullmatch(r"/api/v2/channels/([^/]+)/livestream", call.request.path)
        channel = match.group(1) if match else ""
        call.expect(SIMPLE_CHANNEL.fullmatch(channel) and not raw_query(call.request),
                    "kick-api path %r" % call.request.path_qs)
        ws, response = await self.begin_api_answer(call, channel)
        if response is not None:
            return response
        if "offline" in ws:
            return self.json_answer(call, ws, {"data": None, "message": "Livestream not found"})
        if "nourl" in ws:
            return self.json_answer(call, ws, {})
        url = "%s/live/%s/master.m3u8" % (self.origin, channel)
        if "badurl" in ws:
            url = "ftp://127.0.0.1/live.m3u8"
        if "rawurl" in ws:
            url = "%s/live/%s/master.m3u8#<9b>31m" % (self.origin, channel)
        return self.json_answer(call, ws, {"data": {"id": 7, "slug": channel, "playback_url": url,
                                                    "session_title": "fake stream"}})

    # ---- YouTube --------------------------------------------------------------------------

    async def youtube(self, call):
        path = call.request.path
        if path == "/youtubei/v1/navigation/resolve_url":
            call.api_common("youtube-resolve", "POST", "youtube.com", True, True)
            return await self.youtube_resolve(call)
        if path == "/youtubei/v1/player":
            call.api_common("youtube-player", "POST", "youtube.com", True, True)
            return await self.youtube_player(call)
        raise Reject("no such YouTube service %s" % path)

    async def youtube_resolve(self, call):
        call.expect(raw_query(call.request) == "prettyPrint=false", "youtube-resolve query")
        match = re.fullmatch(rb'\{"url":"([^"]*)",.*', call.body)
        page = match.group(1).decode("utf-8", "replace") if match else ""
        call.expect(call.body == (YT_RESOLVE_BODY % page).encode(), "youtube-resolve body differs from the template")
        page_match = LIVE_PAGE.fullmatch(page)
        call.expect(page_match, "youtube-resolve page URL %r" % page)
        name = (page_match.group(1) or page_match.group(2)).lower()
        ws, response = await self.begin_api_answer(call, name)
        if response is not None:
            return response
        if "nohandle" in name:
            return self.answer(call, 404, "not found\n")
        if "offline" in ws:
            return self.json_answer(call, ws, {"endpoint": {"browseEndpoint": {"browseId": "UC" + "x" * 22}}})
        vid = "h" + hashlib.sha1(name.encode()).hexdigest()[:10]
        self.videos[vid] = name
        return self.json_answer(call, ws, {"endpoint": {"watchEndpoint": {"videoId": vid}}})

    async def youtube_player(self, call):
        call.expect(raw_query(call.request) == "prettyPrint=false", "youtube-player query")
        match = re.fullmatch(rb'\{"videoId":"([^"]*)",.*', call.body)
        vid = match.group(1).decode("utf-8", "replace") if match else ""
        call.expect(VIDEO_ID.fullmatch(vid), "youtube-player video id %r" % vid)
        call.expect(call.body == (YT_PLAYER_BODY % vid).encode(), "youtube-player body differs from the template")
        call.entry["channel"] = vid
        if vid in self.videos:
            key = self.videos[vid]
            ws = words(key)
            found = {w for w in PLAYER_WORDS if w in ws}
        else:
            key = vid.lower()
            ws = words(key)
            found = {w for w in PLAYER_WORDS if w in key}
        answer = {"responseContext": {}, "videoDetails": {"videoId": vid, "isLive": True}}
        if "gone" in found:
            answer["playabilityStatus"] = {"status": "ERROR", "reason": "This video is unavailable"}
        elif "offl" in found:
            answer["playabilityStatus"] = {"status": "LIVE_STREAM_OFFLINE",
                                           "reason": "This live event will begin in a few moments."}
        elif "ctrlreason" in found:
            answer["playabilityStatus"] = {"status": "UNPLAYABLE",
                                           "reason": "Sign in\x1b[2J to\r\nconfirm\x07 you are not a bot"}
        elif "c1reason" in found:
            answer["playabilityStatus"] = {"status": "UNPLAYABLE", "reason": "Video \u009b31mred\u0085 gone"}
        elif "rawreason" in found:
            answer["playabilityStatus"] = {"status": "UNPLAYABLE",
                                           "reason": "Video <9b>31mred<85> gone, caf\u00e9 <c3>("}
        elif "noreason" in found:
            answer["playabilityStatus"] = {"status": "LOGIN_REQUIRED"}
        elif "vod" in found or "nohls" in found:
            answer["playabilityStatus"] = {"status": "OK"}
            answer["videoDetails"]["isLive"] = "nohls" in found
            answer["streamingData"] = {"formats": []}
        else:
            answer["playabilityStatus"] = {"status": "OK"}
            url = "%s/live/%s/manifest.m3u8" % (self.origin, key)
            answer["streamingData"] = {"hlsManifestUrl": "ftp://127.0.0.1/x.m3u8" if "hlsbad" in found else url}
        return self.json_answer(call, ws, answer)

    # ---- live origin ----------------------------------------------------------------------

    def live_seq(self):
        """Number of the newest segment of a live playlist at this moment."""
        elapsed = time.monotonic() - self.start
        return FIRST_SEQ + self.opts["window"] - 1 + int(elapsed // media.SEGMENT_SECONDS)

    async def redirect(self, call):
        # /r/<left>/<scheme>/<rest of the target path>
        call.entry["kind"] = "redirect"
        match = re.fullmatch(r"/r/(\d+)/https(/.*)", call.request.path)
        call.expect(match, "bad redirect path")
        left, rest = int(match.group(1)), match.group(2)
        query = "?" + raw_query(call.request) if raw_query(call.request) else ""
        if left > 1:
            target = "%s/r/%d/https%s%s" % (self.origin, left - 1, rest, query)
        else:
            target = self.origin + rest + query
        return self.answer(call, 302, "", headers={"Location": target})

    async def origin_request(self, call):
        parts = call.request.path.split("/")[2:]
        call.expect(call.request.method == "GET", "origin requests are GET")
        if len(parts) == 2 and parts[1] in ("master.m3u8", "manifest.m3u8"):
            return await self.master(call, parts[0], "kick" if parts[1] == "master.m3u8" else "youtube")
        if len(parts) == 3 and parts[2] == "index.m3u8":
            return await self.media_playlist(call, parts[0], parts[1])
        if len(parts) == 3 and parts[2].endswith(".ts"):
            return await self.segment(call, parts[0], parts[1], parts[2][:-3])
        if len(parts) == 3 and parts[2] in ("key.bin", "init.mp4"):
            call.entry["kind"] = "extra"
            return self.answer(call, 200, b"\x01" * 16, "application/octet-stream")
        raise Reject("no such origin path")

    def variants_of(self, ws):
        if "bwtie" in ws:
            return [("480p", 800000, "852x480", "30.000"), ("720p", 2500000, "1280x720", "30.000"),
                    ("1080p60", 2500000, "1920x1080", "60.000")]
        variants = [(name, bw, res, fps) for name, bw, res, fps, _ in media.VARIANTS]
        if "swapvariants" in ws:
            variants = [v for v in variants if v[0] != SWAPPED_OUT]
        return variants

    async def master(self, call, key, style):
        call.entry["kind"] = "twitch-usher" if style == "twitch" else "master"
        call.entry["channel"] = key
        ws = words(key)
        redirects = word_value(ws, "redirect")
        if style != "twitch" and not raw_query(call.request) and (redirects or "redirect-http" in ws):
            target = "%s?redirected" % call.request.path
            if "redirect-http" in ws:
                location = "http://%s%s" % (self.origin.split("://")[1], target)
            elif redirects > 1:
                location = "%s/r/%d/https%s" % (self.origin, redirects - 1, target)
            else:
                location = self.origin + target
            return self.answer(call, 302, "", headers={"Location": location})
        response = await self.api_stage(call, ws, "master-")
        if response is not None:
            return response
        if "badplaylist" in ws:
            return self.answer(call, 200, "<html><body>Not a playlist</body></html>\n", "text/html")
        if "extm3u-only" in ws:
            return self.answer(call, 200, "#EXTM3U", "application/vnd.apple.mpegurl")
        if "mediamaster" in ws:
            text = self.media_text(key, "720p", ws, first_fetch=True, absolute=True)
        else:
            lines = ["#EXTM3U"]
            if "extm3u-blank" in ws:
                lines[0] = "#EXTM3U "
            lines.append('#EXT-X-TWITCH-INFO:NODE="video-edge-fake",SERVER-TIME="%.2f"' % time.time())
            audio = ""
            if "audio" in ws:
                lines.append('#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",DEFAULT=YES,AUTOSELECT=YES,'
                             'URI="%s"' % self.variant_url(key, "audio_only", style))
                audio = ',AUDIO="aud"'
            for name, bw, res, fps in self.variants_of(ws):
                lines.append('#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID="%s",NAME="%s",AUTOSELECT=YES,DEFAULT=YES' % (name, name))
                attrs = "BANDWIDTH=%d" % bw
                if res:
                    attrs += ',RESOLUTION=%s,CODECS="avc1.42C01E,mp4a.40.2",VIDEO="%s",FRAME-RATE=%s' % (res, name, fps)
                else:
                    attrs += ',CODECS="mp4a.40.2",VIDEO="audio_only"'
                lines.append("#EXT-X-STREAM-INF:" + attrs + audio)
                lines.append(self.variant_url(key, name, style))
            text = self.join(lines, ws)
        size = word_value(ws, "mpad")
        if size is not None:
            text = self.pad_playlist(text, size, ws)
        return self.answer(call, 200, text, "application/vnd.apple.mpegurl")

    def variant_url(self, key, name, style):
        # Kick names its variants relative to the master; Twitch and YouTube with absolute URLs.
        if style == "kick":
            return "%s/index.m3u8" % name
        return "%s/live/%s/%s/index.m3u8" % (self.origin, key, name)

    @staticmethod
    def join(lines, ws):
        end = "\r\n" if "crlf" in ws else "\n"
        return end.join(lines) + end

    @staticmethod
    def pad_playlist(text, size, ws):
        end = "\r\n" if "crlf" in ws else "\n"
        missing = size - len(text)
        while missing > 0:
            chunk = min(missing, 4096)
            if chunk < 2 + len(end):
                text += " " * chunk
                break
            text += "#" + "x" * (chunk - 1 - len(end)) + end
            missing -= chunk
        return text

    def media_text(self, key, variant, ws, first_fetch, absolute=False):
        window = self.opts["window"]
        newest = self.live_seq()
        now = time.monotonic()
        endlist = "endlist" in ws
        ends = word_value(ws, "ends")
        if key not in self.first_media:
            self.first_media[key] = now
        if "frozen" in ws or endlist:
            newest = self.frozen.setdefault(key, newest)
        if ends is not None and now - self.first_media[key] >= ends:
            newest = self.frozen.setdefault(key, newest)
            endlist = True
        if "jump" in ws:
            newest += 10 * self.fetches.get((key, variant), 0)
        if "restart" in ws and first_fetch:
            newest += 5000
        first = newest - window + 1
        target = word_value(ws, "target") or media.SEGMENT_SECONDS
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % target,
                 "#EXT-X-MEDIA-SEQUENCE:%d" % first]
        if "map" in ws:
            lines.append('#EXT-X-MAP:URI="init.mp4"')
        if "key" in ws:
            lines.append('#EXT-X-KEY:METHOD=AES-128,URI="key.bin",IV=0x00000000000000000000000000000001')
        if "keynone" in ws:
            lines.append("#EXT-X-KEY:METHOD=NONE")
        long_line = word_value(ws, "longline")
        if long_line is not None:
            lines.append("#EXT-X-NOTE:" + "x" * long_line)
        prefix = "%s/live/%s/%s/" % (self.origin, key, variant) if absolute else ""
        for seq in range(first, newest + 1):
            if "nulline" in ws and seq == first + 1:
                lines.append("#EXT-X-NOTE:\x00\x00 after a NUL")
            if "disco" in ws and seq % 4 == 0:
                lines.append("#EXT-X-DISCONTINUITY")
            duration = 0.5 if "short" in ws and seq == newest else float(media.SEGMENT_SECONDS)
            lines.append("#EXTINF:%.3f,live" % duration)
            if "byterange" in ws:
                data = self.segments[variant][seq % media.LOOP_SEGMENTS]
                half = len(data) // 2
                lines.append("#EXT-X-BYTERANGE:%d@0" % half)
                lines.append("%s%d.ts" % (prefix, seq))
                lines.append("#EXTINF:0.000,")
                lines.append("#EXT-X-BYTERANGE:%d@%d" % (len(data) - half, half))
            lines.append("%s%d.ts" % (prefix, seq))
        if endlist:
            lines.append("#EXT-X-ENDLIST")
        return self.join(lines, ws)

    async def media_playlist(self, call, key, variant):
        call.entry.update(kind="media", channel=key, variant=variant)
        call.expect(variant in self.segments, "no variant %r" % variant)
        ws = words(key)
        fetches = self.fetches.get((key, variant), 0)
        self.fetches[(key, variant)] = fetches + 1
        refresh = word_value(ws, "refresh")
        if refresh is not None and fetches > 0:
            return self.answer(call, refresh, "error %d\n" % refresh)
        if "swapvariants" in ws and variant == SWAPPED_OUT:
            return self.answer(call, 404, "no such variant any more\n")
        response = await self.api_stage(call, ws, "media-")
        if response is not None:
            return response
        if "media-bad" in ws:
            return self.answer(call, 200, self.join(["#EXTM3U", "#EXT-X-TARGETDURATION:2"], ws),
                               "application/vnd.apple.mpegurl")
        text = self.media_text(key, variant, ws, fetches == 0)
        size = word_value(ws, "medpad")
        if size is not None:
            text = self.pad_playlist(text, size, ws)
        return self.answer(call, 200, text, "application/vnd.apple.mpegurl")

    async def segment(self, call, key, variant, seq_text):
        call.entry.update(kind="segment", channel=key, variant=variant)
        call.expect(variant in self.segments and seq_text.isdigit(), "no segment %s/%s" % (variant, seq_text))
        seq = int(seq_text)
        call.entry["seq"] = seq
        ws = words(key)
        status = word_value(ws, "seg")
        if status is not None:
            return self.answer(call, status, "<html>error %d</html>\n" % status, "text/html")
        status = word_value(ws, "segone")
        if status is not None and seq % 3 == 0:
            return self.answer(call, status, "<html>error %d</html>\n" % status, "text/html")
        newest = self.live_seq()
        if "jump" not in ws and "restart" not in ws and seq > newest + 1:
            return self.answer(call, 404, "not yet\n")
        # A discontinuity starts every fourth segment from another place in the loop.
        file = (seq + 11 * (seq // 4) if "disco" in ws else seq) % media.LOOP_SEGMENTS
        data = self.segments[variant][file]
        call.entry["file"] = file
        first, last = 0, len(data) - 1
        range_header = call.headers.get("Range")
        status = 200
        headers = {"Accept-Ranges": "bytes"}
        if range_header:
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", range_header)
            call.expect(match, "bad Range header %r" % range_header)
            first = int(match.group(1))
            last = min(int(match.group(2)), last) if match.group(2) else last
            if first > last:
                return self.answer(call, 416, "", headers={"Content-Range": "bytes */%d" % len(data)})
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(data))
            call.entry["range"] = [first, last]
        body = data[first:last + 1]
        tries_key = (key, variant, seq)
        if not range_header:
            self.seg_tries[tries_key] = self.seg_tries.get(tries_key, 0) + 1
        cut = "seg-cut" in ws and seq % 3 == 0 and not range_header and self.seg_tries[tries_key] == 1
        if not ("seg-stall" in ws or "seg-slow" in ws or cut):
            return self.answer(call, status, body, "video/mp2t", headers)
        call.entry["status"] = status
        call.entry["bytes"] = len(body)
        call.entry["cut"] = cut or None
        self.write_log(call.entry)
        response = web.StreamResponse(status=status, headers=headers)
        response.content_type = "video/mp2t"
        response.content_length = len(body)
        await response.prepare(call.request)
        if "seg-slow" in ws:
            pieces = 20
            step = (len(body) + pieces - 1) // pieces
            for i in range(0, len(body), step):
                await response.write(body[i:i + step])
                await asyncio.sleep(self.opts["slow_ms"] / 1000 / pieces)
            return response
        await response.write(body[:len(body) // 2])
        if cut:
            await asyncio.sleep(0.05)
            call.request.transport.abort()
            return response
        await asyncio.Event().wait()
