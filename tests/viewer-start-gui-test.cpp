// The viewer's start in a real X server: the fonts and the first player are prepared beside the
// window's creation, and a font that cannot be opened or has no Unicode map still stops the
// viewer with its message.
#include <gtest/gtest.h>

#include <string>

#include "test-support.h"
#include "xvfb.h"

namespace {

TEST(ViewerStartGui, AFontThatCannotBeOpenedStopsTheViewerWithItsMessage)
{
    // A bitmap font whose one glyph has no Unicode character map: text could not be drawn with it.
    const std::string no_unicode_map =
        "STARTFONT 2.1\nFONT -test-tiny-medium-r-normal--18-180-75-75-c-100-misc-fontspecific\nSIZE 18 75 75\n"
        "FONTBOUNDINGBOX 10 18 0 -4\nCHARS 1\nSTARTCHAR M\nENCODING 77\nSWIDTH 500 0\nDWIDTH 10 0\n"
        "BBX 10 1 0 0\nBITMAP\nFFC0\nENDCHAR\nENDFONT\n";
    struct failing_font {
        const char *option;
        std::string content;  // empty: no file at all
        const char *message;
    };
    const failing_font cases[] = {
        {"--font", "", "vellicor: Could not open the requested font\n"},
        {"--emoji-font", "", "vellicor: Could not open the requested emoji font\n"},
        {"--font", no_unicode_map, "vellicor: Could not open the requested font\n"},
    };
    xvfb::server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    for (const auto &c : cases) {
        test_support::temp_dir tmp;
        std::string err = tmp.path + "/stderr", font = tmp.path + "/font.bdf";
        if (!c.content.empty())
            test_support::write_file(font, c.content);
        pid_t viewer = xvfb::spawn(x, {test_support::binary_path(), c.option, font, "--demo"},
                                   {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path,
                                    "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json", "SDL_AUDIODRIVER=dummy"},
                                   err);
        ASSERT_GT(viewer, 0);
        EXPECT_EQ(xvfb::wait_for(viewer, 60000), 1) << c.option;
        EXPECT_EQ(test_support::read_file(err), c.message) << c.option;
    }
}

}  // namespace
