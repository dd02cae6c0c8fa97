// The real viewer in a real X server: `vellicor --demo` plays the moving test picture, right
// way up, and leaves nothing behind when it is closed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test-support.h"
#include "xvfb.h"

namespace {

using xvfb::now_ms;
using xvfb::pause_ms;

bool dark(const unsigned char *p) { return p[0] + p[1] + p[2] < 60; }

// The picture's clock box is at its top-left corner; its bottom-left corner is plain red.
struct corners {
    int top = -1, bottom = -1;  // rows where the picture begins and ends in the probe column
    int red_top = 0, red_bottom = 0;  // red pixels of 1600 in the 40 x 40 corner squares
};

corners look_at_corners(const xvfb::image &shot)
{
    const int column = 600;  // clear of the status banner at the top-left
    corners c;
    for (int y = 0; y < shot.height && c.top < 0; y++)
        if (!dark(shot.at(column, y)))
            c.top = y;
    for (int y = shot.height - 1; y >= 0 && c.bottom < 0; y--)
        if (!dark(shot.at(column, y)))
            c.bottom = y;
    if (c.bottom - c.top <= 200)
        return c;
    for (int y = 0; y < 40; y++)
        for (int xx = 0; xx < 40; xx++) {
            const unsigned char *t = shot.at(xx, c.top + 2 + y), *b = shot.at(xx, c.bottom - 2 - y);
            c.red_top += t[0] > 200 && t[1] < 60 && t[2] < 60;
            c.red_bottom += b[0] > 200 && b[1] < 60 && b[2] < 60;
        }
    return c;
}

TEST(ViewerDemoGui, PlaysTheMovingTestPictureRightWayUp)
{
    xvfb::server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    test_support::temp_dir tmp;
    pid_t viewer = xvfb::spawn(x, {test_support::binary_path(), "--demo"},
                               {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                                "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json"});
    ASSERT_GT(viewer, 0);

    // The picture sits in the video area on the left: 1280 x 800 with the chat pane on the right.
    // A screen read while the window is still being laid out or a frame is being swapped in can
    // show a mix of states, so look until one read shows the whole picture right way up. An
    // upside-down picture never does: its bottom-left corner is the clock box, never all red.
    xvfb::image first;
    corners seen;
    bool upright = false;
    for (long long deadline = now_ms() + 90000; now_ms() < deadline && !upright; pause_ms(250)) {
        first = xvfb::capture(x);
        if (first.width != 1280 || first.height != 800)
            continue;
        seen = look_at_corners(first);
        if (seen.bottom - seen.top <= 200)
            continue;
        upright = seen.red_bottom == 1600 && seen.red_top < 1200;
    }
    ASSERT_GT(seen.bottom - seen.top, 200) << "the test picture never appeared";
    EXPECT_TRUE(upright) << "last look: " << seen.red_bottom << " red pixels of 1600 at the bottom-left, "
                         << seen.red_top << " at the top-left";

    // It moves: a later frame differs inside the video area.
    bool moved = false;
    for (int attempt = 0; attempt < 40 && !moved; attempt++) {
        pause_ms(250);
        xvfb::image later = xvfb::capture(x);
        if (later.width != first.width || later.height != first.height)
            continue;
        for (int y = seen.top; y <= seen.bottom && !moved; y++)
            for (int xx = 0; xx < 900 && !moved; xx++)
                moved = memcmp(first.at(xx, y), later.at(xx, y), 3) != 0;
    }
    EXPECT_TRUE(moved) << "the video area did not change";

    // Closing the window ends the viewer cleanly and leaves no temporary folder behind.
    kill(viewer, SIGTERM);
    EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << "a temporary file or folder was left behind";
}

}  // namespace
