// Channel input as the user types it, and channel names as directory and search answers
// give them. Whatever the platform module hands out must be a channel it would store.
#include "fuzz.h"
#include "platform.h"
#include "youtube.h"

#include <cstring>

namespace {

const char *const platform_words[] = {nullptr, "twitch", "kick", "youtube", "yt", "Twitch", ""};

void check_channel(const char *platform, const char *channel)
{
    FUZZ_CHECK(platform && platform_canonical(platform) && strcmp(platform_canonical(platform), platform) == 0);
    FUZZ_CHECK(strnlen(channel, 101) <= 100);
    FUZZ_CHECK(platform_valid_channel(platform, channel));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in{data, size};
    unsigned choice = in.byte();
    std::string text = in.rest();
    const char *input = text.c_str();
    char channel[101];

    // Typed input, with or without a platform word, as the channel entry hands it over.
    const char *platform = platform_words[choice % (sizeof platform_words / sizeof *platform_words)];
    if (platform_parse_input(&platform, input, channel))
        check_channel(platform, channel);
    const char *rest = input;
    if (const platform_spec *row = platform_parse_prefix(&rest)) {
        FUZZ_CHECK(rest > input && rest <= input + text.size());
        platform = row->name;
        if (platform_parse_input(&platform, rest, channel))
            check_channel(platform, channel);
    }
    platform_auto_detect(input);

    char entry[128];
    for (int i = 0; i < (int)platform_count; i++) {
        const platform_spec *row = platform_at(i);
        if (row->parse_bare(input, channel))
            check_channel(row->name, channel);
        if (platform_normalize_suggestion(row->name, input, channel))
            check_channel(row->name, channel);
        if (platform_normalize_search(row->name, input, channel))
            FUZZ_CHECK(strnlen(channel, 101) <= 100);
        platform_valid_channel(row->name, input);
        platform_format_entry(row->name, input, entry, (int)(choice % sizeof entry));
        FUZZ_CHECK(choice % sizeof entry == 0 || strlen(entry) < choice % sizeof entry);
    }

    // A YouTube URL's path on both hosts, and a channel value from an answer.
    for (int short_host = 0; short_host < 2; short_host++)
        if (yt_parse_url_path(input, short_host, channel))
            check_channel("youtube", channel);
    if (yt_normalize_channel(input, channel))
        check_channel("youtube", channel);
    char url[256];
    if (yt_valid_channel(input, (int)strlen(input))) {
        yt_live_page_url(input, url);
        FUZZ_CHECK(strlen(url) < sizeof url);
    }
    return 0;
}
