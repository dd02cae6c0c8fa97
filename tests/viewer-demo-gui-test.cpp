// The real viewer in a real X server: `vellicor --demo` plays the moving test picture, right
// way up, and leaves nothing behind when it is closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "test-support.h"
#include "x-session.h"

namespace {

using namespace test_support;

bool dark(const unsigned char *p) { return p[0] + p[1] + p[2] < 60; }

TEST(ViewerDemoGui, PlaysTheMovingTestPictureRightWayUp)
{
    x_server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    test_support::temp_dir tmp;
    pid_t viewer = spawn_process({test_support::binary_path(), "--demo"},
                         {"DISPLAY=" + x.name(), "VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                          "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json", "SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(viewer, 0);

    // The picture sits in the video area on the left: 1280 x 800 with the chat pane on the right.
    const int column = 600;  // clear of the status banner at the top-left
    screenshot first;
    int top = -1, bottom = -1;
    long long deadline = monotonic_ms() + 60000;
    while (monotonic_ms() < deadline && bottom - top <= 200) {
        pause_ms(250);
        top = bottom = -1;
        first = take_screenshot(x);
        if (first.width != 1280 || first.height != 800)
            continue;
        for (int y = 0; y < first.height && top < 0; y++)
            if (!dark(first.at(column, y)))
                top = y;
        for (int y = first.height - 1; y >= 0 && bottom < 0; y--)
            if (!dark(first.at(column, y)))
                bottom = y;
    }
    ASSERT_GT(bottom - top, 200) << "the test picture never appeared";

    // The picture's clock box is at its top-left corner; its bottom-left corner is plain red.
    int red_top = 0, red_bottom = 0;
    for (int y = 0; y < 40; y++)
        for (int xx = 0; xx < 40; xx++) {
            const unsigned char *t = first.at(xx, top + 2 + y), *b = first.at(xx, bottom - 2 - y);
            red_top += t[0] > 200 && t[1] < 60 && t[2] < 60;
            red_bottom += b[0] > 200 && b[1] < 60 && b[2] < 60;
        }
    EXPECT_EQ(red_bottom, 1600) << "the bottom-left corner should be the red bar";
    EXPECT_LT(red_top, 1200) << "the clock box should be at the top-left: the picture is upside down";

    // It moves: a later frame differs inside the video area.
    screenshot later;
    bool moved = false;
    for (int attempt = 0; attempt < 40 && !moved; attempt++) {
        pause_ms(250);
        later = take_screenshot(x);
        if (later.width != first.width || later.height != first.height)
            continue;
        for (int y = top; y <= bottom && !moved; y++)
            for (int xx = 0; xx < 900 && !moved; xx++)
                moved = memcmp(first.at(xx, y), later.at(xx, y), 3) != 0;
    }
    EXPECT_TRUE(moved) << "the video area did not change";

    // Closing the window ends the viewer cleanly and leaves no temporary folder behind.
    kill(viewer, SIGTERM);
    EXPECT_EQ(wait_for_exit(viewer, 30000), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << "a temporary file or folder was left behind";
}

}  // namespace
