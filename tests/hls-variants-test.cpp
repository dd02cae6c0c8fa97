// Quality strings and variant selection.
#include "hls-stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

hls_variant variant(const char *label, int height, int fps, int audio_only = 0)
{
    hls_variant v = {};
    snprintf(v.label, sizeof v.label, "%s", label);
    snprintf(v.url, sizeof v.url, "https://origin.test/%s.m3u8", label);
    v.height = height;
    v.fps = fps;
    v.audio_only = audio_only;
    v.bandwidth = height * 1000;
    return v;
}

hls_variant_list make_list(std::initializer_list<hls_variant> items)
{
    hls_variant_list list = {};
    for (const hls_variant &v : items)
        list.items[list.count++] = v;
    return list;
}

TEST(HlsVariants, ValidQuality)
{
    struct {
        const char *quality;
        int valid;
    } cases[] = {
        {nullptr, 1},
        {"", 1},
        {"720p60", 1},
        {"Audio_Only", 1},
        {"best", 1},
        {"720-p", 0},
        {"720 p", 0},
        {"720p\t", 0},
        {"caf\xc3\xa9", 0},
        {"abcdefghijklmnopqrstuvwxyzabcde", 1},   // 31 characters
        {"abcdefghijklmnopqrstuvwxyzabcdef", 0},  // 32 characters
        {"abcdefghijklmnopqrstuvwxyzabcdefghijk", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hls_valid_quality(c.quality), c.valid) << (c.quality ? c.quality : "(null)");
}

TEST(HlsVariants, SelectionInATypicalList)
{
    const hls_variant_list list = make_list({
        variant("1080p60", 1080, 60),
        variant("720p60", 720, 60),
        variant("720p", 720, 30),
        variant("480p", 480, 30),
        variant("audio", 0, 0, 1),
    });
    struct {
        const char *quality;
        int index;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"best", 0},
        {"BEST", 0},
        {"worst", 3},
        {"AUDIO", 4},
        {"audio_only", 4},
        {"720p", 2},     // exact label
        {"720p30", 2},   // nearest frame rate among the 720-line variants
        {"720p60", 1},   // exact label
        {"720p59", 1},   // nearest frame rate
        {"720p45", 1},   // equally near: the first stays
        {"900p", 1},     // tallest not above 900 lines
        {"144p", 3},     // nothing that small: the smallest video variant
        {"1080p", 0},
        {"720p60x", 1},  // trailing characters are ignored
        {"720p999", 1},  // no frame-rate preference: the first 720-line variant
        {"0p", 0},
        {"10000p", 0},
        {"99999999999999999999p", 0},
        {"p", 0},
        {"720", 0},
        {"source", 0},
        {"abcdefghijklmnopqrstuvwxyzabcde720p", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hls_select_variant(&list, c.quality), c.index) << (c.quality ? c.quality : "(null)");
}

TEST(HlsVariants, HeightWithoutFrameRateTakesTheFirstOfThatHeight)
{
    const hls_variant_list list = make_list({variant("720p60", 720, 60), variant("720p50", 720, 50)});
    EXPECT_EQ(hls_select_variant(&list, "720p"), 0);
    EXPECT_EQ(hls_select_variant(&list, "720p50"), 1);
    EXPECT_EQ(hls_select_variant(&list, "720p52"), 1);
}

TEST(HlsVariants, QualityIsLowerCasedAndCutAt31Characters)
{
    // Labels are compared case-sensitively against the lower-cased quality.
    hls_variant_list list = make_list({variant("1080p60", 1080, 60), variant("abc", 0, 0)});
    EXPECT_EQ(hls_select_variant(&list, "ABC"), 1);
    std::string long_label(31, 'x');
    snprintf(list.items[1].label, sizeof list.items[1].label, "%s", long_label.c_str());
    EXPECT_EQ(hls_select_variant(&list, (long_label + "yyyy").c_str()), 1);
}

TEST(HlsVariants, ListsWithoutVideoOrWithoutAudio)
{
    const hls_variant_list audio = make_list({variant("audio", 0, 0, 1), variant("160k", 0, 0, 1)});
    for (const char *q : {"best", "worst", "audio", "720p", "nonsense"})
        EXPECT_EQ(hls_select_variant(&audio, q), 0) << q;

    const hls_variant_list video = make_list({variant("1080p", 1080, 30), variant("360p", 360, 30)});
    EXPECT_EQ(hls_select_variant(&video, "audio"), 1);  // no audio variant: the last one

    const hls_variant_list empty = {};
    for (const char *q : {"", "best", "worst", "audio", "720p"})
        EXPECT_EQ(hls_select_variant(&empty, q), -1) << q;
    EXPECT_EQ(hls_select_variant(nullptr, "best"), -1);
}

TEST(HlsVariants, UnknownHeightsAndLabelsWithoutHeight)
{
    // Variants labelled by bandwidth have height 0: a height request skips them for the
    // "not taller" rule and lands on the last video variant.
    const hls_variant_list list = make_list({variant("2500k", 0, 0), variant("800k", 0, 0)});
    EXPECT_EQ(hls_select_variant(&list, "720p"), 1);
    EXPECT_EQ(hls_select_variant(&list, "800k"), 1);
    EXPECT_EQ(hls_select_variant(&list, "best"), 0);
}

} // namespace
