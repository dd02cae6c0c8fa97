// A live channel played by real libmpv from "vellicor-hls://N": the engine resolves it on
// the fake platform, libmpv reads the MPEG-TS bytes through the protocol and decodes them.
#include "hls-harness.h"

#include <gtest/gtest.h>
#include <mpv/client.h>

#include <chrono>
#include <string>

using namespace test_support;

namespace {

// Owns the libmpv handle. A null handle means it was already destroyed by the test.
struct mpv_player {
    mpv_handle *mpv = mpv_create();
    ~mpv_player()
    {
        // The test terminates the player itself and sets mpv to null, so the destructor skips it.
        if (mpv)
            mpv_terminate_destroy(mpv);
    }
};

TEST(HlsMpv, PlaysALiveChannelThroughTheProtocol)
{
    hls_engine engine;
    ASSERT_NE(engine.net, nullptr);
    mpv_player player;
    ASSERT_NE(player.mpv, nullptr);
    // Each option is split at '='. Null video and audio outputs let the test run without a window
    // or a sound device.
    for (const char *option : {"vo=null", "ao=null", "terminal=no", "audio-display=no", "cache=no"}) {
        std::string o = option;
        size_t eq = o.find('=');
        ASSERT_EQ(mpv_set_option_string(player.mpv, o.substr(0, eq).c_str(), o.substr(eq + 1).c_str()), 0) << option;
    }
    ASSERT_EQ(mpv_initialize(player.mpv), 0);
    ASSERT_EQ(hls_net_register_mpv(engine.net, player.mpv), 0);

    char uri[64];
    // On the fake platform, the engine resolves the 480p variant with Kick fallback off.
    hls_stream *s = hls_stream_start(engine.net, "kick", "live_mpv", nullptr, "480p", 0, uri, sizeof uri);
    ASSERT_NE(s, nullptr);
    // The settings the viewer uses for an engine stream.
    const char *settings[][2] = {
        {"options/demuxer", "lavf"},
        {"options/demuxer-lavf-format", "mpegts"},
        {"options/demuxer-lavf-probesize", "32768"},
        {"options/demuxer-lavf-analyzeduration", "0.05"},
        {"options/demuxer-lavf-o", "fflags=+nobuffer"},
    };
    for (const auto &setting : settings)
        ASSERT_EQ(mpv_set_property_string(player.mpv, setting[0], setting[1]), 0) << setting[0];
    // The settings force lavf's MPEG-TS demuxer with a small probe and no buffering, so playback
    // starts from the protocol's byte stream without format guessing.
    const char *load[] = {"loadfile", uri, nullptr};
    ASSERT_EQ(mpv_command(player.mpv, load), 0);
    mpv_observe_property(player.mpv, 0, "playback-time", MPV_FORMAT_DOUBLE);

    double first = -1, latest = -1;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);  // hang guard
    // The loop stops at the three-minute guard, at end-of-file, or once playback time has advanced
    // three seconds past its first value.
    while (std::chrono::steady_clock::now() < deadline && !ended && !(first >= 0 && latest >= first + 3.0)) {
        mpv_event *ev = mpv_wait_event(player.mpv, 0.5);
        if (ev->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            auto *prop = (mpv_event_property *)ev->data;
            if (prop->format == MPV_FORMAT_DOUBLE) {
                latest = *(double *)prop->data;
                if (first < 0)
                    first = latest;
            }
        } else if (ev->event_id == MPV_EVENT_END_FILE) {
            ended = true;
        }
    }
    EXPECT_FALSE(ended);
    EXPECT_GE(first, 0.0) << "playback never started";
    EXPECT_GE(latest, first + 3.0) << "playback time did not advance";

    hls_event e;
    // Resolving the stream queued a ready event that carries the requested quality.
    ASSERT_EQ(hls_stream_poll(s, &e), 1);
    EXPECT_EQ(e.kind, hls_event_ready);
    EXPECT_STREQ(e.quality, "480p");

    // The player gives the stream up first, then the shell, as the viewer does.
    const char *stop[] = {"stop", nullptr};
    // The player is stopped and destroyed before the shell's stop, so its hold on the stream is
    // already gone when hls_stream_stop runs.
    mpv_command(player.mpv, stop);
    mpv_terminate_destroy(player.mpv);
    player.mpv = nullptr;
    hls_stream_stop(s);
}

} // namespace
