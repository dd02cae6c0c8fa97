"""Directory and channel search answers of platform.py's fake Twitch, Kick and YouTube.

Requests (each checked like the playback APIs: method, host, user agent, Content-Type,
Client-ID only for Twitch, Referer on Kick and YouTube only, body byte for byte):
  POST https://gql.twitch.tv/gql   the top-streams query          kind "twitch-top"
                                   the search-suggestions query   kind "twitch-search"
  GET  https://kick.com/stream/livestreams/en?page=N&limit=50&sort=desc   (N 1 or 2)  "kick-top"
  GET  https://kick.com/api/search?searched_word=<query>                  "kick-search"
  POST https://www.youtube.com/youtubei/v1/browse?prettyPrint=false       "youtube-top"
  POST https://www.youtube.com/youtubei/v1/search?prettyPrint=false       "youtube-search"
  GET  /directory-control?twitch=W&kick=W&youtube=W   sets the words (joined with '_') that
                                   the top answers of each platform obey from now on, e.g.
                                   "api-500", "stall", "slow", "notjson"; "ok" for none
                                   (platforms not named keep theirs)
  GET  /directory-control?release=held-NAME   lets held requests go on (see below)

Held requests: any request whose path, query or body holds a word "held-NAME" (letters and
digits), on any service, waits before it is answered until "release=held-NAME" arrives; it
is logged at once as {"kind": "held", "name": "held-NAME"}. Later requests with that word
pass. So a test can keep the engine busy for exactly as long as it needs.

Search queries obey the same words as channel names (api-NNN, slow, stall, notjson, ...).
A search for query Q answers:
  Twitch:  Q (live), "Q_fan" named only by its text (not live), and "Bad Name!" (rejected)
  Kick:    Q (live), "Q-banned" (banned, live: skipped), "Q-off" (no is_live: not live)
  YouTube: "@Q" (the live badge, "1,234 watching"), a video of a /channel/ owner (listed by
           its video id "vidQ" padded to 11), a recorded video of "@Q-vod" ("56 views", not
           live), a channel renderer (skipped)

Top answers:
  Twitch:  30 streams: "bigstreamer" (3,000,000,000 viewers), "Shroud" (upper case), "noviews"
           (no count), then "twitchtop_4" .. "twitchtop_30" with 30000 down to 1000 viewers
  Kick:    pages of 50: page 1 "kickone_1".., page 2 "kicktwo_1".., both pages also list
           "kickdup" (120 viewers on page 1, 9000 on page 2)
  YouTube: a "Live Now" shelf (videos counted whatever their text) with the three renderer
           wrappings and the three byline forms, a "Trending" shelf where only a "watching"
           video and a live-badge video count, and an entry that is not a shelf
"""
import asyncio
import json
import re
import urllib.parse

api = None  # the platform_api module, set by platform.py

TWITCH_TOP_BODY = ('{"query":"query { streams(first: 30, options: {sort: VIEWER_COUNT}) { edges { node { '
                   'broadcaster { login } viewersCount } } } }"}')
TWITCH_SEARCH_BODY = ('{"query":"query { searchSuggestions(queryFragment: \\"%s\\") { edges { node { text '
                      'content { ... on SearchSuggestionChannel { login isLive } } } } } }"}')
YT_CLIENT = '"context":{"client":{"clientName":"WEB","clientVersion":"2.20261130.09.00","hl":"en","gl":"US"}}'
YT_BROWSE_BODY = '{"browseId":"UC4R8DWoMoI7CAwX8_LjQHig",' + YT_CLIENT + '}'
YT_SEARCH_BODY = '{"query":"%s","params":"EgJAAQ%%3D%%3D",' + YT_CLIENT + '}'
KICK_TOP_QUERY = "page=%d&limit=50&sort=desc"
QUERY = re.compile(r"[A-Za-z0-9_.-]{1,100}")


def twitch_top():
    edges = [{"node": {"broadcaster": {"login": "bigstreamer"}, "viewersCount": 3000000000}},
             {"node": {"broadcaster": {"login": "Shroud"}, "viewersCount": 45000}},
             {"node": {"broadcaster": {"login": "noviews"}}}]
    for i in range(4, 31):
        edges.append({"node": {"broadcaster": {"login": "twitchtop_%d" % i}, "viewersCount": 30000 - (i - 4) * 1000,
                               "__typename": "Stream"}})
    return {"data": {"streams": {"edges": edges}}, "extensions": {"durationMilliseconds": 31}}


def kick_top(page):
    prefix = "kickone" if page == 1 else "kicktwo"
    data = [{"id": i, "viewer_count": 5000 - i * 10, "channel": {"slug": "%s_%d" % (prefix, i)}}
            for i in range(1, 50)]
    data.insert(7, {"id": 99, "viewer_count": 120 if page == 1 else 9000, "channel": {"slug": "kickdup"}})
    return {"data": data, "current_page": page}


def byline(canonical):
    endpoint = {"browseEndpoint": {"browseId": "UCx"}}
    if canonical:
        endpoint["browseEndpoint"]["canonicalBaseUrl"] = canonical
    return {"runs": [{"text": "Someone", "navigationEndpoint": endpoint}]}


def views(*texts):
    return {"runs": [{"text": t} for t in texts]}


LIVE_BADGE = [{"metadataBadgeRenderer": {"style": "BADGE_STYLE_TYPE_LIVE_NOW", "label": "LIVE"}}]


def shelf(title, items):
    return {"richSectionRenderer": {"content": {"richShelfRenderer": {
        "title": {"runs": [{"text": title}]}, "contents": items}}}}


def youtube_top():
    live_now = shelf("Live Now", [
        {"richItemRenderer": {"content": {"videoRenderer": {
            "videoId": "liveNowVid1", "shortBylineText": byline("/@NewsDesk"),
            "viewCountText": views("12K watching")}}}},
        {"gridVideoRenderer": {
            "videoId": "liveNowVid2", "shortBylineText": byline(None), "ownerText": byline("/channel/UC" + "a" * 22),
            "viewCountText": views("3,400", " watching")}},
        {"videoRenderer": {"videoId": "liveNowVid3", "viewCountText": views("No views")}},
        {"somethingElse": {}},
    ])
    trending = shelf("Trending", [
        {"richItemRenderer": {"content": {"videoRenderer": {
            "videoId": "trendVideo1", "shortBylineText": byline("/@GameCast"),
            "viewCountText": views("1,234,567 watching")}}}},
        {"richItemRenderer": {"content": {"videoRenderer": {
            "videoId": "trendVideo2", "shortBylineText": byline("/@BadgeOnly"), "badges": LIVE_BADGE}}}},
        {"richItemRenderer": {"content": {"videoRenderer": {
            "videoId": "trendVideo3", "shortBylineText": byline("/@Recorded"),
            "viewCountText": views("987,654 views")}}}},
    ])
    grid = {"contents": [live_now, {"richItemRenderer": {"content": {}}}, trending]}
    return {"contents": {"twoColumnBrowseResultsRenderer": {"tabs": [
        {"tabRenderer": {"content": {"richGridRenderer": grid}}}]}}}


def twitch_search(query):
    return {"data": {"searchSuggestions": {"edges": [
        {"node": {"text": query, "content": {"login": query, "isLive": True}}},
        {"node": {"text": query + "_fan", "content": {}}},
        {"node": {"text": "Bad Name!", "content": None}},
    ]}}}


def kick_search(query):
    return {"channels": [
        {"slug": query, "is_live": True, "is_banned": False},
        {"slug": query + "-banned", "is_live": True, "is_banned": True},
        {"slug": query + "-off"},
    ]}


def youtube_search(query):
    vid = ("vid" + query.replace(".", "") + "_" * 11)[:11]
    items = [
        {"videoRenderer": {"videoId": "liveVideo01", "ownerText": byline("/@" + query), "badges": LIVE_BADGE,
                           "viewCountText": views("1,234 watching")}},
        {"videoRenderer": {"videoId": vid, "ownerText": byline("/channel/UC" + "b" * 22),
                           "viewCountText": views("77 watching")}},
        {"videoRenderer": {"videoId": "vodVideo001", "ownerText": byline("/@" + query + "-vod"),
                           "viewCountText": views("56 views")}},
        {"channelRenderer": {"channelId": "UC" + "c" * 22}},
    ]
    return {"contents": {"twoColumnSearchResultsRenderer": {"primaryContents": {"sectionListRenderer": {
        "contents": [{"itemSectionRenderer": {"contents": items}}]}}}}}


def twitch_common(call, kind):
    call.api_common("twitch-gql", "POST", "twitch.tv", True, False)
    call.entry["kind"] = kind
    call.expect(not api.raw_query(call.request), "%s query" % kind)
    client_id = call.headers.get("Client-ID", "")
    call.expect(api.CLIENT_ID.fullmatch(client_id), "%s Client-ID %r" % (kind, client_id))


def top_words(state, platform):
    words = getattr(state, "directory_top", {}).get(platform, "ok")
    return api.words(words)


HELD = re.compile(rb"held-[a-z0-9]+")


def hold_event(state, name):
    events = state.__dict__.setdefault("directory_holds", {})
    return events.setdefault(name, asyncio.Event())


async def hold(state, name):
    event = hold_event(state, name)
    if not event.is_set():
        state.write_log({"kind": "held", "name": name, "error": None})
        await event.wait()


async def route(state, call):
    """The answer to a directory or search request, or None for any other request."""
    request = call.request
    host = request.host.split(":")[0]
    path = request.path
    query = api.raw_query(request)
    if path == "/directory-control":
        call.entry["kind"] = "directory-control"
        wanted = urllib.parse.parse_qs(query)
        top = state.__dict__.setdefault("directory_top", {})
        for name in ("twitch", "kick", "youtube"):
            if name in wanted:
                top[name] = wanted[name][0]
        for name in wanted.get("release", []):
            hold_event(state, name).set()
        return state.answer(call, 200, "ok\n")
    held = HELD.search(request.raw_path.encode() + b" " + call.body)
    if held:
        await hold(state, held.group(0).decode())
    if path == "/gql" and host.endswith("twitch.tv") and call.body.startswith(b'{"query":"query { '):
        if call.body.startswith(b'{"query":"query { streams'):
            twitch_common(call, "twitch-top")
            call.expect(call.body == TWITCH_TOP_BODY.encode(), "twitch-top body differs from the template")
            return await answer(state, call, top_words(state, "twitch"), twitch_top)
        twitch_common(call, "twitch-search")
        match = re.search(rb'queryFragment: \\"([^"\\]*)\\"', call.body)
        text = match.group(1).decode("utf-8", "replace") if match else ""
        call.expect(QUERY.fullmatch(text), "twitch-search query %r" % text)
        call.expect(call.body == (TWITCH_SEARCH_BODY % text).encode(), "twitch-search body differs from the template")
        return await search_answer(state, call, text, twitch_search)
    if host.endswith("kick.com") and path == "/stream/livestreams/en":
        call.api_common("kick-top", "GET", "kick.com", False, True)
        page = 1 if query == KICK_TOP_QUERY % 1 else 2 if query == KICK_TOP_QUERY % 2 else 0
        call.expect(page, "kick-top query %r" % query)
        call.entry["page"] = page
        return await answer(state, call, top_words(state, "kick"), lambda: kick_top(page))
    if host.endswith("kick.com") and path == "/api/search":
        call.api_common("kick-search", "GET", "kick.com", False, True)
        text = query[len("searched_word="):] if query.startswith("searched_word=") else ""
        call.expect(QUERY.fullmatch(text), "kick-search query %r" % query)
        return await search_answer(state, call, text, kick_search)
    if host.endswith("youtube.com") and path in ("/youtubei/v1/browse", "/youtubei/v1/search"):
        top = path.endswith("browse")
        kind = "youtube-top" if top else "youtube-search"
        call.api_common(kind, "POST", "youtube.com", True, True)
        call.expect(query == "prettyPrint=false", "%s query" % kind)
        if top:
            call.expect(call.body == YT_BROWSE_BODY.encode(), "youtube-top body differs from the template")
            return await answer(state, call, top_words(state, "youtube"), youtube_top)
        match = re.fullmatch(rb'\{"query":"([^"]*)",.*', call.body)
        text = match.group(1).decode("utf-8", "replace") if match else ""
        call.expect(QUERY.fullmatch(text) and not text.startswith("@"), "youtube-search query %r" % text)
        call.expect(call.body == (YT_SEARCH_BODY % text).encode(), "youtube-search body differs from the template")
        return await search_answer(state, call, text, youtube_search)
    return None


async def answer(state, call, ws, make):
    for word in ws:
        if HELD.fullmatch(word.encode()):
            await hold(state, word)
    response = await state.api_stage(call, ws)
    if response is not None:
        return response
    return state.answer(call, 200, json.dumps(make(), separators=(",", ":")), "application/json")


async def search_answer(state, call, text, make):
    call.entry["channel"] = text
    return await answer(state, call, api.words(text), lambda: make(text))
