// The tab store: the viewer's tabs, pins, recently watched channels and the view settings
// that survive a restart, with the JSON tabs file they are kept in.
//
// A plain fixed-size value without pointers (undo copies it whole), changed only through
// the tab_store_ functions, all on the main thread. Pairs of platform and channel are
// checked with platform_valid_channel; nothing here prints anything.
#pragma once

#include <stddef.h>

enum {
    tab_limit = 12,     // tabs in the store
    recent_limit = 32,  // entries of the recent list
    pin_limit = 4,      // pinned tabs (a fifth pin is refused)
    tab_chat_side = 0,  // chat mode: side pane
    tab_chat_overlay = 1, // chat mode: over the video
    tab_chat_hidden = 2,  // chat mode: hidden
};

// One tab or one recent entry.
struct stream_tab {
    char platform[16]; // canonical platform name
    char channel[101]; // normalised channel; empty for a blank tab
    int demo;          // 1 only for the demo tab of demo mode
    int pinned;        // 1 when the tab is pinned
};

// The first tab_count tabs are in use and every record after them is all zero bytes. Blank
// tabs have platform "twitch" and an empty channel. Recent entries are unique pairs with
// demo and pinned 0, most recent first.
struct tab_store {
    stream_tab tabs[tab_limit];
    int tab_count;
    int active; // index of the current tab (0 when there are none)
    stream_tab recent[recent_limit];
    int recent_count;
    int has_chat_mode, chat_mode;           // one of the tab_chat_ modes
    int has_last_chat_mode, last_chat_mode; // side or overlay: where a shown chat returns
    int has_chat_left, chat_left;           // side pane on the left (1) or right (0)
    int has_quality;
    char quality[32];
};

void tab_store_init(tab_store *store);

// Index of the first non-demo tab with exactly this platform and channel; -1 when there is
// none, a string is null or the channel is empty.
int tab_store_find(const tab_store *store, const char *platform, const char *channel);

// Puts a valid pair at the front of the recent list (moved there when it is present
// already; the oldest entry drops out of a full list).
void tab_store_remember(tab_store *store, const char *platform, const char *channel);

// Opens a channel in the current tab (`new_tab` 0) or in a new tab; a channel that has a
// tab already is switched to instead. Returns the active index afterwards, or -1 for an
// invalid pair (the store is unchanged).
int tab_store_open(tab_store *store, const char *platform, const char *channel, int new_tab);

// Makes the first blank tab, or a new blank last tab, active and returns its index; -1
// when 12 tabs exist and none is blank.
int tab_store_add_blank(tab_store *store);

// Removes a tab; the tab that takes its place (or the new last tab) becomes active when the
// active tab was closed. 1, or 0 for an index out of range.
int tab_store_close(tab_store *store, int index);

// Makes a tab active (a blank active tab is dropped first). 1, or 0 for an index out of
// range or equal to the active one.
int tab_store_switch(tab_store *store, int index);

// Moves a tab from one place to another; the active tab stays active. 1, or 0 for an index
// out of range or equal indices.
int tab_store_move(tab_store *store, int from, int to);

// Pinned tabs with a channel.
int tab_store_pin_count(const tab_store *store);

// Pins (nonzero) or unpins a tab. 0 for an index out of range, a blank tab, or a fifth pin.
int tab_store_set_pinned(tab_store *store, int index, int pinned);

void tab_store_unpin_all(tab_store *store);

// The tabs that play: the active tab (unless blank) and pinned tabs in index order, at most
// 4, sorted ascending into `out` (room for 4). Returns how many.
int tab_store_live_tabs(const tab_store *store, int *out);

// The tabs file's path as a new string the caller frees: $VELLICOR_TABS_FILE, else
// "vellicor/tabs.json" under $APPDATA, $LOCALAPPDATA, $USERPROFILE, an absolute
// $XDG_CONFIG_HOME or $HOME/.config, the first that is set. Null when none is.
char *tab_store_default_path(void);

// Reads the tabs file. A file that is missing, empty, larger than 64 KiB or not a JSON
// object leaves the store untouched; an object replaces the store with whatever valid
// content it holds. 1 when it gave any tab, recent entry or setting, else 0.
int tab_store_load(tab_store *store, const char *path);

// What a load found at the path, for the viewer to tell "no file yet" from a file that is
// there but was not read, which no save may replace unseen.
enum {
    tab_file_absent = 0, // nothing there, not even the folder (or no path)
    tab_file_read,       // a JSON object, read into the store
    tab_file_unreadable, // there, but it cannot be opened or read: no permission, a folder...
    tab_file_unusable,   // read, but it holds no tabs: empty, over 64 KiB or not a JSON object
};

struct tab_file_status {
    int state; // one of the tab_file_ values
    int error; // errno, for tab_file_unreadable
};

// tab_store_load, also telling what it found.
int tab_store_load_status(tab_store *store, const char *path, tab_file_status *status);

// Moves an unusable tabs file out of the way, to PATH.broken or, when that name is taken,
// PATH.broken.1, PATH.broken.2 and on; no file that exists is ever replaced. 1 with the new
// file name (without its folder) in `name`; 0 with errno set when it could not be moved.
int tab_store_keep_aside(const char *path, char *name, size_t size);

// Writes the tabs file through a new temporary file and a rename, so that the file is
// always either the old or the new one. 1 on success; on failure the old file stays and
// errno says why.
int tab_store_save(const tab_store *store, const char *path);
