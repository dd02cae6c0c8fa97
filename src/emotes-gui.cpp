#include "emotes.h"

#include "chat-images.h"
#include "emote-spans.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct emote_cache_entry {
    char id[80];
    int kick;    // an id only matches an entry of the same platform
    int loaded;  // 1 when the slot file was written; a failed emote is never fetched again
};

constexpr int max_spans = 128;
constexpr int message_budget_ms = 2500;
constexpr int download_limit_ms = 1200;
constexpr int downloads_per_message = 4;

const char *directory;
emote_cache_entry images[chat_image_count];
int image_count;
int cursor_col;
int term_cols = 80;

// The line is collected here and written with one call per piece: before each download
// (so the reader sees the line so far while it waits) and at the end of the line.
char pending[65536];
size_t pending_size;

void flush_output()
{
    if (pending_size > 0)
        fwrite(pending, 1, pending_size, stdout);
    pending_size = 0;
}

void put(const char *bytes, size_t size)
{
    if (pending_size + size > sizeof pending)
        flush_output();
    memcpy(pending + pending_size, bytes, size);
    pending_size += size;
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int clamp_cols(int cols)
{
    return cols < 4 ? 4 : cols > 512 ? 512 : cols;
}

// The width of the terminal on standard output, measured for each message since a terminal
// may be resized; 80 when it is not a terminal (the viewer's pipe) or reports no width.
// Standard output that was no terminal when the chat started never becomes one, so that is
// asked only once.
bool output_is_terminal = true;

int terminal_columns()
{
    winsize size;
    if (!output_is_terminal)
        return 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        output_is_terminal = errno != ENOTTY;
        return 80;
    }
    return size.ws_col == 0 ? 80 : clamp_cols(size.ws_col);
}

// A character of width w that no longer fits wraps onto a new line in the terminal.
void advance_col(int w)
{
    if (cursor_col > 0 && cursor_col + w > term_cols)
        cursor_col = w;
    else
        cursor_col += w;
}

// scrub_char with slots set turns exactly the placeholder range into "?".
static_assert(chat_image_base == 0xE000 && chat_image_count == 0x80, "placeholder range");

void emit_text(const char *text, int size)
{
    int i = 0;
    while (i < size) {
        uint32_t code = 0;
        int n = 0;
        char stand_in = scrub_char(text + i, size - i, 1, &n, &code);
        if (stand_in) {
            put(&stand_in, 1);
            advance_col(1);
        } else {
            put(text + i, (size_t)n);
            int w = emote_char_width(code);
            if (w > 0)
                advance_col(w);
        }
        i += n;
    }
}

void emit_image_slot(int slot)
{
    if (cursor_col >= term_cols - 1) {
        put("\r\n", 2);
        cursor_col = 0;
    }
    char bytes[4] = {(char)0xEE, (char)(0x80 | (slot >> 6)), (char)(0x80 | (slot & 0x3F)), ' '};
    put(bytes, 4);
    advance_col(2);
}

// The slot of an emote's image, or -1 when it has none (yet). New emotes are fetched while
// the message's budget lasts; an emote that could not be fetched now is tried again in a
// later message, one that failed to download stays text for the whole chat.
int image_slot(const char *id, int kick, int *misses, long long deadline)
{
    for (int i = 0; i < image_count; i++)
        if (images[i].kick == kick && strcmp(images[i].id, id) == 0)
            return images[i].loaded ? i : -1;
    long long now = now_ms();
    if (!directory || image_count == chat_image_count || *misses == downloads_per_message || now >= deadline)
        return -1;
    int slot = image_count++;
    ++*misses;
    emote_cache_entry &entry = images[slot];
    snprintf(entry.id, sizeof entry.id, "%s", id);
    entry.kick = kick;
    long long left = deadline - now;
    flush_output();
    entry.loaded = chat_image_fetch(directory, slot, id, kick, (int)(left < download_limit_ms ? left : download_limit_ms));
    return entry.loaded ? slot : -1;
}

} // namespace

void gui_emotes_directory(const char *path)
{
    directory = path && path[0] ? path : nullptr;
}

void emotes_init(int)
{
    cursor_col = 0;
    output_is_terminal = true;
    term_cols = terminal_columns();
}

void emotes_cleanup(void)
{
    cursor_col = 0;
    image_count = 0;
    memset(images, 0, sizeof images);
}

int print_message(const char *name, const char *message, int kick, const char *tags)
{
    size_t name_size = strnlen(name, emote_text_limit + 1);
    size_t text_size = strnlen(message, emote_text_limit + 1);
    if (name_size > emote_text_limit || text_size > emote_text_limit)
        return -1;
    emote_span spans[max_spans];
    int count = 0;
    if (directory)
        count = kick ? kick_emotes(message, spans, max_spans) : twitch_emotes(message, tags, spans, max_spans);

    term_cols = terminal_columns();
    cursor_col = 0;
    long long deadline = now_ms() + message_budget_ms;
    int misses = 0;
    emit_text(name, (int)name_size);
    put(": ", 2);
    advance_col(2);
    int done = 0;
    for (int i = 0; i < count; i++) {
        const emote_span &span = spans[i];
        emit_text(message + done, span.start - done);
        int slot = image_slot(span.id, kick ? 1 : 0, &misses, deadline);
        if (slot >= 0)
            emit_image_slot(slot);
        else
            emit_text(message + span.start, span.end - span.start);
        done = span.end;
    }
    emit_text(message + done, (int)text_size - done);
    put("\r\n", 2);
    cursor_col = 0;
    flush_output();
    return ferror(stdout) ? -1 : 0;
}
