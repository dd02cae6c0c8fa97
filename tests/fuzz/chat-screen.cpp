// The chat pane's terminal fed any bytes, with resizes, scrolling, resets and text
// selections over the view between the pieces, as the viewer does while chat arrives.
//
// The input is the chat stream; a 0xFF byte (never part of UTF-8) starts a command and
// the bytes after it are its arguments; 0xFF 0xFF stands for the byte 0xFF itself. A second
// screen gets the same stream one byte at a time and must end up showing the same cells.
#include "chat-screen.h"
#include "chat-selection.h"
#include "emote-spans.h"
#include "fuzz.h"

#include <cstring>

namespace {

void check_cell(const chat_cell &cell)
{
    if (cell.chars[0] == 0xFFFFFFFF) {
        FUZZ_CHECK(cell.width == 0);
        return;
    }
    FUZZ_CHECK(cell.width == 1 || cell.width == 2);
    for (uint32_t c : cell.chars)
        FUZZ_CHECK(c <= 0x10FFFF);
}

// Copies the view at a scroll offset into a selection, as the viewer does on a press,
// moves the ends and takes the text, which must be UTF-8 the clipboard accepts.
void select_text(chat_screen *screen, int rows, int cols, fuzz_input &in)
{
    int scroll = (int)in.byte() - 8;
    chat_selection s = {};
    if (!chat_selection_init(&s, rows, cols))
        return;
    for (int r = 0; r < rows; r++) {
        s.wrapped[r] = (unsigned char)(chat_screen_row_wrapped(screen, scroll, r) != 0);
        for (int c = 0; c < cols; c++)
            FUZZ_CHECK(chat_screen_get_cell(screen, scroll, r, c, &s.cells[r * cols + c]));
    }
    chat_selection_set(&s, (int)in.byte() - 4, (int)in.byte() * 2 - 4, 1);
    chat_selection_set(&s, (int)in.byte() - 4, (int)in.byte() * 2 - 4, 0);
    chat_selection_contains(&s, s.focus.row, s.focus.col);
    chat_selection_contains(&s, -1, cols);
    if (char *text = chat_selection_text(&s)) {
        int size = (int)strlen(text);
        for (int i = 0; i < size;) {
            uint32_t code;
            int n = emote_utf8(text + i, size - i, &code);
            FUZZ_CHECK(n > 0);
            i += n;
        }
        free(text);
    }
    chat_selection_clear(&s);
}

void check_same(chat_screen *a, chat_screen *b, int rows, int cols)
{
    int max = chat_screen_max_scroll(a);
    FUZZ_CHECK(max == chat_screen_max_scroll(b));
    for (int scroll : {0, max}) {
        for (int r = 0; r < rows; r++) {
            FUZZ_CHECK(chat_screen_row_wrapped(a, scroll, r) == chat_screen_row_wrapped(b, scroll, r));
            for (int c = 0; c < cols; c++) {
                chat_cell x, y;
                FUZZ_CHECK(chat_screen_get_cell(a, scroll, r, c, &x) && chat_screen_get_cell(b, scroll, r, c, &y));
                check_cell(x);
                FUZZ_CHECK(memcmp(x.chars, y.chars, sizeof x.chars) == 0 && x.width == y.width &&
                           x.underline == y.underline && x.reverse == y.reverse &&
                           memcmp(&x.fg, &y.fg, sizeof x.fg) == 0 && memcmp(&x.bg, &y.bg, sizeof x.bg) == 0);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in{data, size};
    int rows = 1 + (int)in.byte() % 24, cols = 1 + (int)in.byte() % 80;
    chat_screen *whole = chat_screen_new(rows, cols);
    chat_screen *bytewise = chat_screen_new(rows, cols);
    FUZZ_CHECK(whole && bytewise);
    std::string text;
    auto flush = [&] {
        int grown = chat_screen_feed(whole, text.data(), (int)text.size());
        FUZZ_CHECK(grown >= 0 && grown <= chat_screen_max_scroll(whole));
        for (char c : text)
            chat_screen_feed(bytewise, &c, 1);
        text.clear();
    };
    while (in.size > 0) {
        unsigned byte = in.byte();
        if (byte != 0xFF) {
            text += (char)byte;
            continue;
        }
        unsigned command = in.byte();
        if (command == 0xFF) {
            text += (char)0xFF;
            continue;
        }
        flush();
        switch (command % 4) {
        case 0: { // a new pane size; a zero stays ignored
            int r = (int)in.byte() % 40, c = (int)in.byte();
            chat_screen_resize(whole, r, c);
            chat_screen_resize(bytewise, r, c);
            if (r > 0 && c > 0)
                rows = r, cols = c;
            break;
        }
        case 1:
            select_text(whole, rows, cols, in);
            break;
        case 2:
            chat_screen_reset(whole);
            chat_screen_reset(bytewise);
            break;
        default: { // a cell at any scroll offset, also outside the view
            chat_cell cell;
            int scroll = (int)in.byte() * 9 - 100;
            int row = (int)in.byte() - 2, col = (int)in.byte() * 2 - 2;
            if (chat_screen_get_cell(whole, scroll, row, col, &cell))
                check_cell(cell);
            chat_screen_row_wrapped(whole, scroll, row);
            break;
        }
        }
    }
    flush();
    check_same(whole, bytewise, rows, cols);
    chat_screen_free(whole);
    chat_screen_free(bytewise);
    return 0;
}
