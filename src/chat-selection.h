// A text selection over a frozen copy of the chat pane's visible rows. The shell copies the
// view when a drag starts, so that chat arriving during the drag does not move the selected
// text; the selection snaps to whole wide characters and emote placeholders and yields the
// selected text as UTF-8 for the clipboard.
#pragma once

#include "chat-screen.h"

// A cell of the copy, 0-based from the top-left.
struct chat_pos {
    int row;
    int col;
};

struct chat_selection {
    chat_cell *cells;       // rows x cols cells, row by row; null: no selection
    unsigned char *wrapped; // per row: 1 when its logical line continues on the next row
    int rows;               // 1 to 256
    int cols;               // 1 to 512
    chat_pos anchor;        // where the selection started
    chat_pos focus;         // where it ends now
};

// Releases what s held and allocates a zeroed rows x cols copy with zeroed wrap flags for
// the caller to fill; anchor and focus at (0, 0). 0 with s empty for a size outside
// 1..256 x 1..512 or when memory runs out.
int chat_selection_init(chat_selection *s, int rows, int cols);

// Releases the copy and zeroes the record; harmless on an empty record.
void chat_selection_clear(chat_selection *s);

// Moves the focus to (row, col), clamped into the copy and snapped onto the start of a wide
// character or emote; when anchor is nonzero the anchor goes there too.
void chat_selection_set(chat_selection *s, int row, int col, int anchor);

// 1 when (row, col) lies inside the selection.
int chat_selection_contains(const chat_selection *s, int row, int col);

// The selected text as a new NUL-terminated UTF-8 string for the caller to free(); null
// without a selection or when memory runs out.
char *chat_selection_text(const chat_selection *s);
