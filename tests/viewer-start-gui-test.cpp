// The viewer's start in a real X server: the fonts and the first player are prepared beside the
// window's creation, and a font that cannot be opened still stops the viewer with its message.
#include <gtest/gtest.h>

#include <string>

#include "test-support.h"
#include "xvfb.h"

namespace {

TEST(ViewerStartGui, AFontThatCannotBeOpenedStopsTheViewerWithItsMessage)
{
    struct failing_font {
        const char *option, *message;
    };
    const failing_font cases[] = {
        {"--font", "vellicor: Could not open the requested font\n"},
        {"--emoji-font", "vellicor: Could not open the requested emoji font\n"},
    };
    xvfb::server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    for (const auto &c : cases) {
        test_support::temp_dir tmp;
        std::string err = tmp.path + "/stderr";
        pid_t viewer = xvfb::spawn(x, {test_support::binary_path(), c.option, tmp.path + "/missing.ttf", "--demo"},
                                   {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                                    "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json", "SDL_AUDIODRIVER=dummy"},
                                   err);
        ASSERT_GT(viewer, 0);
        EXPECT_EQ(xvfb::wait_for(viewer, 60000), 1) << c.option;
        EXPECT_EQ(test_support::read_file(err), c.message) << c.option;
    }
}

}  // namespace
