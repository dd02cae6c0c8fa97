// The tabs file as the viewer finds it at start-up, whatever it holds. Whatever the loader
// keeps must be a store that the rest of the viewer can trust.
#include "fuzz.h"
#include "hls-stream.h"
#include "platform.h"
#include "tabs.h"

#include <unistd.h>

#include <cstring>

namespace {

// The temporary file that every run overwrites with the input; it is set once in
// LLVMFuzzerInitialize and unlinked at exit.
std::string path;

// is_tab separates open tabs from recent entries. Only an open tab may have an empty channel, and
// it must then be an unpinned twitch tab. Only open tabs may be pinned, and then only as 0 or 1.
// Nothing loaded from the file may be a demo tab.
void check_tab(const stream_tab &tab, bool is_tab)
{
    FUZZ_CHECK(strnlen(tab.platform, sizeof tab.platform) < sizeof tab.platform);
    FUZZ_CHECK(strnlen(tab.channel, sizeof tab.channel) < sizeof tab.channel);
    FUZZ_CHECK(platform_canonical(tab.platform) && strcmp(platform_canonical(tab.platform), tab.platform) == 0);
    FUZZ_CHECK(tab.demo == 0);
    if (is_tab && !tab.channel[0])
        FUZZ_CHECK(strcmp(tab.platform, "twitch") == 0 && !tab.pinned);
    else
        FUZZ_CHECK(platform_valid_channel(tab.platform, tab.channel));
    FUZZ_CHECK(tab.pinned == 0 || (is_tab && tab.pinned == 1));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("TMPDIR");
    char name[4096];
    // TMPDIR is used only when it is an absolute path, otherwise /tmp; mkstemp then replaces the
    // six X characters.
    snprintf(name, sizeof name, "%s/vellicor-fuzz-tabs-XXXXXX", dir && dir[0] == '/' ? dir : "/tmp");
    int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    path = name;
    atexit([] { unlink(path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input is written to disk byte for byte so the loader reads it through its normal file
    // path, as at start-up.
    FILE *file = fopen(path.c_str(), "wb");
    FUZZ_CHECK(file && fwrite(data, 1, size, file) == size && fclose(file) == 0);
    tab_store store;
    tab_store_init(&store);
    tab_store_load(&store, path.c_str());
    FUZZ_CHECK(store.tab_count >= 0 && store.tab_count <= tab_limit);
    FUZZ_CHECK(store.recent_count >= 0 && store.recent_count <= recent_limit);
    // With no tabs the active index must be 0; otherwise it must name one of the loaded tabs.
    FUZZ_CHECK(store.active >= 0 && (store.active < store.tab_count || store.active == 0));
    static const stream_tab zero = {};
    // Every slot past tab_count must be all zero bytes, compared against a value-initialised
    // stream_tab.
    for (int i = 0; i < tab_limit; i++) {
        if (i < store.tab_count)
            check_tab(store.tabs[i], true);
        else
            FUZZ_CHECK(memcmp(&store.tabs[i], &zero, sizeof zero) == 0);
    }
    // Recent entries are unique by the platform and channel pair; the same channel on two
    // platforms is allowed.
    for (int i = 0; i < store.recent_count; i++) {
        check_tab(store.recent[i], false);
        for (int j = 0; j < i; j++)
            FUZZ_CHECK(strcmp(store.recent[i].platform, store.recent[j].platform) != 0 ||
                       strcmp(store.recent[i].channel, store.recent[j].channel) != 0);
    }
    FUZZ_CHECK(tab_store_pin_count(&store) <= pin_limit);
    // Each setting is checked only when its has_ flag says the file supplied it.
    if (store.has_chat_mode)
        FUZZ_CHECK(store.chat_mode >= tab_chat_side && store.chat_mode <= tab_chat_hidden);
    if (store.has_last_chat_mode)
        FUZZ_CHECK(store.last_chat_mode == tab_chat_side || store.last_chat_mode == tab_chat_overlay);
    if (store.has_chat_left)
        FUZZ_CHECK(store.chat_left == 0 || store.chat_left == 1);
    if (store.has_quality)
        FUZZ_CHECK(strnlen(store.quality, sizeof store.quality) < sizeof store.quality &&
                   hls_valid_quality(store.quality));
    // The live-tab list is given room for four entries, so the count must not exceed that.
    int live[4];
    int count = tab_store_live_tabs(&store, live);
    FUZZ_CHECK(count >= 0 && count <= 4);
    return 0;
}
