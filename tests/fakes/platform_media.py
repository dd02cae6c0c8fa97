"""Real MPEG-TS segments for the fake platform's live origin.

Each variant is a loop of LOOP_SEGMENTS segments of SEGMENT_SECONDS seconds, encoded once with
ffmpeg (testsrc picture and a sine tone) into a cache folder and reused by every later run.
Several servers may start at once (parallel tests): a lock file lets one of them encode while
the others wait, and the finished folder appears with a single rename.
"""
import fcntl
import os
import shutil
import subprocess

SEGMENT_SECONDS = 2
LOOP_SEGMENTS = 30
CACHE_VERSION = "media-v2"

# name, bandwidth, advertised resolution, advertised frame rate, encoding (size, rate) or None
# for the audio-only variant. The pictures are small so that encoding stays quick; the
# advertised attributes are what a real platform would list.
VARIANTS = [
    ("1080p60", 6000000, "1920x1080", "60.000", ("480x270", 60)),
    ("720p", 3000000, "1280x720", "30.000", ("426x240", 30)),
    ("480p", 1500000, "852x480", "30.000", ("320x180", 30)),
    ("audio_only", 160000, None, None, None),
]


def _start_encoding(folder, name, video):
    out = os.path.join(folder, name)
    os.makedirs(out)
    seconds = SEGMENT_SECONDS * LOOP_SEGMENTS
    args = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"]
    if video:
        size, rate = video
        args += ["-f", "lavfi", "-i", "testsrc=size=%s:rate=%d" % (size, rate)]
    args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
    args += ["-t", str(seconds)]
    if video:
        args += ["-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                 "-pix_fmt", "yuv420p", "-g", str(rate * SEGMENT_SECONDS), "-keyint_min", str(rate * SEGMENT_SECONDS),
                 "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*%d)" % SEGMENT_SECONDS]
    # The HLS muxer keeps one MPEG-TS muxer across segments, so continuity counters and
    # timestamps run on from one segment into the next as they do on a real live origin.
    args += ["-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_list_size", "0",
             "-hls_segment_filename", os.path.join(out, "%03d.ts"), os.path.join(out, "list.m3u8")]
    return subprocess.Popen(args)


def _keep_loop(folder, name):
    out = os.path.join(folder, name)
    os.remove(os.path.join(out, "list.m3u8"))
    files = sorted(os.listdir(out))
    if len(files) < LOOP_SEGMENTS:
        raise RuntimeError("ffmpeg made %d segments for %s" % (len(files), name))
    for extra in files[LOOP_SEGMENTS:]:
        os.remove(os.path.join(out, extra))


def ensure(directory):
    """Returns {variant name: [segment bytes, ...]}, encoding the segments the first time."""
    os.makedirs(directory, exist_ok=True)
    folder = os.path.join(directory, CACHE_VERSION)
    with open(os.path.join(directory, CACHE_VERSION + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(folder):
            work = folder + ".%d" % os.getpid()
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            # The variants are encoded side by side: a first start must stay well within the
            # time a test waits for the server's port line.
            jobs = [_start_encoding(work, name, video) for name, _, _, _, video in VARIANTS]
            if any(job.wait() != 0 for job in jobs):
                raise RuntimeError("ffmpeg failed to encode the test segments")
            for name, _, _, _, _ in VARIANTS:
                _keep_loop(work, name)
            os.rename(work, folder)
    media = {}
    for name, _, _, _, _ in VARIANTS:
        sub = os.path.join(folder, name)
        media[name] = [open(os.path.join(sub, f), "rb").read() for f in sorted(os.listdir(sub))]
    return folder, media
