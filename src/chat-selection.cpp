/*
 * Keeps a selection as two cell positions, anchor and focus, over a frozen rows x cols copy of
 * chat cells and per-row wrap flags, and turns the cells between them into UTF-8 text.
 * chat_selection_init must allocate the copy before set, contains or text do anything; all three
 * give up on a record whose cells are null. contains and text both measure the selection through
 * selection_bounds, which orders anchor and focus as row-major indexes, so an upward drag selects
 * the same cells as a downward one. Text is built row by row, cell by cell, into one buffer sized
 * for the worst case.
 */
#include "chat-selection.h"

#include "chat-images.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int max_rows = 256;
constexpr int max_cols = 512;
constexpr uint32_t right_half = 0xFFFFFFFF;
constexpr char emote_text[] = "[emote]";
// Room for one cell's text: six code points of up to four bytes, or the emote text.
constexpr size_t cell_text_max = 31;

// Unsigned subtraction wraps codes below chat_image_base to huge values, so one comparison rejects
// both sides of the image range.
bool is_image(uint32_t code)
{
    return code - chat_image_base < static_cast<uint32_t>(chat_image_count);
}

const chat_cell &cell_of(const chat_selection *s, int row, int col)
{
    return s->cells[row * s->cols + col];
}

// Row-major index of pos, clamped into the copy; with 10 columns, (2, 3) gives 23, and a position
// past the last cell gives rows*cols-1.
int index_of(const chat_selection *s, chat_pos pos)
{
    int last = s->rows * s->cols - 1;
    return std::clamp(pos.row * s->cols + pos.col, 0, last);
}

// First and last selected cell index; the last is widened over the second cell of a wide
// character or emote, but never past the end of its row.
void selection_bounds(const chat_selection *s, int *first, int *last)
{
    int a = index_of(s, s->anchor);
    int f = index_of(s, s->focus);
    *first = std::min(a, f);
    *last = std::max(a, f);
    const chat_cell &cell = s->cells[*last];
    int width = is_image(cell.chars[0]) ? 2 : cell.width;
    // The minimum counts the cells from *last to the row's end: with 10 columns, a wide cell at
    // index 15 moves *last to 16, while one at 19 stays at 19.
    if (width >= 2)
        *last += std::min(width, s->cols - *last % s->cols) - 1;
}

char *encode_utf8(char *out, uint32_t code)
{
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | code >> 6);
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | code >> 12);
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | code >> 18);
        *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Appends the text of the cell at (row, *col) and returns the new end. *text_end moves past
// whatever is real text; a blank cell only gives a provisional space. An emote swallows the
// blank or space of its second cell.
char *copy_selection_cell(const chat_selection *s, int row, int *col, int end_col, char *out,
                          char **text_end)
{
    const chat_cell &cell = cell_of(s, row, *col);
    uint32_t base = cell.chars[0];
    if (base == right_half)
        return out;
    // A blank cell writes a space but leaves *text_end alone, so the space survives only if real
    // text follows it on the row.
    if (base == 0) {
        *out++ = ' ';
        return out;
    }
    if (is_image(base)) {
        out = std::copy(emote_text, emote_text + sizeof emote_text - 1, out);
        // The emote's second cell is skipped only when it lies inside the selected range; ++*col
        // makes the caller's loop step over it.
        if (*col + 1 <= end_col) {
            uint32_t next = cell_of(s, row, *col + 1).chars[0];
            if (next == 0 || next == ' ')
                ++*col;
        }
    } else {
        for (int i = 0; i < chat_max_chars && cell.chars[i]; i++)
            out = encode_utf8(out, cell.chars[i]);
    }
    *text_end = out;
    return out;
}

// Appends the cells start_col..end_col of one row, without the blank cells after its text.
char *copy_selection_row(const chat_selection *s, int row, int start_col, int end_col, char *out)
{
    // Returning text_end rather than out drops the provisional spaces of trailing blank cells.
    char *text_end = out;
    for (int col = start_col; col <= end_col; col++)
        out = copy_selection_cell(s, row, &col, end_col, out, &text_end);
    return text_end;
}

char *strip_spaces(char *out, const char *line_start)
{
    while (out > line_start && out[-1] == ' ')
        out--;
    return out;
}

} // namespace

int chat_selection_init(chat_selection *s, int rows, int cols)
{
    if (!s)
        return 0;
    // Clearing first frees a previous copy, so s must be zeroed or initialised before the first
    // call.
    chat_selection_clear(s);
    if (rows < 1 || rows > max_rows || cols < 1 || cols > max_cols)
        return 0;
    s->cells = static_cast<chat_cell *>(calloc(static_cast<size_t>(rows) * cols, sizeof(chat_cell)));
    s->wrapped = static_cast<unsigned char *>(calloc(rows, 1));
    if (!s->cells || !s->wrapped) {
        chat_selection_clear(s);
        return 0;
    }
    s->rows = rows;
    s->cols = cols;
    return 1;
}

void chat_selection_clear(chat_selection *s)
{
    if (!s)
        return;
    free(s->cells);
    free(s->wrapped);
    *s = chat_selection{};
}

void chat_selection_set(chat_selection *s, int row, int col, int anchor)
{
    if (!s || !s->cells)
        return;
    row = std::clamp(row, 0, s->rows - 1);
    col = std::clamp(col, 0, s->cols - 1);
    // Steps left off right halves, then off the cell after an emote, so a click on column 5 after
    // an emote at column 4 lands on 4.
    while (col > 0 && cell_of(s, row, col).chars[0] == right_half)
        col--;
    if (col > 0 && is_image(cell_of(s, row, col - 1).chars[0]))
        col--;
    s->focus = {row, col};
    if (anchor)
        s->anchor = s->focus;
}

int chat_selection_contains(const chat_selection *s, int row, int col)
{
    if (!s || !s->cells || row < 0 || row >= s->rows || col < 0 || col >= s->cols)
        return 0;
    int first;
    int last;
    selection_bounds(s, &first, &last);
    int index = row * s->cols + col;
    return index >= first && index <= last;
}

char *chat_selection_text(const chat_selection *s)
{
    if (!s || !s->cells)
        return nullptr;
    int first;
    int last;
    selection_bounds(s, &first, &last);
    // Worst case: cell_text_max bytes per selected cell, one newline per row and the NUL.
    size_t size = static_cast<size_t>(last - first + 1) * cell_text_max + s->rows + 1;
    auto *text = static_cast<char *>(malloc(size));
    if (!text)
        return nullptr;
    char *out = text;
    char *line_start = text; // trailing spaces are stripped back to here at most
    int first_row = first / s->cols;
    int last_row = last / s->cols;
    for (int row = first_row; row <= last_row; row++) {
        int start_col = row == first_row ? first % s->cols : 0;
        int end_col = row == last_row ? last % s->cols : s->cols - 1;
        out = copy_selection_row(s, row, start_col, end_col, out);
        // A soft-wrapped row joins the next one without a newline or stripping, so a wrapped
        // logical line comes out as one line.
        if (s->wrapped[row])
            continue;
        if (row < last_row) {
            out = strip_spaces(out, line_start);
            *out++ = '\n';
            line_start = out;
        } else if (end_col == s->cols - 1) {
            out = strip_spaces(out, line_start);
        }
    }
    *out = '\0';
    return text;
}
