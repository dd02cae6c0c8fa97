#!/usr/bin/python3
"""Soak run: the viewer plays four pinned live tiles (and the chat of the active one) for
MINUTES against the tests' fake platform and chat services, while the fakes inject faults
from a catalogue. Started by scripts/soak; not part of CI.

It prints, and checks:
  - resident memory after the warm-up and at the end (growth under 10 %)
  - open file descriptors, threads and child processes (flat; no zombie children)
  - the main loop still answering: the window title follows a tab key within 10 s
  - every tile playing again after its fault ends (screenshots of the tiles)
  - the chat pane moving again after a chat fault (pending while the viewer starts no chat)
  - a clean exit at the end, then the tabs file after the viewer is killed with SIGKILL at
    random moments during tab changes: always a whole file the next start reads as it is

The exit status is 0 when every check passed. The work folder (screenshots, logs) is named
at the end.
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "fakes")

TILES = ["soak_a", "soak_b", "soak_c", "soak_d"]

# Faults on one tile's channel: behaviour words of the fake platform (see platform.py). The
# API faults come with failing media playlists, so that the stream ends and its retry asks
# the API again while the fault lasts.
TILE_FAULTS = [
    ("segments answer 404", ["seg-404"]),
    ("segments answer 500", ["seg-500"]),
    ("segments answer 503", ["seg-503"]),
    ("segments cut off", ["seg-cut"]),
    ("segments stall", ["seg-stall"]),
    ("playlist jumps ahead", ["jump"]),
    ("playlist discontinuities", ["disco"]),
    ("playlist with a 300 KB line", ["longline-300000"]),
    ("playlist over the size limit", ["longline-3000000"]),
    ("playlist with NUL bytes", ["nulline"]),
    ("master changes its variants", ["swapvariants"]),
    ("API answer of 3 MB", ["media-404", "pad-3000000"]),
    ("API answer malformed", ["media-404", "truncjson"]),
    ("API answer with NUL", ["media-404", "nul"]),
    ("API answers 503", ["media-404", "api-503"]),
]
# Faults of the whole server, run on their own.
SERVER_FAULTS = [
    ("server vanishes and returns", {"kind": "vanish"}),
    ("TLS handshake 3 s slow", {"kind": "slow-tls", "seconds": 3}),
    ("TLS handshake 8 s slow", {"kind": "slow-tls", "seconds": 8}),
    # Not the servers' doing: the quality menu picks another variant every 2.5 s, which
    # restarts all four players at once each time.
    ("quality changes", {"kind": "quality"}),
]
CHAT_FAULTS = ["drop", "badframe", "bigframe", "hugeframe", "longline", "badtext"]

WIDTH, HEIGHT = 1280, 800
# The default layout at 1280 x 800: the chat pane takes the right 28 %, the tab bar the top
# 30 rows; four tiles share the rest two by two.
VIDEO_W, TOP = int(WIDTH * 0.72), 30
CHAT_BOX = (VIDEO_W + 20, TOP + 10, WIDTH - VIDEO_W - 40, HEIGHT - TOP - 20)


def tile_band(i):
    """The middle of tile i, where its letterboxed picture is: (x, y, w, h)."""
    w, h = VIDEO_W // 2, (HEIGHT - TOP) // 2
    x, y = (i % 2) * w, TOP + (i // 2) * h
    return (x + w * 2 // 10, y + h * 35 // 100, w * 6 // 10, h * 3 // 10)


def now():
    return time.monotonic()


# ---- processes ------------------------------------------------------------------------------

class Fake:
    """A Python fake that prints "PORT n" and quits when its standard input closes."""

    def __init__(self, args, log_path):
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-u"] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            sys.exit("soak: %s did not start: %r" % (args[0], line))
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def start_xvfb():
    """An X server on a free display far above the usual ones: a stray client that names
    :0 or :1 must not type into the soak's window."""
    for _ in range(20):
        read, write = os.pipe()
        proc = subprocess.Popen(["/usr/bin/Xvfb", ":%d" % random.randrange(400, 900), "-displayfd", str(write),
                                 "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp"],
                                pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        if display:
            return proc, ":" + display
        proc.wait()
    sys.exit("soak: Xvfb did not start")


class Screen:
    def __init__(self, display, folder):
        self.display = display
        self.folder = folder
        self.env = dict(os.environ, DISPLAY=display)

    def xdotool(self, *args, wait=True):
        proc = subprocess.Popen(["/usr/bin/xdotool"] + list(args), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        if not wait:
            return proc
        out, _ = proc.communicate(timeout=30)
        return out.decode(errors="replace").strip()

    def title(self):
        ids = self.xdotool("search", "--name", "Vellicor").split()
        return self.xdotool("getwindowname", ids[0]) if ids else ""

    def capture(self):
        """The whole screen: (width, height, RGB bytes)."""
        data = subprocess.run(["/usr/bin/import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=60).stdout
        # P6 header: magic, width, height, maximum, each followed by one white space.
        fields, p = [], 0
        while len(fields) < 4:
            while data[p:p + 1].isspace():
                p += 1
            start = p
            while not data[p:p + 1].isspace():
                p += 1
            fields.append(data[start:p])
        return int(fields[1]), int(fields[2]), data[p + 1:]

    def save(self, name):
        path = os.path.join(self.folder, name + ".png")
        subprocess.run(["/usr/bin/import", "-display", self.display, "-window", "root", path], timeout=60)
        return path


def box_pixels(shot, box):
    width, _, rgb = shot
    x, y, w, h = box
    rows = [rgb[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] for r in range(h)]
    return b"".join(rows)


def lit_share(pixels):
    lit = sum(1 for i in range(0, len(pixels), 3) if pixels[i] + pixels[i + 1] + pixels[i + 2] > 60)
    return lit / max(1, len(pixels) // 3)


def changed_pixels(a, b):
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def moving(screen, boxes, min_lit=0.5, min_changed=30):
    """For each box: does it show a picture that changes between two looks?"""
    first = screen.capture()
    time.sleep(0.6)
    second = screen.capture()
    result = []
    for box in boxes:
        a, b = box_pixels(first, box), box_pixels(second, box)
        result.append(lit_share(a) >= min_lit and lit_share(b) >= min_lit and changed_pixels(a, b) >= min_changed)
    return result


def process_figures(pid):
    """Resident kB, open descriptors, threads, and the children as (pid, state, command)."""
    base = "/proc/%d" % pid
    rss = 0
    with open(base + "/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    children = []
    for task in os.listdir(base + "/task"):
        try:
            with open("%s/task/%s/children" % (base, task)) as f:
                children += [int(c) for c in f.read().split()]
        except OSError:
            pass
    described = []
    for child in children:
        try:
            with open("/proc/%d/stat" % child) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/cmdline" % child, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            described.append((child, state, command))
        except (OSError, IndexError):
            pass
    return {"rss_kb": rss, "fds": len(os.listdir(base + "/fd")), "threads": len(os.listdir(base + "/task")),
            "children": described}


# ---- the run --------------------------------------------------------------------------------

class Soak:
    def __init__(self, opts):
        self.opts = opts
        self.rng = random.Random(opts.seed)
        self.build = os.path.abspath(opts.build)
        self.binary = os.path.join(self.build, "vellicor")
        self.work = tempfile.mkdtemp(prefix="vellicor-soak-")
        self.tabs_path = os.path.join(self.work, "config", "tabs.json")
        self.faults_path = os.path.join(self.work, "faults.json")
        self.failures = []
        self.notes = []
        self.samples = []
        self.title_ms = []
        self.recoveries = []
        self.chat_recoveries = []
        self.chat_seen = False
        self.zombies = set()
        self.orphans = []  # per kill: children, seconds they lived on, how many outlived 10 s
        self.viewer = None
        self.next_sample = self.next_probe = 0
        self.faults = []

    def fail(self, text):
        print("FAIL: " + text, flush=True)
        self.failures.append(text)

    def say(self, text):
        print("[%6.1f s] %s" % (now() - self.started, text), flush=True)

    # -- set-up

    def start_servers(self):
        self.set_faults([])
        platform_dir = os.path.join(self.build, "tests", "fakes")
        chat_dir = os.path.join(self.build, "soak-chat-ca")
        os.makedirs(platform_dir, exist_ok=True)
        scenario = os.path.join(self.work, "chat-scenario.json")
        with open(scenario, "w") as f:
            json.dump({"images": {"*": "png"}, "ws": {"/": [{"soak": self.faults_path}]}}, f)
        logs = os.path.join(self.work, "fakes.log")
        self.chat = Fake([os.path.join(FAKES, "chat.py"), chat_dir, scenario, os.path.join(self.work, "chat-log.jsonl")], logs)
        # The relay's port is named by the playlists, so the origin's segments pass the faults
        # of the server too. It is not known before the platform starts: reserve it first.
        import socket
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        relay_port = probe.getsockname()[1]
        probe.close()
        self.platform = Fake([os.path.join(FAKES, "platform.py"), "--dir", platform_dir, "--faults", self.faults_path,
                              "--origin", "127.0.0.1:%d" % relay_port,
                              "--log", os.path.join(self.work, "platform-log.jsonl")], logs)
        self.relay = Fake([os.path.join(FAKES, "faults.py"), self.faults_path, str(self.platform.port),
                           str(self.chat.port), str(relay_port)], logs)
        self.ca_bundle = os.path.join(self.work, "ca-bundle.pem")
        with open(self.ca_bundle, "w") as out:
            for folder in (platform_dir, chat_dir):
                with open(os.path.join(folder, "ca.pem")) as f:
                    out.write(f.read())

    def viewer_env(self):
        tmp = os.path.join(self.work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        return dict(os.environ, DISPLAY=self.display, VELLICOR_NO_DIALOG="1", TMPDIR=tmp,
                    VELLICOR_TABS_FILE=self.tabs_path, VELLICOR_CONNECT_TO="::127.0.0.1:%d" % self.relay.port,
                    CURL_CA_BUNDLE=self.ca_bundle)

    def start_viewer(self, err_name):
        err = open(os.path.join(self.work, err_name), "ab")
        proc = subprocess.Popen(self.opts.wrap.split() + [self.binary], env=self.viewer_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        return proc

    def write_tabs(self, active=0):
        os.makedirs(os.path.dirname(self.tabs_path), exist_ok=True)
        tabs = ",".join('{"platform":"twitch","channel":"%s"}' % c for c in TILES)
        with open(self.tabs_path, "w") as f:
            f.write('{"active":%d,"tabs":[%s],"recent":[],"chat_mode":"side","last_chat_mode":"side",'
                    '"chat_side":"right","quality":"best"}\n' % (active, tabs))

    def set_faults(self, faults):
        self.faults = faults
        tmp = self.faults_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"faults": faults}, f)
        os.replace(tmp, self.faults_path)

    # -- watching the viewer

    def viewer_alive(self):
        if self.viewer.poll() is None:
            return True
        self.fail("the viewer ended during the soak with status %d" % self.viewer.returncode)
        with open(os.path.join(self.work, "viewer.err"), "rb") as f:
            print(f.read()[-3000:].decode(errors="replace"))
        raise SystemExit(self.report())

    def sample(self):
        figures = process_figures(self.viewer.pid)
        figures["t"] = round(now() - self.started, 1)
        self.samples.append(figures)
        with open(os.path.join(self.work, "samples.jsonl"), "a") as f:
            f.write(json.dumps(figures) + "\n")
        for child, state, command in figures["children"]:
            if state == "Z":
                self.zombies.add(child)
            if "--chat-worker" in command:
                self.chat_seen = True
        return figures

    def probe_main_loop(self):
        """Presses the digit of another tab and times the window title's answer."""
        title = self.screen.title()
        current = int(title[1]) - 1 if title.startswith("[") else 0
        target = (current + self.rng.randrange(1, len(TILES))) % len(TILES)
        started = now()
        self.screen.xdotool("key", str(target + 1))
        wanted = "[%d/%d] twitch / %s" % (target + 1, len(TILES), TILES[target])
        while now() - started < 10:
            if self.screen.title().startswith(wanted):
                self.title_ms.append((now() - started) * 1000)
                return
            time.sleep(0.05)
        self.title_ms.append(None)
        self.fail("the title did not follow tab key %d within 10 s (it reads %r)" % (target + 1, self.screen.title()))

    def tick(self):
        """Between other work: the viewer is alive; sample it every 5 s, probe it every 15 s."""
        self.viewer_alive()
        if now() >= self.next_sample:
            self.sample()
            self.next_sample = now() + 5
        if now() >= self.next_probe:
            self.probe_main_loop()
            self.next_probe = now() + 15

    def wait(self, seconds):
        end = now() + seconds
        while now() < end:
            self.tick()
            time.sleep(min(0.5, max(0, end - now())))

    def change_quality(self, seconds):
        end = now() + seconds
        digit = 2
        while now() < end:
            self.screen.xdotool("key", "--delay", "300", "v", str(digit))
            digit = 2 + (digit - 1) % 3
            self.wait(min(2.5, max(0, end - now())))

    def wait_tiles_playing(self, limit):
        """Seconds until every tile plays, each tile's own; None for a tile that did not."""
        started = now()
        since = [None] * len(TILES)
        while now() - started < limit and None in since:
            self.tick()
            for i, playing in enumerate(moving(self.screen, [tile_band(i) for i in range(len(TILES))])):
                if playing and since[i] is None:
                    since[i] = now() - started
            time.sleep(0.3)
        return since

    def wait_chat_moving(self, limit):
        started = now()
        while now() - started < limit:
            self.tick()
            if moving(self.screen, [CHAT_BOX], min_lit=0.0, min_changed=50)[0]:
                return now() - started
            time.sleep(0.5)
        return None

    def steady(self, label):
        """Median figures over five samples a second apart."""
        rows = []
        for _ in range(5):
            self.tick()
            rows.append(self.sample())
            time.sleep(1)
        middle = lambda key: sorted(r[key] for r in rows)[len(rows) // 2]
        figures = {"rss_kb": middle("rss_kb"), "fds": middle("fds"), "threads": middle("threads"),
                   "children": max(len(r["children"]) for r in rows)}
        self.say("%s: resident %.1f MB, %d descriptors, %d threads, %d children" %
                 (label, figures["rss_kb"] / 1024, figures["fds"], figures["threads"], figures["children"]))
        return figures

    # -- phases

    def play(self):
        self.write_tabs()
        self.viewer = self.start_viewer("viewer.err")
        deadline = now() + 60
        while not self.screen.title().endswith(" - Vellicor"):
            self.viewer_alive()
            if now() > deadline:
                self.fail("no viewer window within 60 s")
                raise SystemExit(self.report())
            time.sleep(0.2)
        # Keys go to the window under the pointer (there is no window manager). Pin each tab.
        self.screen.xdotool("mousemove", "600", "400")
        self.screen.xdotool("key", "--delay", "300", "p", "Tab", "p", "Tab", "p", "Tab", "p", "Tab")
        since = self.wait_tiles_playing(180)
        self.screen.save("start")
        if None in since:
            self.fail("tiles %s never played" % [TILES[i] for i, s in enumerate(since) if s is None])
            raise SystemExit(self.report())
        self.say("all four tiles play")

    def fault_rounds(self, end_at):
        tile_faults, server_faults, chat_faults = [], [], []
        rounds = 0
        while now() + self.opts.fault_seconds + 30 < end_at:
            rounds += 1
            if not tile_faults:
                tile_faults = self.rng.sample(TILE_FAULTS, len(TILE_FAULTS))
            if not server_faults:
                server_faults = self.rng.sample(SERVER_FAULTS, len(SERVER_FAULTS))
            if not chat_faults:
                chat_faults = self.rng.sample(CHAT_FAULTS, len(CHAT_FAULTS))
            if rounds % 3 == 0:
                name, fault = server_faults.pop()
                plan = [(name, fault, None)]
            else:
                plan = []
                for tile in range(len(TILES)):
                    if tile_faults:
                        name, words = tile_faults.pop()
                        plan.append((name, {"kind": "words", "target": TILES[tile], "words": words}, tile))
                what = chat_faults.pop()
                plan.append(("chat " + what, {"kind": "chat", "what": what}, "chat"))
            self.say("round %d: %s" % (rounds, "; ".join(
                "%s%s" % (name, " on " + TILES[t] if isinstance(t, int) else "") for name, _, t in plan)))
            self.set_faults([fault for _, fault, _ in plan])
            if any(fault["kind"] == "quality" for _, fault, _ in plan):
                self.change_quality(self.opts.fault_seconds)
            else:
                self.wait(self.opts.fault_seconds)
            # Whether each tile still played at the end of the fault: did the fault bite?
            during = moving(self.screen, [tile_band(i) for i in range(len(TILES))])
            self.set_faults([])
            lifted = now()
            since = self.wait_tiles_playing(self.opts.recovery_limit)
            self.screen.save("round-%02d" % rounds)
            for name, _, target in plan:
                if target == "chat":
                    if self.chat_seen:
                        took = self.wait_chat_moving(60)
                        self.chat_recoveries.append((name, took))
                        if took is None:
                            self.fail("the chat pane did not move again after '%s'" % name)
                    continue
                tiles = [target] if isinstance(target, int) else range(len(TILES))
                for t in tiles:
                    self.recoveries.append((name, TILES[t], during[t], since[t]))
                    if since[t] is None:
                        self.fail("%s did not play again within %d s after '%s'" %
                                  (TILES[t], self.opts.recovery_limit, name))
            self.say("round %d: recovered in %.1f s" % (rounds, now() - lifted))

    def stop_viewer(self):
        self.viewer.send_signal(signal.SIGTERM)
        try:
            status = self.viewer.wait(30)
        except subprocess.TimeoutExpired:
            self.viewer.kill()
            status = self.viewer.wait()
            self.fail("the viewer did not end within 30 s of SIGTERM")
        if status != 0:
            self.fail("the viewer ended with status %d after SIGTERM" % status)
        left = os.listdir(os.path.join(self.work, "tmp"))
        if left:
            self.fail("temporary files left behind: %s" % left)

    def check_tabs_file(self, label):
        """The file is whole: exactly the viewer's format, the four channels, a valid active
        index. Returns the parsed file or None."""
        try:
            with open(self.tabs_path, "rb") as f:
                text = f.read().decode("ascii")
            data = json.loads(text)
        except (OSError, ValueError) as e:
            self.fail("%s: the tabs file is damaged: %s" % (label, e))
            return None
        whole = json.dumps(data, separators=(",", ":")) + "\n"
        channels = sorted(t.get("channel") for t in data.get("tabs", []))
        if text != whole or list(data) != ["active", "tabs", "recent", "chat_mode", "last_chat_mode", "chat_side",
                                           "quality"] or channels != sorted(TILES) or \
                not 0 <= data["active"] < len(TILES):
            self.fail("%s: the tabs file is not a version the viewer writes: %r" % (label, text[:300]))
            return None
        return data

    def watch_orphans(self, pids):
        """A killed viewer's children (the chat worker) should end by themselves once their
        pipe has no reader; notes how long they lived on, and ends any left after 10 s."""
        started = now()

        def alive(pid):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except (OSError, IndexError):
                return False

        while [p for p in pids if alive(p)] and now() - started < 10:
            time.sleep(0.1)
        left = [p for p in pids if alive(p)]
        if pids:
            self.orphans.append((len(pids), now() - started, len(left)))
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def kill_during_tab_changes(self):
        keys = ["Tab", "shift+Tab", "1", "2", "3", "4", "alt+shift+Right", "alt+shift+Left"]
        changed = 0
        for n in range(self.opts.kills):
            before = open(self.tabs_path, "rb").read()
            data = self.check_tabs_file("before start %d" % (n + 1))
            if data is None:
                return
            expected = "[%d/%d] twitch / %s - Vellicor" % (data["active"] + 1, len(TILES),
                                                          data["tabs"][data["active"]]["channel"])
            viewer = self.start_viewer("kills.err")
            deadline = now() + 60
            title = ""
            while now() < deadline and not title.endswith(" - Vellicor"):
                title = self.screen.title()
                time.sleep(0.1)
            if title != expected:
                self.fail("start %d: the window title reads %r, the tabs file says %r" % (n + 1, title, expected))
            self.screen.xdotool("mousemove", "600", "400")
            presses = [self.rng.choice(keys) for _ in range(40)]
            typing = self.screen.xdotool("key", "--delay", "40", *presses, wait=False)
            time.sleep(self.rng.uniform(0.05, 1.5))
            try:
                children = [c for c, _, _ in process_figures(viewer.pid)["children"]]
            except OSError:
                children = []
            viewer.send_signal(signal.SIGKILL)
            viewer.wait()
            typing.kill()
            typing.wait()
            self.watch_orphans(children)
            if self.check_tabs_file("after kill %d" % (n + 1)) is None:
                return
            changed += open(self.tabs_path, "rb").read() != before
        leftovers = [f for f in os.listdir(os.path.dirname(self.tabs_path)) if ".tmp." in f]
        self.kill_summary = (self.opts.kills, changed, len(leftovers))

    def report(self):
        print("\n==== soak report (%s) ====" % time.strftime("%Y-%m-%d %H:%M:%S"))
        print("run: %.1f minutes of soak, seed %d, %d cores, load average %s at the end" %
              ((self.soak_end - self.started) / 60 if self.soak_end else 0, self.opts.seed, os.cpu_count(),
               " ".join(open("/proc/loadavg").read().split()[:3])))
        if self.warm and self.final:
            growth = 100.0 * (self.final["rss_kb"] - self.warm["rss_kb"]) / self.warm["rss_kb"]
            print("memory: %.1f MB after warm-up, %.1f MB at the end: %+.1f %% (limit +10 %%)" %
                  (self.warm["rss_kb"] / 1024, self.final["rss_kb"] / 1024, growth))
            for key in ("fds", "threads", "children"):
                peak = max(len(s["children"]) if key == "children" else s[key] for s in self.samples)
                print("%s: %d after warm-up, %d at the end, %d at most" % (key, self.warm[key], self.final[key], peak))
        print("zombie children seen: %d" % len(self.zombies))
        answered = [t for t in self.title_ms if t is not None]
        if answered:
            print("main loop: %d tab-key probes, title answered in %.0f ms median, %.0f ms at most, %d missed" %
                  (len(self.title_ms), sorted(answered)[len(answered) // 2], max(answered),
                   len(self.title_ms) - len(answered)))
        print("recovery after faults (the tile at the fault's end; seconds from then until it played):")
        for name, tile, during, took in self.recoveries:
            print("  %-32s %-8s %-8s %s" % (name, tile, "playing" if during else "stopped",
                                            "%.1f" % took if took is not None else "NOT RECOVERED"))
        if self.chat_seen:
            for name, took in self.chat_recoveries:
                print("  %-32s %-8s %s" % (name, "chat", "%.1f" % took if took is not None else "NOT RECOVERED"))
        else:
            print("chat: pending - the viewer started no chat child, so the chat faults (%s) reached no "
                  "one and the chat pane checks did not run" % ", ".join(CHAT_FAULTS))
        if self.kill_summary:
            kills, changed, leftovers = self.kill_summary
            print("tabs file: %d SIGKILLs during tab changes, the file changed before %d of them, always whole; "
                  "%d temporary files left by killed viewers" % (kills, changed, leftovers))
        if self.orphans:
            print("children of killed viewers: %d, gone after %.1f s at most, %d still running after 10 s" %
                  (sum(o[0] for o in self.orphans), max(o[1] for o in self.orphans), sum(o[2] for o in self.orphans)))
        for note in self.notes:
            print("note: " + note)
        print("work folder (screenshots, logs): %s" % self.work)
        if self.failures:
            print("%d FAILURES:" % len(self.failures))
            for f in self.failures:
                print("  " + f)
            return 1
        print("all checks passed")
        return 0

    def run(self):
        self.started = now()
        self.soak_end = None
        self.warm = self.final = None
        self.kill_summary = None
        xvfb, self.display = start_xvfb()
        self.screen = Screen(self.display, self.work)
        self.say("X server %s, work folder %s" % (self.display, self.work))
        try:
            self.start_servers()
            end_at = self.started + self.opts.minutes * 60
            self.play()
            self.wait(self.opts.warmup)
            self.warm = self.steady("after warm-up")
            self.fault_rounds(end_at - 30)
            self.wait(max(0, end_at - 10 - now()))
            since = self.wait_tiles_playing(self.opts.recovery_limit)
            if None in since:
                self.fail("not every tile plays at the end")
            self.final = self.steady("at the end")
            self.screen.save("end")
            self.soak_end = now()
            if self.final["rss_kb"] > self.warm["rss_kb"] * 1.10:
                self.fail("resident memory grew by more than 10 %")
            if self.final["fds"] > self.warm["fds"] + 16:
                self.fail("open descriptors grew from %d to %d" % (self.warm["fds"], self.final["fds"]))
            if self.final["threads"] > self.warm["threads"] + 4:
                self.fail("threads grew from %d to %d" % (self.warm["threads"], self.final["threads"]))
            if self.final["children"] > max(1, self.warm["children"]):
                self.fail("child processes grew from %d to %d" % (self.warm["children"], self.final["children"]))
            if self.zombies:
                self.fail("zombie children: %s" % sorted(self.zombies))
            self.stop_viewer()
            self.say("killing the viewer during tab changes")
            self.kill_during_tab_changes()
            return self.report()
        finally:
            if self.viewer and self.viewer.poll() is None:
                self.viewer.kill()
                self.viewer.wait()
            for fake in ("relay", "platform", "chat"):
                if hasattr(self, fake):
                    getattr(self, fake).stop()
            xvfb.terminate()
            xvfb.wait()


def main():
    parser = argparse.ArgumentParser(description="Soak run of the viewer against faulty fake services.")
    parser.add_argument("minutes", nargs="?", type=float, default=10, help="length of the soak (default 10)")
    parser.add_argument("--build", default="build", help="the build folder holding vellicor")
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000, help="order of the faults")
    # Each stream's 8 MiB ring buffer is touched for the first time over its first three
    # minutes or so at the fakes' bit rate: memory grows until then without any fault.
    parser.add_argument("--warmup", type=float, default=180, help="seconds of play before the first figures")
    parser.add_argument("--fault-seconds", type=float, default=20, help="how long each fault lasts")
    parser.add_argument("--recovery-limit", type=float, default=120, help="seconds a tile may take to play again")
    parser.add_argument("--kills", type=int, default=12, help="SIGKILLs during tab changes")
    parser.add_argument("--wrap", default="", help="run the viewer under this command, e.g. \"heaptrack\" "
                        "(the figures are then the wrapper's)")
    opts = parser.parse_args()
    # Stopped from outside, it still stops the viewer, the fakes and the X server it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(Soak(opts).run())


if __name__ == "__main__":
    main()
