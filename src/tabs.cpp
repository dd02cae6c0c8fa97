// The tab store's rules and its JSON tabs file.
#include "tabs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json.h"
#include "platform.h"

namespace {

constexpr long tabs_file_limit = 0x10000; // largest tabs file that is read, in bytes
constexpr int keep_aside_limit = 100;      // names tried for a tabs file moved out of the way

bool is_blank(const stream_tab &tab)
{
    return tab.channel[0] == '\0';
}

bool same_pair(const stream_tab &tab, const char *platform, const char *channel)
{
    return strcmp(tab.platform, platform) == 0 && strcmp(tab.channel, channel) == 0;
}

void set_tab(stream_tab *tab, const char *platform, const char *channel, int demo)
{
    memset(tab, 0, sizeof *tab);
    snprintf(tab->platform, sizeof tab->platform, "%s", platform);
    snprintf(tab->channel, sizeof tab->channel, "%s", channel);
    tab->demo = demo;
}

bool valid_pair(const stream_tab &tab)
{
    return platform_valid_channel(tab.platform, tab.channel);
}

// A tab that the file keeps: not the demo tab, not blank, a valid pair.
bool stored_tab(const stream_tab &tab)
{
    return !tab.demo && !is_blank(tab) && valid_pair(tab);
}

// Removes a tab and moves the later ones down, clearing the freed last record; `active` is
// left to the caller.
void drop_tab(tab_store *store, int index)
{
    memmove(&store->tabs[index], &store->tabs[index + 1],
            sizeof(stream_tab) * static_cast<size_t>(store->tab_count - index - 1));
    store->tab_count--;
    memset(&store->tabs[store->tab_count], 0, sizeof(stream_tab));
}

// Drops the active tab when it is blank; returns `index` adjusted for the removal.
int drop_blank_active(tab_store *store, int index)
{
    if (store->tab_count > 0 && is_blank(store->tabs[store->active])) {
        int blank = store->active;
        drop_tab(store, blank);
        if (index > blank)
            index--;
    }
    return index;
}

bool valid_quality_name(const char *quality)
{
    if (!quality)
        return false;
    size_t length = strnlen(quality, 32);
    if (length < 1 || length > 31)
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = quality[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

const char *chat_mode_name(int mode)
{
    return mode == tab_chat_overlay ? "overlay" : mode == tab_chat_hidden ? "hidden" : "side";
}

// "side", "overlay" and (when allowed) "hidden" as a chat mode.
bool parse_chat_mode(const char *name, bool allow_hidden, int *out)
{
    if (!name)
        return false;
    if (strcmp(name, "side") == 0)
        *out = tab_chat_side;
    else if (strcmp(name, "overlay") == 0)
        *out = tab_chat_overlay;
    else if (allow_hidden && strcmp(name, "hidden") == 0)
        *out = tab_chat_hidden;
    else
        return false;
    return true;
}

// The active tab's index among the tabs written to the file: with an active tab that is
// not written, the next written tab after it, or the last written tab.
int saved_active_index(const tab_store *store)
{
    int written = 0, below = 0;
    for (int i = 0; i < store->tab_count; i++) {
        if (!stored_tab(store->tabs[i]))
            continue;
        written++;
        if (i < store->active)
            below++;
    }
    return written > 0 && below >= written ? written - 1 : below;
}

void write_tab_array(std::string &out, const stream_tab *items, int count, bool tabs)
{
    out += '[';
    bool first = true;
    for (int i = 0; i < count; i++) {
        const stream_tab &tab = items[i];
        if (tabs ? !stored_tab(tab) : !valid_pair(tab))
            continue;
        // Valid platforms and channels hold nothing that JSON would need escaped.
        char element[160];
        snprintf(element, sizeof element, "%s{\"platform\":\"%s\",\"channel\":\"%s\"}", first ? "" : ",",
                 tab.platform, tab.channel);
        out += element;
        first = false;
    }
    out += ']';
}

std::string store_json(const tab_store *store)
{
    char field[96];
    snprintf(field, sizeof field, "{\"active\":%d,\"tabs\":", saved_active_index(store));
    std::string out = field;
    write_tab_array(out, store->tabs, store->tab_count, true);
    out += ",\"recent\":";
    write_tab_array(out, store->recent, store->recent_count, false);
    if (store->has_chat_mode) {
        snprintf(field, sizeof field, ",\"chat_mode\":\"%s\"", chat_mode_name(store->chat_mode));
        out += field;
    }
    if (store->has_last_chat_mode) {
        snprintf(field, sizeof field, ",\"last_chat_mode\":\"%s\"", chat_mode_name(store->last_chat_mode));
        out += field;
    }
    if (store->has_chat_left) {
        snprintf(field, sizeof field, ",\"chat_side\":\"%s\"", store->chat_left ? "left" : "right");
        out += field;
    }
    if (store->has_quality && valid_quality_name(store->quality)) {
        snprintf(field, sizeof field, ",\"quality\":\"%s\"", store->quality);
        out += field;
    }
    out += "}\n";
    return out;
}

// Creates the folders of a path's directories, outermost first; existing ones are fine.
void ensure_parent_dir(const char *path)
{
    std::string prefix = path;
    for (size_t i = 1; i < prefix.size(); i++) {
        if (prefix[i] != '/' || prefix[i - 1] == '/')
            continue;
        mkdir(prefix.substr(0, i).c_str(), 0777);
    }
}

// Creates the temporary file only when no file or link of that name exists, so that
// nothing planted there is written through. A leftover of an earlier process that had the
// same id is removed once.
int create_temporary(const std::string &path)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && unlink(path.c_str()) == 0)
        fd = open(path.c_str(), flags, 0666);
    return fd;
}

// Makes a finished rename durable: syncs the folder that holds the file.
void sync_parent_dir(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The whole file when it is a regular file of 1 to 64 KiB, as a tab_file_ state:
// tab_file_read with the text, or why not (errno in `error` when it cannot be read).
int read_file_text(const char *path, std::string &text, int *error)
{
    // Non-blocking, so that a named pipe in place of the file cannot stall the viewer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT || errno == ENOTDIR ? tab_file_absent : tab_file_unreadable;
    }
    struct stat info;
    FILE *file = nullptr;
    int state = tab_file_unusable;
    if (fstat(fd, &info) != 0) {
        *error = errno;
        state = tab_file_unreadable;
    } else if (S_ISDIR(info.st_mode)) {
        *error = EISDIR;
        state = tab_file_unreadable;
    } else if (S_ISREG(info.st_mode) && info.st_size >= 1 && info.st_size <= tabs_file_limit) {
        file = fdopen(fd, "rb");
    }
    if (!file) {
        if (state == tab_file_unusable)
            *error = 0;
        close(fd);
        return state;
    }
    text.resize(static_cast<size_t>(info.st_size));
    errno = 0;
    size_t got = fread(text.data(), 1, text.size(), file);
    // A file that shrank while it was read is a file being rewritten: not a tabs file now.
    state = got == text.size() ? tab_file_read : ferror(file) ? tab_file_unreadable : tab_file_unusable;
    *error = state == tab_file_unreadable ? (errno ? errno : EIO) : 0;
    fclose(file);
    return state;
}

// Renames without replacing what is at `to`: -1 with errno EEXIST when something is.
int move_without_replacing(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without that rename: a second name, which is never made over an
    // existing one, then the old name removed.
    if (link(from, to) != 0)
        return -1;
    unlink(from);
    return 0;
}

const char *member_string(const json_value *object, const char *key)
{
    return json_string_get(json_object_get(object, key));
}

// The "recent" array, oldest first through remember, so that the file's order is kept and
// a duplicate ends at its earliest place.
void load_recent_list(tab_store *store, const json_value *root)
{
    const json_value *recent = json_object_get(root, "recent");
    int count = json_array_length(recent);
    if (count > recent_limit)
        count = recent_limit;
    for (int i = count - 1; i >= 0; i--) {
        const json_value *item = json_array_at(recent, i);
        const char *platform = member_string(item, "platform");
        const char *channel = member_string(item, "channel");
        if (platform_valid_channel(platform, channel))
            tab_store_remember(store, platform_canonical(platform), channel);
    }
}

void load_tabs_list(tab_store *store, const json_value *root)
{
    const json_value *tabs = json_object_get(root, "tabs");
    int count = json_array_length(tabs);
    for (int i = 0; i < count && store->tab_count < tab_limit; i++) {
        const json_value *item = json_array_at(tabs, i);
        const char *platform = member_string(item, "platform");
        const char *channel = member_string(item, "channel");
        if (!platform_valid_channel(platform, channel))
            continue;
        platform = platform_canonical(platform);
        if (tab_store_find(store, platform, channel) >= 0)
            continue;
        set_tab(&store->tabs[store->tab_count++], platform, channel, 0);
    }
}

void load_store_prefs(tab_store *store, const json_value *root)
{
    store->has_chat_mode = parse_chat_mode(member_string(root, "chat_mode"), true, &store->chat_mode);
    store->has_last_chat_mode =
        parse_chat_mode(member_string(root, "last_chat_mode"), false, &store->last_chat_mode);
    const char *side = member_string(root, "chat_side");
    if (side && (strcmp(side, "left") == 0 || strcmp(side, "right") == 0)) {
        store->has_chat_left = 1;
        store->chat_left = side[0] == 'l';
    }
    const char *quality = member_string(root, "quality");
    if (valid_quality_name(quality)) {
        store->has_quality = 1;
        snprintf(store->quality, sizeof store->quality, "%s", quality);
    }
}

// A set environment value: present and not empty.
const char *env_value(const char *name)
{
    const char *value = getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

void tab_store_init(tab_store *store)
{
    memset(store, 0, sizeof *store);
}

int tab_store_find(const tab_store *store, const char *platform, const char *channel)
{
    if (!platform || !channel || !*channel)
        return -1;
    for (int i = 0; i < store->tab_count; i++)
        if (!store->tabs[i].demo && same_pair(store->tabs[i], platform, channel))
            return i;
    return -1;
}

void tab_store_remember(tab_store *store, const char *platform, const char *channel)
{
    if (!platform_valid_channel(platform, channel))
        return;
    // A copy first: the pair may be one of the entries that are about to move.
    stream_tab pair;
    set_tab(&pair, platform, channel, 0);
    int at = store->recent_count;
    for (int i = 0; i < store->recent_count; i++) {
        if (same_pair(store->recent[i], pair.platform, pair.channel)) {
            at = i;
            break;
        }
    }
    if (at == store->recent_count) {
        if (store->recent_count < recent_limit)
            store->recent_count++;
        else
            at = recent_limit - 1; // the oldest entry is lost
    }
    memmove(&store->recent[1], &store->recent[0], sizeof(stream_tab) * static_cast<size_t>(at));
    store->recent[0] = pair;
}

int tab_store_open(tab_store *store, const char *platform, const char *channel, int new_tab)
{
    if (!platform_valid_channel(platform, channel))
        return -1;
    // A copy first: the pair may be read from a tab or recent entry that moves below.
    stream_tab pair;
    set_tab(&pair, platform, channel, 0);
    platform = pair.platform;
    channel = pair.channel;
    int existing = tab_store_find(store, platform, channel);
    if (existing >= 0) {
        if (!new_tab && store->tab_count > 0 && existing != store->active)
            existing = drop_blank_active(store, existing);
        store->active = existing;
    } else if (new_tab) {
        if (store->tab_count == tab_limit) {
            int evicted = store->active == 0 ? 1 : 0;
            drop_tab(store, evicted);
            if (store->active > evicted)
                store->active--;
        }
        set_tab(&store->tabs[store->tab_count], platform, channel, 0);
        store->active = store->tab_count++;
    } else if (store->tab_count > 0) {
        set_tab(&store->tabs[store->active], platform, channel, 0);
    } else {
        set_tab(&store->tabs[0], platform, channel, 0);
        store->tab_count = 1;
        store->active = 0;
    }
    tab_store_remember(store, platform, channel);
    return store->active;
}

int tab_store_add_blank(tab_store *store)
{
    for (int i = 0; i < store->tab_count; i++) {
        if (is_blank(store->tabs[i])) {
            store->active = i;
            return i;
        }
    }
    if (store->tab_count == tab_limit)
        return -1;
    set_tab(&store->tabs[store->tab_count], "twitch", "", 0);
    store->active = store->tab_count++;
    return store->active;
}

int tab_store_close(tab_store *store, int index)
{
    if (index < 0 || index >= store->tab_count)
        return 0;
    drop_tab(store, index);
    if (store->tab_count == 0)
        store->active = 0;
    else if (store->active > index)
        store->active--;
    else if (store->active >= store->tab_count)
        store->active = store->tab_count - 1;
    return 1;
}

int tab_store_switch(tab_store *store, int index)
{
    if (index < 0 || index >= store->tab_count || index == store->active)
        return 0;
    index = drop_blank_active(store, index);
    store->active = index;
    const stream_tab &tab = store->tabs[index];
    if (!tab.demo && !is_blank(tab))
        tab_store_remember(store, tab.platform, tab.channel);
    return 1;
}

int tab_store_move(tab_store *store, int from, int to)
{
    if (from < 0 || from >= store->tab_count || to < 0 || to >= store->tab_count || from == to)
        return 0;
    stream_tab moved = store->tabs[from];
    if (from < to)
        memmove(&store->tabs[from], &store->tabs[from + 1], sizeof(stream_tab) * static_cast<size_t>(to - from));
    else
        memmove(&store->tabs[to + 1], &store->tabs[to], sizeof(stream_tab) * static_cast<size_t>(from - to));
    store->tabs[to] = moved;
    int &active = store->active;
    if (active == from)
        active = to;
    else if (from < active && active <= to)
        active--;
    else if (to <= active && active < from)
        active++;
    return 1;
}

int tab_store_pin_count(const tab_store *store)
{
    int count = 0;
    for (int i = 0; i < store->tab_count; i++)
        if (store->tabs[i].pinned && !is_blank(store->tabs[i]))
            count++;
    return count;
}

int tab_store_set_pinned(tab_store *store, int index, int pinned)
{
    if (index < 0 || index >= store->tab_count || is_blank(store->tabs[index]))
        return 0;
    stream_tab &tab = store->tabs[index];
    if (pinned && !tab.pinned && tab_store_pin_count(store) >= pin_limit)
        return 0;
    tab.pinned = pinned ? 1 : 0;
    return 1;
}

void tab_store_unpin_all(tab_store *store)
{
    for (int i = 0; i < store->tab_count; i++)
        store->tabs[i].pinned = 0;
}

int tab_store_live_tabs(const tab_store *store, int *out)
{
    if (store->tab_count == 0)
        return 0;
    int count = 0;
    int active = store->active;
    bool active_live = active >= 0 && active < store->tab_count && !is_blank(store->tabs[active]);
    if (active_live)
        out[count++] = active;
    for (int i = 0; i < store->tab_count && count < pin_limit; i++) {
        const stream_tab &tab = store->tabs[i];
        if (tab.pinned && !is_blank(tab) && !(active_live && i == active))
            out[count++] = i;
    }
    for (int i = 1; i < count; i++) { // insertion sort of at most four indices
        int value = out[i], j = i;
        for (; j > 0 && out[j - 1] > value; j--)
            out[j] = out[j - 1];
        out[j] = value;
    }
    return count;
}

char *tab_store_default_path(void)
{
    if (const char *whole = env_value("VELLICOR_TABS_FILE"))
        return strdup(whole);
    std::string base;
    for (const char *name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
        if (const char *value = env_value(name)) {
            base = value;
            break;
        }
    }
    if (base.empty()) {
        const char *config = env_value("XDG_CONFIG_HOME");
        const char *home = env_value("HOME");
        if (config && config[0] == '/')
            base = config;
        else if (home)
            base = std::string(home) + "/.config";
        else
            return nullptr;
    }
    if (base.back() != '/')
        base += '/';
    return strdup((base + "vellicor/tabs.json").c_str());
}

int tab_store_load(tab_store *store, const char *path)
{
    tab_file_status status;
    return tab_store_load_status(store, path, &status);
}

int tab_store_load_status(tab_store *store, const char *path, tab_file_status *status)
{
    *status = {tab_file_absent, 0};
    std::string text;
    if (!path || !*path)
        return 0;
    status->state = read_file_text(path, text, &status->error);
    if (status->state != tab_file_read)
        return 0;
    json_value *root = json_parse_text(text.c_str(), static_cast<int>(text.size()));
    if (!json_is_object(root)) {
        json_free(root);
        status->state = tab_file_unusable;
        return 0;
    }
    tab_store_init(store);
    load_recent_list(store, root);
    load_tabs_list(store, root);
    long long active = 0;
    if (json_int_get(json_object_get(root, "active"), &active) && active >= 0 && active < store->tab_count)
        store->active = static_cast<int>(active);
    load_store_prefs(store, root);
    json_free(root);
    return store->tab_count > 0 || store->recent_count > 0 || store->has_chat_mode || store->has_last_chat_mode ||
           store->has_chat_left || store->has_quality;
}

int tab_store_keep_aside(const char *path, char *name, size_t size)
{
    const char *slash = strrchr(path, '/');
    const char *file_name = slash ? slash + 1 : path;
    for (int n = 0; n < keep_aside_limit; n++) {
        std::string suffix = n ? ".broken." + std::to_string(n) : std::string(".broken");
        if (move_without_replacing(path, (path + suffix).c_str()) == 0) {
            snprintf(name, size, "%s%s", file_name, suffix.c_str());
            sync_parent_dir(path);
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    errno = EEXIST;
    return 0;
}

// On failure errno says why, for the message the viewer shows.
int tab_store_save(const tab_store *store, const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return 0;
    }
    ensure_parent_dir(path);
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".tmp.%lu", static_cast<unsigned long>(getpid()));
    std::string temporary = std::string(path) + suffix;
    int fd = create_temporary(temporary);
    if (fd < 0)
        return 0;
    errno = 0;
    FILE *file = fdopen(fd, "wb");
    bool ok = file != nullptr;
    if (ok) {
        std::string text = store_json(store);
        ok = fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0 && fsync(fd) == 0;
        ok = fclose(file) == 0 && ok;
        // rename replaces whatever is at the path, a link included, and never writes through it.
        ok = ok && rename(temporary.c_str(), path) == 0;
    } else {
        close(fd);
    }
    if (!ok) {
        int error = errno ? errno : EIO;
        unlink(temporary.c_str());
        errno = error;
        return 0;
    }
    sync_parent_dir(path);
    return 1;
}
