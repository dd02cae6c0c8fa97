// The stream engine alone to libmpv's first frame, shared by the benchmarks that compare
// against it: a headless libmpv player (no video or audio output) loads the engine's stream
// with the viewer's demuxer settings, and the time runs from hls_stream_start to libmpv's
// first playback restart.
#pragma once

#include "hls-stream.h"

#include <mpv/client.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

inline double engine_ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A player without outputs that trusts the fake server's CA (for libmpv's own HTTP).
inline mpv_handle *headless_player(const std::string &ca_file)
{
    mpv_handle *mpv = mpv_create();
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "ao", "null");
    mpv_set_option_string(mpv, "terminal", "no");
    mpv_set_option_string(mpv, "tls-ca-file", ca_file.c_str());
    mpv_set_option_string(mpv, "tls-verify", "yes");
    mpv_initialize(mpv);
    return mpv;
}

// Waits for the first frame (playback restart); false on end of file or after 30 s.
inline bool wait_playback_restart(mpv_handle *mpv)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        mpv_event *ev = mpv_wait_event(mpv, 0.1);
        if (ev->event_id == MPV_EVENT_PLAYBACK_RESTART)
            return true;
        if (ev->event_id == MPV_EVENT_END_FILE)
            return false;
    }
    return false;
}

inline void set_all(mpv_handle *mpv, const std::vector<std::pair<const char *, std::string>> &settings)
{
    for (const auto &setting : settings)
        mpv_set_property_string(mpv, setting.first, setting.second.c_str());
}

// Milliseconds from the start of an engine stream of (platform, channel) to libmpv's first
// frame through our protocol; -1 when no frame came. With `nobuffer` the demuxer also gets
// "fflags=+nobuffer" (which makes lavf drop the packets it read while probing).
inline double first_frame_engine(hls_net *net, const std::string &ca_file, const char *platform,
                                 const std::string &channel, bool nobuffer = false)
{
    mpv_handle *mpv = headless_player(ca_file);
    hls_net_register_mpv(net, mpv);
    auto start = std::chrono::steady_clock::now();
    char uri[64];
    hls_stream *s = hls_stream_start(net, platform, channel.c_str(), nullptr, nullptr, 0, uri, sizeof uri);
    set_all(mpv, {{"options/demuxer", "lavf"},
                  {"options/demuxer-lavf-format", "mpegts"},
                  {"options/demuxer-lavf-probesize", "32768"},
                  {"options/demuxer-lavf-analyzeduration", "0.05"},
                  {"options/demuxer-lavf-o", nobuffer ? "fflags=+nobuffer" : ""},
                  {"options/initial-audio-sync", "no"},
                  {"options/audio-buffer", "0.05"}});
    const char *load[] = {"loadfile", uri, nullptr};
    mpv_command(mpv, load);
    double took = wait_playback_restart(mpv) ? engine_ms_since(start) : -1;
    mpv_terminate_destroy(mpv);
    hls_stream_stop(s);
    return took;
}
