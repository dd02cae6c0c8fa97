/*
 * A scrollback screen for chat output. chat_screen_feed turns bytes into styled cells: runs of
 * printable ASCII, UTF-8 sequences, and ESC, CSI and OSC sequences. The cells go onto the newest
 * line of a ring that holds up to chat_history_limit logical lines. Each line caches its wrapped
 * row count and tail column at the current width, and total_rows is their sum, so appending and
 * chat_screen_max_scroll never walk the history. Reads go through a rows x cols view grid, which
 * is rebuilt only when view_dirty is set or the clamped scroll changes. Only SGR attributes and
 * ESC [ 2 J, a full reset, have any effect; other sequences are parsed and dropped.
 */
#include "chat-screen.h"

#include "emote-spans.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// put_cells drops cells past chat_line_limit, so a line's capacity never exceeds it. A line's
// first allocation holds first_line_cap cells, and later allocations double from there.
enum {
    chat_line_limit = 4096, // cells per logical line
    csi_max_params = 16,    // parameters kept per control sequence
    first_line_cap = 64,
};

// The parser state lives in the screen, so a sequence split across two feed calls carries on from
// where it stopped.
enum esc_state : int {
    esc_none = 0,    // text
    esc_prefix = 1,  // after ESC
    esc_csi = 2,     // inside ESC [
    esc_osc = 3,     // inside ESC ]
    esc_osc_esc = 4, // ESC seen inside an OSC
};

// Marks the second view column of a two-column cell; that copy also gets width 0.
constexpr uint32_t right_half = 0xFFFFFFFF;
constexpr uint32_t replacement = 0xFFFD;
constexpr chat_color default_fg{220, 224, 230};
constexpr chat_color default_bg{0, 0, 0};

// One logical line. visual_rows and tail_col describe its layout at the screen's current
// column count: the rows it takes and the column where the next appended cell would go on
// its last row, so that appending never walks the whole line again.
struct chat_line {
    // Heap array grown by realloc. len counts the cells in use and cap the allocated cells; len <=
    // cap <= chat_line_limit.
    chat_cell *cells;
    int len;
    int cap;
    int visual_rows;
    int tail_col;
};

} // namespace

// lines is a ring: logical line i sits at (line_start + i) % chat_history_limit. line_count stays
// at least 1 after new and reset, because newest_line needs a target. total_rows is the sum of
// every line's visual_rows.
struct chat_screen {
    chat_line lines[chat_history_limit];
    int line_start;
    int line_count;
    int total_rows;
    // An index into the newest line's cells, not a screen column. CR sets it to 0 and each written
    // cell moves it on by one.
    int cursor_col;
    int rows;
    int cols;
    chat_color default_fg;
    chat_color default_bg;
    chat_color fg;
    chat_color bg;
    int bold;
    int underline;
    int reverse;
    esc_state esc;
    // CSI parameters collected so far. csi_value and csi_has_value hold the number being read, and
    // a parameter without digits counts as 0.
    int csi_params[csi_max_params];
    int csi_count;
    int csi_value;
    int csi_has_value;
    // The bytes of a pending multibyte UTF-8 sequence; utf8_need is its expected length, or 0 when
    // none is pending.
    unsigned char utf8_buf[4];
    int utf8_len;
    int utf8_need;
    // The view grid is rows x cols cells. view_wrapped holds one byte per row, set when that row's
    // line goes on in the next row. view_scroll is the clamped scroll the grid was built for.
    chat_cell *view_cells;
    unsigned char *view_wrapped;
    int view_scroll;
    int view_dirty;
    unsigned resets; // full resets so far, so that a feed can tell whether one happened
};

namespace {

chat_cell blank_cell(const chat_screen *s)
{
    chat_cell cell{};
    cell.width = 1;
    cell.fg = s->default_fg;
    cell.bg = s->default_bg;
    return cell;
}

chat_line *line_at(chat_screen *s, int index)
{
    return &s->lines[(s->line_start + index) % chat_history_limit];
}

chat_line *newest_line(chat_screen *s)
{
    return line_at(s, s->line_count - 1);
}

// Columns a cell takes in a view of cols columns: a wide character never splits across
// rows, and a cell wider than the view still takes one row.
int cell_columns(const chat_cell &cell, int cols)
{
    // Example: a width-2 cell in a 1-column view takes 1 column, and a width-0 cell also takes 1.
    return std::min(cols, std::max(1, static_cast<int>(cell.width)));
}

// Lays one more cell of w columns after column *col of the last row.
void advance_layout(int w, int cols, int *col, int *rows)
{
    // A cell at column 0 always stays on its row; otherwise one that overflows starts a new row.
    // Example: with cols 10, col 9 and w 2, rows goes up by one and col becomes 2.
    if (*col > 0 && *col + w > cols) {
        ++*rows;
        *col = w;
    } else {
        *col += w;
    }
}

void compute_visual_rows(chat_line *line, int cols)
{
    // An empty line still takes one row. With no columns, every line counts as a single row.
    int rows = 1;
    int col = 0;
    if (cols > 0)
        for (int i = 0; i < line->len; i++)
            advance_layout(cell_columns(line->cells[i], cols), cols, &col, &rows);
    line->visual_rows = rows;
    line->tail_col = col;
}

// Recomputes a line's row count and keeps total_rows in step.
void update_line_rows(chat_screen *s, chat_line *line)
{
    int before = line->visual_rows;
    compute_visual_rows(line, s->cols);
    s->total_rows += line->visual_rows - before;
}

// Grows the line's storage to hold at least `need` cells (need <= chat_line_limit).
bool ensure_line_cap(chat_line *line, int need)
{
    if (need <= line->cap)
        return true;
    // Example: with cap 0 and need 100, 64 doubles to 128. Capping at chat_line_limit still covers
    // need, because callers never ask for more.
    int cap = line->cap > 0 ? line->cap : first_line_cap;
    while (cap < need)
        cap *= 2;
    cap = std::min(cap, static_cast<int>(chat_line_limit));
    auto *cells = static_cast<chat_cell *>(realloc(line->cells, sizeof(chat_cell) * cap));
    if (!cells)
        return false;
    line->cells = cells;
    line->cap = cap;
    return true;
}

void append_empty_line(chat_screen *s)
{
    // When the history is full, the oldest line is freed and its rows are taken off total_rows
    // before its slot is reused for the new line.
    if (s->line_count == chat_history_limit) {
        chat_line *oldest = &s->lines[s->line_start];
        s->total_rows -= oldest->visual_rows;
        free(oldest->cells);
        *oldest = chat_line{};
        s->line_start = (s->line_start + 1) % chat_history_limit;
        s->line_count--;
    }
    chat_line *line = &s->lines[(s->line_start + s->line_count) % chat_history_limit];
    *line = chat_line{};
    line->visual_rows = 1;
    s->line_count++;
    s->total_rows++;
    s->cursor_col = 0;
    s->view_dirty = 1;
}

chat_cell styled_cell(const chat_screen *s, uint32_t code, int width)
{
    chat_cell cell{};
    cell.chars[0] = code;
    cell.width = static_cast<unsigned char>(width);
    cell.underline = static_cast<unsigned char>(s->underline);
    cell.reverse = static_cast<unsigned char>(s->reverse);
    cell.fg = s->fg;
    cell.bg = s->bg;
    return cell;
}

void append_combining(chat_screen *s, uint32_t code)
{
    chat_line *line = newest_line(s);
    // A zero-width mark joins the cell just before the cursor. It is dropped when there is no such
    // cell or when all of that cell's extra char slots are full.
    if (s->cursor_col == 0 || line->len < s->cursor_col)
        return;
    uint32_t *chars = line->cells[s->cursor_col - 1].chars;
    for (int i = 1; i < chat_max_chars; i++) {
        if (chars[i] == 0) {
            chars[i] = code;
            s->view_dirty = 1;
            return;
        }
    }
}

// Writes `count` cells made by make(i) at the cursor. Appending at the end of the line
// extends its layout cell by cell; overwriting earlier cells (after a CR) lays the line out
// again. Cells past the line limit are dropped.
template <typename make_cell>
void put_cells(chat_screen *s, int count, make_cell make)
{
    // Example: with the cursor at 4090, a run of 10 cells writes only 6.
    count = std::min(count, chat_line_limit - s->cursor_col);
    if (count <= 0)
        return;
    chat_line *line = newest_line(s);
    if (!ensure_line_cap(line, s->cursor_col + count))
        return;
    // Writing at the end can extend the cached layout cell by cell. Overwriting after a CR can
    // change widths midway, so that case lays the whole line out again.
    bool appending = s->cursor_col >= line->len;
    int rows = line->visual_rows;
    // Any gap between the line end and the cursor is filled with default blank cells, one column
    // each.
    while (line->len < s->cursor_col) {
        line->cells[line->len++] = blank_cell(s);
        advance_layout(1, s->cols, &line->tail_col, &rows);
    }
    for (int i = 0; i < count; i++) {
        chat_cell &cell = line->cells[s->cursor_col++];
        cell = make(i);
        if (appending)
            advance_layout(cell_columns(cell, s->cols), s->cols, &line->tail_col, &rows);
    }
    // Overwriting fewer cells than the line holds keeps the old cells beyond the cursor.
    line->len = std::max(line->len, s->cursor_col);
    if (appending) {
        s->total_rows += rows - line->visual_rows;
        line->visual_rows = rows;
    } else {
        update_line_rows(s, line);
    }
    s->view_dirty = 1;
}

void put_codepoint(chat_screen *s, uint32_t code)
{
    // A negative width drops the code point, and zero width treats it as a combining mark.
    int width = emote_char_width(code);
    if (width < 0)
        return;
    if (width == 0) {
        append_combining(s, code);
        return;
    }
    chat_cell cell = styled_cell(s, code, width);
    put_cells(s, 1, [&](int) { return cell; });
}

// A run of printable ASCII: width 1 each, no table lookups.
void put_ascii(chat_screen *s, const unsigned char *text, int count)
{
    // One styled template is reused; only chars[0] changes from byte to byte.
    chat_cell cell = styled_cell(s, 0, 1);
    put_cells(s, count, [&](int i) {
        cell.chars[0] = text[i];
        return cell;
    });
}

void feed_utf8_byte(chat_screen *s, unsigned char byte)
{
    // A continuation byte completes the sequence, or the code point becomes U+FFFD when emote_utf8
    // rejects it. Any other byte ends the pending sequence with U+FFFD and is then handled afresh
    // below.
    if (s->utf8_need > 0) {
        if (byte >= 0x80 && byte <= 0xBF) {
            s->utf8_buf[s->utf8_len++] = byte;
            if (s->utf8_len == s->utf8_need) {
                uint32_t code;
                if (!emote_utf8(reinterpret_cast<const char *>(s->utf8_buf), s->utf8_len, &code))
                    code = replacement;
                s->utf8_len = s->utf8_need = 0;
                put_codepoint(s, code);
            }
            return;
        }
        s->utf8_len = s->utf8_need = 0;
        put_codepoint(s, replacement);
    }
    // Lead bytes C2-DF start 2-byte sequences, E0-EF 3-byte ones and F0-F4 4-byte ones. 80-C1 and
    // F5-FF are not valid leads and become U+FFFD.
    int need = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
             : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
    if (byte < 0x80) {
        put_codepoint(s, byte);
    } else if (need == 0) {
        put_codepoint(s, replacement);
    } else {
        s->utf8_buf[0] = byte;
        s->utf8_len = 1;
        s->utf8_need = need;
    }
}

void reset_sgr(chat_screen *s)
{
    s->bold = s->underline = s->reverse = 0;
    s->fg = s->default_fg;
    s->bg = s->default_bg;
}

chat_color ansi_color(int n)
{
    static constexpr chat_color basic[16] = {
        {0, 0, 0},       {205, 49, 49},   {13, 188, 121},  {229, 229, 16},
        {36, 114, 200},  {188, 63, 188},  {17, 168, 205},  {229, 229, 229},
        {102, 102, 102}, {241, 76, 76},   {35, 209, 139},  {245, 245, 67},
        {59, 142, 234},  {214, 112, 214}, {41, 184, 219},  {255, 255, 255},
    };
    static constexpr unsigned char cube[6] = {0, 95, 135, 175, 215, 255};
    if (n >= 0 && n < 16)
        return basic[n];
    if (n >= 16 && n < 232) {
        // Example: n = 196 gives d = 180, so the indices are 5, 0 and 0 into the cube, which is
        // {255, 0, 0}.
        int d = n - 16;
        return {cube[d / 36], cube[(d / 6) % 6], cube[d % 6]};
    }
    if (n >= 232 && n < 256) {
        // 24 greys, from 8 at index 232 up to 238 at index 255.
        auto grey = static_cast<unsigned char>(8 + 10 * (n - 232));
        return {grey, grey, grey};
    }
    // Indices outside 0-255 give white.
    return {255, 255, 255};
}

// Code 38 or 48 at parameter i: "5;N" (256 colours) or "2;R;G;B". Returns the index of the
// last parameter it used.
int apply_ext_color(chat_screen *s, int i, chat_color *target)
{
    const int *p = s->csi_params;
    // Example: "38;5;196" with i = 0 returns 2, so the loop goes on at parameter 3. An incomplete
    // form returns i, and the parameters after it are read as codes of their own.
    if (i + 2 < s->csi_count && p[i + 1] == 5) {
        *target = ansi_color(p[i + 2]);
        return i + 2;
    }
    if (i + 4 < s->csi_count && p[i + 1] == 2) {
        *target = {static_cast<unsigned char>(p[i + 2]), static_cast<unsigned char>(p[i + 3]),
                   static_cast<unsigned char>(p[i + 4])};
        return i + 4;
    }
    return i;
}

void apply_sgr(chat_screen *s)
{
    // ESC [ m without parameters resets the attributes, just like code 0.
    if (s->csi_count == 0) {
        reset_sgr(s);
        return;
    }
    for (int i = 0; i < s->csi_count; i++) {
        // Bold takes effect only for colour codes that come after it: "1;31" picks bright red
        // (index 9), while "31;1" keeps index 1.
        int code = s->csi_params[i];
        if (code == 0)
            reset_sgr(s);
        else if (code == 1)
            s->bold = 1;
        else if (code == 4)
            s->underline = 1;
        else if (code == 7)
            s->reverse = 1;
        else if (code == 22)
            s->bold = 0;
        else if (code == 24)
            s->underline = 0;
        else if (code == 27)
            s->reverse = 0;
        else if (code >= 30 && code <= 37)
            s->fg = ansi_color(code - 30 + (s->bold ? 8 : 0));
        else if (code == 38)
            i = apply_ext_color(s, i, &s->fg);
        else if (code == 39)
            s->fg = s->default_fg;
        else if (code >= 40 && code <= 47)
            s->bg = ansi_color(code - 40);
        else if (code == 48)
            i = apply_ext_color(s, i, &s->bg);
        else if (code == 49)
            s->bg = s->default_bg;
        else if (code >= 90 && code <= 97)
            s->fg = ansi_color(code - 82);
        else if (code >= 100 && code <= 107)
            s->bg = ansi_color(code - 92);
    }
}

void csi_push_param(chat_screen *s, int value)
{
    // Parameters past csi_max_params are parsed but dropped.
    if (s->csi_count < csi_max_params)
        s->csi_params[s->csi_count++] = value;
}

void feed_csi(chat_screen *s, unsigned char final)
{
    if (final == 'm')
        apply_sgr(s);
    else if (final == 'J' && s->csi_count >= 1 && s->csi_params[0] == 2)
        chat_screen_reset(s);
}

void feed_byte(chat_screen *s, unsigned char byte)
{
    switch (s->esc) {
    case esc_none:
        // Other control bytes are ignored, and a tab prints a single space.
        if (byte == 0x1B)
            s->esc = esc_prefix;
        else if (byte == '\r')
            s->cursor_col = 0;
        else if (byte == '\n')
            append_empty_line(s);
        else if (byte == '\t')
            put_codepoint(s, ' ');
        else if (byte >= 0x20)
            feed_utf8_byte(s, byte);
        break;
    case esc_prefix:
        if (byte == '[') {
            s->esc = esc_csi;
            s->csi_count = s->csi_value = s->csi_has_value = 0;
        } else if (byte == ']') {
            s->esc = esc_osc;
        } else {
            // For any other escape, the byte after ESC is consumed and dropped.
            s->esc = esc_none;
        }
        break;
    case esc_csi:
        if (byte >= '0' && byte <= '9') {
            // The cap stops int overflow: "1234567" reads as 123456, and later digits are ignored.
            if (s->csi_value <= 99999)
                s->csi_value = s->csi_value * 10 + (byte - '0');
            s->csi_has_value = 1;
        } else if (byte == ';') {
            // An empty parameter counts as 0: "1;;4" gives 1, 0, 4.
            csi_push_param(s, s->csi_has_value ? s->csi_value : 0);
            s->csi_value = s->csi_has_value = 0;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            // The final byte stores the pending value. A trailing ';' adds a 0, but a bare "ESC [
            // m" keeps no parameters. Bytes outside these classes are skipped without leaving the
            // CSI.
            if (s->csi_has_value)
                csi_push_param(s, s->csi_value);
            else if (s->csi_count > 0)
                csi_push_param(s, 0);
            s->esc = esc_none;
            feed_csi(s, byte);
        }
        break;
    case esc_osc:
        // An OSC runs until BEL or ESC \, and its content is ignored.
        if (byte == 0x07)
            s->esc = esc_none;
        else if (byte == 0x1B)
            s->esc = esc_osc_esc;
        break;
    case esc_osc_esc:
        // An ESC not followed by '\' returns to the OSC, and that byte is discarded.
        s->esc = byte == '\\' ? esc_none : esc_osc;
        break;
    }
}

bool alloc_view(int rows, int cols, chat_cell **cells, unsigned char **wrapped)
{
    // The check keeps the grid's byte size within INT_MAX.
    if (rows <= 0 || cols <= 0 || static_cast<size_t>(rows) * cols > INT_MAX / sizeof(chat_cell))
        return false;
    *cells = static_cast<chat_cell *>(calloc(static_cast<size_t>(rows) * cols, sizeof(chat_cell)));
    *wrapped = static_cast<unsigned char *>(calloc(rows, 1));
    if (*cells && *wrapped)
        return true;
    // If one allocation fails, both are freed and both outputs are set to null.
    free(*cells);
    free(*wrapped);
    *cells = nullptr;
    *wrapped = nullptr;
    return false;
}

// Lays out the line whose first row is view row `first` of the whole history, copying the
// cells that fall into the visible rows top .. top + rows - 1.
void render_line_rows(chat_screen *s, const chat_line *line, int first, int top)
{
    // row is relative to the view top, and negative rows above the view are laid out without being
    // copied. Example: first 10 and top 12 give row -2.
    int row = first - top;
    int col = 0;
    for (int i = 0; i < line->len; i++) {
        const chat_cell &cell = line->cells[i];
        int w = cell_columns(cell, s->cols);
        if (col > 0 && col + w > s->cols) {
            if (row >= 0)
                s->view_wrapped[row] = 1;
            row++;
            col = 0;
            // Layout stops once it passes the bottom row of the view.
            if (row >= s->rows)
                return;
        }
        if (row >= 0) {
            chat_cell *out = &s->view_cells[row * s->cols + col];
            out[0] = cell;
            // A wide cell fills two grid columns; the copy in the second column carries right_half
            // and width 0.
            if (w == 2) {
                out[1] = cell;
                out[1].chars[0] = right_half;
                std::fill(out[1].chars + 1, out[1].chars + chat_max_chars, 0u);
                out[1].width = 0;
            }
        }
        col += w;
    }
}

int clamp_scroll(const chat_screen *s, int scroll)
{
    return std::clamp(scroll, 0, chat_screen_max_scroll(s));
}

void rebuild_view(chat_screen *s, int scroll)
{
    int max = chat_screen_max_scroll(s);
    // scroll counts rows back from the bottom. Example: with 30 total rows and 10 view rows, max
    // is 20; scroll 5 gives top 15, scroll 50 gives top 0, and a negative scroll shows the bottom.
    int top = scroll < 0 ? max : max - std::min(scroll, max);
    std::fill(s->view_cells, s->view_cells + s->rows * s->cols, blank_cell(s));
    memset(s->view_wrapped, 0, s->rows);
    int first = 0;
    // The loop stops at the first line that starts below the view.
    for (int i = 0; i < s->line_count && first < top + s->rows; i++) {
        const chat_line *line = line_at(s, i);
        if (first + line->visual_rows > top && line->len > 0)
            render_line_rows(s, line, first, top);
        first += line->visual_rows;
    }
    // A negative scroll is stored as 0, the same as the bottom.
    s->view_scroll = clamp_scroll(s, scroll);
    s->view_dirty = 0;
}

void ensure_view(chat_screen *s, int scroll)
{
    // Comparing clamped values: a scroll above the maximum shows the same rows as the
    // maximum and needs no second rebuild.
    if (s->view_dirty || clamp_scroll(s, scroll) != s->view_scroll)
        rebuild_view(s, scroll);
}

} // namespace

chat_screen *chat_screen_new(int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return nullptr;
    // calloc leaves every line empty and the parser at esc_none, which is 0.
    auto *s = static_cast<chat_screen *>(calloc(1, sizeof(chat_screen)));
    if (!s)
        return nullptr;
    if (!alloc_view(rows, cols, &s->view_cells, &s->view_wrapped)) {
        free(s);
        return nullptr;
    }
    s->rows = rows;
    s->cols = cols;
    s->default_fg = default_fg;
    s->default_bg = default_bg;
    // One empty line exists from the start, so there is always a newest line to write to.
    s->line_count = 1;
    s->total_rows = 1;
    s->lines[0].visual_rows = 1;
    reset_sgr(s);
    s->view_dirty = 1;
    return s;
}

void chat_screen_free(chat_screen *s)
{
    if (!s)
        return;
    // Every ring slot is freed, unused ones included; their cells are null.
    for (chat_line &line : s->lines)
        free(line.cells);
    free(s->view_cells);
    free(s->view_wrapped);
    free(s);
}

// This frees the whole history and clears the parser state mid-sequence. The resets counter lets
// chat_screen_feed see that a reset happened during a feed.
void chat_screen_reset(chat_screen *s)
{
    if (!s)
        return;
    for (chat_line &line : s->lines) {
        free(line.cells);
        line = chat_line{};
    }
    s->line_start = 0;
    s->line_count = 1;
    s->total_rows = 1;
    s->lines[0].visual_rows = 1;
    s->cursor_col = 0;
    reset_sgr(s);
    s->esc = esc_none;
    s->utf8_len = s->utf8_need = 0;
    s->view_dirty = 1;
    s->resets++;
}

void chat_screen_resize(chat_screen *s, int rows, int cols)
{
    // An unchanged size does nothing. If the grid cannot be allocated, the old grid and layout
    // stay as they were.
    if (!s || rows <= 0 || cols <= 0 || (rows == s->rows && cols == s->cols))
        return;
    chat_cell *cells;
    unsigned char *wrapped;
    if (!alloc_view(rows, cols, &cells, &wrapped))
        return;
    free(s->view_cells);
    free(s->view_wrapped);
    s->view_cells = cells;
    s->view_wrapped = wrapped;
    s->rows = rows;
    s->cols = cols;
    s->view_dirty = 1;
    // Every line is laid out again at the new width, tail_col included, and total_rows is summed
    // afresh.
    s->total_rows = 0;
    for (int i = 0; i < s->line_count; i++) {
        chat_line *line = line_at(s, i);
        compute_visual_rows(line, cols);
        s->total_rows += line->visual_rows;
    }
}

int chat_screen_feed(chat_screen *s, const void *data, int size)
{
    if (!s || !data || size <= 0)
        return 0;
    // The result is how much the maximum scroll grew. Example: 20 before and 23 after returns 3,
    // which a scrolled-back caller can add to stay on the same rows.
    int before = chat_screen_max_scroll(s);
    unsigned resets = s->resets;
    const auto *p = static_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        // The ASCII fast path runs only when no escape or UTF-8 sequence is pending; all other
        // bytes go one at a time through feed_byte.
        if (s->esc == esc_none && s->utf8_need == 0) {
            const unsigned char *run = p;
            while (p < end && *p >= 0x20 && *p < 0x7F)
                p++;
            if (p > run) {
                put_ascii(s, run, static_cast<int>(p - run));
                continue;
            }
        }
        feed_byte(s, *p++);
    }
    // After a reset the old rows are gone: there is nothing for a scrolled-back view to
    // stay on, whatever the new content adds.
    if (s->resets != resets)
        return 0;
    // Dropping old lines can shrink total_rows, so negative growth is reported as 0.
    return std::max(0, chat_screen_max_scroll(s) - before);
}

int chat_screen_max_scroll(const chat_screen *s)
{
    // Example: 5 rows of content in a 10-row view give 0.
    return s ? std::max(0, s->total_rows - s->rows) : 0;
}

int chat_screen_get_cell(chat_screen *s, int scroll, int row, int col, chat_cell *cell)
{
    if (!s || !cell || row < 0 || row >= s->rows || col < 0 || col >= s->cols)
        return 0;
    // This may rebuild the whole grid; reads at the same scroll reuse it until new content marks
    // it dirty.
    ensure_view(s, scroll);
    *cell = s->view_cells[row * s->cols + col];
    return 1;
}

int chat_screen_row_wrapped(chat_screen *s, int scroll, int row)
{
    if (!s || row < 0 || row >= s->rows)
        return 0;
    ensure_view(s, scroll);
    // 1 when the line shown in this row continues in the next row.
    return s->view_wrapped[row];
}
