// The tabs file is written by a thread of its own, beside the viewer's main thread: changes
// made faster than the disk takes them end with the newest store in the file, nothing but the
// file is left in its folder, and the last change is written before the viewer ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "test-support.h"
#include "vellicor.h"

namespace {

TEST(TabSaver, TheNewestStoreReachesTheFileAndTheLastOneBeforeTheEnd)
{
    test_support::temp_dir dir;
    std::string path = dir.path + "/tabs.json";
    auto app = std::make_unique<application>();
    tab_store_init(&app->tabs);
    app->tabs_path = path.data();
    for (int i = 0; i < 300; i++) {
        std::string channel = "chan" + std::to_string(i);
        ASSERT_GE(tab_store_open(&app->tabs, "twitch", channel.c_str(), 0), 0);
        save_tabs(app.get());
    }
    wait_tab_saves(app.get());
    EXPECT_NE(test_support::read_file(path).find("\"channel\":\"chan299\""), std::string::npos);
    EXPECT_EQ(app->feedback[0], 0) << app->feedback;

    // Each round starts a writer of its own, so that a writer ending before the waiting store
    // is written would show in some round.
    for (int round = 0; round < 50; round++) {
        std::string channel = "last" + std::to_string(round);
        ASSERT_GE(tab_store_open(&app->tabs, "kick", channel.c_str(), 0), 0);
        save_tabs(app.get());
        stop_tab_saver(app.get());
        ASSERT_EQ(app->saver, nullptr);
        ASSERT_NE(test_support::read_file(path).find("\"channel\":\"" + channel + "\""), std::string::npos)
            << "round " << round;
    }
    int entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        entries += entry.path().filename() == "tabs.json" ? 1 : 100;
    EXPECT_EQ(entries, 1) << "a temporary file was left beside the tabs file";
    app->tabs_path = nullptr;
}

} // namespace
