// The viewer's start in a real X server: the fonts and the first player are prepared beside the
// window's creation, and a font that cannot be opened or has no Unicode map still stops the
// viewer with its message. A tabs file that cannot be used is moved aside before anything is
// written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
                                    "VELLICOR_TABS_FILE=" + tmp.path + "/tabs.json"},
                                   err);
        ASSERT_GT(viewer, 0);
        EXPECT_EQ(xvfb::wait_for(viewer, 60000), 1) << c.option;
        EXPECT_EQ(test_support::read_file(err), c.message) << c.option;
    }
}

// The viewer itself, through its start: the copy is made before the start-up save of a channel
// named on the command line writes the new file.
TEST(ViewerStartGui, ATabsFileThatCannotBeParsedIsMovedAsideAtStart)
{
    const std::string random("\x8f\0\xd3{\x1b\xff\"tabs\x07\n", 12), truncated = "{\"active\":0,\"tabs\":[{\"platform\":\"tw";
    struct {
        std::vector<std::string> args;
        std::string content;
        std::string written;  // what the new file holds, in part; empty: no new file
    } cases[] = {
        {{}, random, ""},
        {{"twitch", "somechan"}, truncated, "{\"platform\":\"twitch\",\"channel\":\"somechan\"}"},
    };
    xvfb::server x;
    ASSERT_GT(x.pid, 0) << "no X server";
    for (const auto &c : cases) {
        test_support::temp_dir tmp;
        std::string err = tmp.path + "/stderr", path = tmp.path + "/tabs.json";
        test_support::write_file(path, c.content);
        std::vector<std::string> argv = {test_support::binary_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Connections to the platforms are refused at once: nothing is to be played.
        pid_t viewer = xvfb::spawn(x, argv,
                                   {"VELLICOR_NO_DIALOG=1", "TMPDIR=" + tmp.path, "VELLICOR_TABS_FILE=" + path,
                                    "VELLICOR_CONNECT_TO=::127.0.0.1:1"},
                                   err);
        ASSERT_GT(viewer, 0);
        // Until its window is there, the viewer may not yet take SIGTERM as a request to quit.
        auto done = [&] {
            return xvfb::xdotool(x, {"search", "--name", "Vellicor"}) &&
                   test_support::read_file(path + ".broken") == c.content &&
                   (c.written.empty() || test_support::read_file(path).find(c.written) != std::string::npos);
        };
        for (long long deadline = xvfb::now_ms() + 30000; !done() && xvfb::now_ms() < deadline;)
            xvfb::pause_ms(50);
        EXPECT_TRUE(done()) << test_support::read_file(err);
        kill(viewer, SIGTERM);
        EXPECT_EQ(xvfb::wait_for(viewer, 30000), 0) << test_support::read_file(err);
        if (c.written.empty()) {
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing changed, so nothing was written";
        }
    }
}

}  // namespace
