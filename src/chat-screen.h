// The chat pane's terminal model. It parses the chat child's output (UTF-8 text with CR,
// LF, TAB, SGR colours and a few other escape sequences), keeps the chat as a ring of
// logical lines of coloured cells, and presents a rows x cols view in which long lines wrap
// softly, for any scroll offset back from the newest row. No drawing, input or I/O; one
// thread (the viewer's main thread) makes every call.
#pragma once

#include <cstdint>

struct chat_color {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

// One cell as the view hands it out. chars[0] is the base code point (0 = blank cell,
// 0xFFFFFFFF = right half of a wide character, only in the view), chars[1..5] combining
// code points in arrival order; the first 0 ends the list. width is 1 or 2 for a written
// cell, 1 for a blank one and 0 for a right half. Colours are not swapped for reverse video:
// the renderer does that.
struct chat_cell {
    uint32_t chars[6];
    unsigned char width;
    unsigned char underline;
    unsigned char reverse;
    chat_color fg;
    chat_color bg;
};

enum {
    chat_max_chars = 6,        // code points per cell
    chat_history_limit = 2000, // logical lines kept, the one being written included
};

struct chat_screen;

// A new screen with a rows x cols view and one empty line; null when a size is not
// positive or memory runs out.
chat_screen *chat_screen_new(int rows, int cols);
void chat_screen_free(chat_screen *screen);

// Empties the whole history and restores colours, attributes and the parser.
void chat_screen_reset(chat_screen *screen);

// Changes the view size. Stored lines are never rewrapped; only the view wraps. Ignored
// for a non-positive or unchanged size, and when the new view cannot be allocated.
void chat_screen_resize(chat_screen *screen, int rows, int cols);

// Parses size bytes (sequences may be split across calls). Returns by how many rows the
// maximum scroll offset grew during the call; 0 when it did not grow or when the history
// was reset during the call.
int chat_screen_feed(chat_screen *screen, const void *data, int size);

// Total view rows of the history minus the view's rows, at least 0.
int chat_screen_max_scroll(const chat_screen *screen);

// Copies view cell (row, col) at the scroll offset (rows back from the newest) into *cell
// and returns 1; 0 for a null screen or a cell outside the view.
int chat_screen_get_cell(chat_screen *screen, int scroll, int row, int col, chat_cell *cell);

// 1 when view row `row` at that scroll offset continues on the next row (soft wrap).
int chat_screen_row_wrapped(chat_screen *screen, int scroll, int row);
