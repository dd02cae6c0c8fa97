/*
 * Checks chat selection against a copy of a chat screen's cells and per-row wrap flags, taken once
 * when a drag starts. snapshot feeds bytes through a real chat screen and copies every cell and
 * wrap flag into the selection. select places the anchor and then the focus. take_text collects
 * the selected text as a string. The tests compare that text and chat_selection_contains with
 * expected results for wide characters, emote placeholders, trailing spaces, wrapped rows,
 * clamping, an empty record and the size limits of init.
 */
#include "chat-selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The destructor clears the selection on every way out of a test, including an ASSERT that returns
// early, so the copy's buffer is always released.
struct selection_holder {
    chat_selection s{};
    ~selection_holder() { chat_selection_clear(&s); }
};

// chat_selection_text hands back a malloc'ed buffer that the caller frees. A null result becomes
// "(null)" so that it fails differently from an empty selection, which gives "".
std::string take_text(const chat_selection *s)
{
    char *text = chat_selection_text(s);
    if (!text)
        return "(null)";
    std::string out = text;
    free(text);
    return out;
}

// Fills the selection from a real chat screen fed with `bytes`, as the shell does when a
// drag starts.
void snapshot(selection_holder &h, const std::string &bytes, int rows, int cols, int scroll = 0)
{
    chat_screen *screen = chat_screen_new(rows, cols);
    ASSERT_TRUE(screen);
    chat_screen_feed(screen, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(chat_selection_init(&h.s, rows, cols), 1);
    for (int r = 0; r < rows; r++) {
        // The wrapped flag is copied along with the cells at the same scroll offset; the "wrapped
        // line comes out as one" case needs it to join rows without a newline.
        h.s.wrapped[r] = static_cast<unsigned char>(chat_screen_row_wrapped(screen, scroll, r));
        for (int c = 0; c < cols; c++)
            ASSERT_EQ(chat_screen_get_cell(screen, scroll, r, c, &h.s.cells[r * cols + c]), 1);
    }
    chat_screen_free(screen);
}

void select(chat_selection *s, chat_pos anchor, chat_pos focus)
{
    // Passing 1 places the anchor and passing 0 then moves only the focus, in the order a drag
    // makes them.
    chat_selection_set(s, anchor.row, anchor.col, 1);
    chat_selection_set(s, focus.row, focus.col, 0);
}

struct text_case {
    const char *name;
    std::string input;
    int rows, cols;
    chat_pos anchor, focus;
    std::string text;
};

TEST(ChatSelection, Text)
{
    // Both are three-byte UTF-8 sequences. The cases below show the selection writing the first as
    // "[emote]" and the second as one character that fills two cells.
    const std::string emote = "\xEE\x80\x80";
    const std::string wide = "\xE4\xB8\x80";
    // Example for "emote swallows its space": in "a " + emote + " b" the emote takes cols 2 and 3,
    // so 'b' lands at col 4 and cols 0..4 give "a [emote]b". Trailing spaces are dropped only when
    // the end point reaches the row end: "ab    " gives "ab  " to col 3 but "ab" to col 5.
    const text_case cases[] = {
        {"one cell", "hello", 1, 8, {0, 1}, {0, 1}, "e"},
        {"wide char, left half", "a" + wide + "b", 1, 8, {0, 1}, {0, 1}, wide},
        {"wide char, right half", "a" + wide + "b", 1, 8, {0, 2}, {0, 2}, wide},
        {"wide char ends a drag", "a" + wide + "b", 1, 8, {0, 0}, {0, 2}, "a" + wide},
        {"emote", "a " + emote + " b", 1, 8, {0, 2}, {0, 2}, "[emote]"},
        {"emote, second cell", "a " + emote + " b", 1, 8, {0, 3}, {0, 3}, "[emote]"},
        {"emote swallows its space", "a " + emote + " b", 1, 8, {0, 0}, {0, 4}, "a [emote]b"},
        {"emote at the row end", "ab" + emote, 1, 3, {0, 0}, {0, 2}, "ab[emote]"},
        {"left to right", "hello world", 1, 12, {0, 2}, {0, 7}, "llo wo"},
        {"right to left", "hello world", 1, 12, {0, 7}, {0, 2}, "llo wo"},
        {"last row keeps spaces before a mid-row end", "ab    ", 1, 6, {0, 0}, {0, 3}, "ab  "},
        {"last row drops spaces at the row end", "ab    ", 1, 6, {0, 0}, {0, 5}, "ab"},
        {"blank cells after the text give nothing", "ab", 1, 6, {0, 0}, {0, 4}, "ab"},
        {"wrapped line comes out as one", "hello world", 3, 5, {0, 0}, {2, 4}, "hello world"},
        {"unwrapped rows, empty row between", "a\r\n\r\nb", 3, 5, {0, 0}, {2, 4}, "a\n\nb"},
        {"mid-row start and end", "abc\r\ndef", 2, 5, {0, 1}, {1, 1}, "bc\nde"},
        {"text spaces before a break go", "ab  \r\ncd", 2, 6, {0, 0}, {1, 1}, "ab\ncd"},
        {"spaces across a wrap before a break go", "abcd    \r\nx", 3, 4, {0, 0}, {2, 0},
         "abcd\nx"},
        {"combining marks stay", "e\xCC\x81t\xCC\x88", 1, 4, {0, 0}, {0, 3}, "e\xCC\x81t\xCC\x88"},
        {"wide char pushed to the next row", "abcd" + wide, 2, 5, {0, 0}, {1, 4}, "abcd" + wide},
        {"clamped outside the copy", "ab\r\ncd", 2, 3, {-4, -4}, {9, 9}, "ab\ncd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        selection_holder h;
        snapshot(h, c.input, c.rows, c.cols);
        select(&h.s, c.anchor, c.focus);
        EXPECT_EQ(take_text(&h.s), c.text);
    }
}

TEST(ChatSelection, HandMadeCells)
{
    selection_holder h;
    ASSERT_EQ(chat_selection_init(&h.s, 1, 10), 1);
    // Zero cells are blank. 0xD800 and 0x110000 are not valid Unicode scalar values.
    const uint32_t codes[10] = {0xE005, ' ', 0, 0, 'w', 'o', 0, 0xD800, 0x110000, 0};
    for (int i = 0; i < 10; i++) {
        h.s.cells[i].chars[0] = codes[i];
        h.s.cells[i].width = 1;
    }
    select(&h.s, {0, 0}, {0, 5});
    EXPECT_EQ(take_text(&h.s), "[emote]  wo"); // the space after the emote is its second cell
    select(&h.s, {0, 4}, {0, 9});
    // The blank at col 6 gives the space after "wo". Each invalid value becomes the same
    // three-byte sequence, and the trailing blank at col 9 is dropped.
    EXPECT_EQ(take_text(&h.s), "wo \xEF\xBF\xBD\xEF\xBF\xBD");
    select(&h.s, {0, 1}, {0, 3}); // a point on the emote's second cell takes the emote
    EXPECT_EQ(h.s.anchor.col, 0);
    EXPECT_EQ(take_text(&h.s), "[emote]");
    select(&h.s, {0, 2}, {0, 3});
    EXPECT_EQ(take_text(&h.s), ""); // blank cells alone give nothing
}

TEST(ChatSelection, ContainsMatchesTheTextBounds)
{
    selection_holder h;
    snapshot(h, "abcde\r\nf\xE4\xB8\x80gh", 2, 5);
    select(&h.s, {0, 3}, {1, 2}); // the right half of the wide char snaps to its left half
    EXPECT_EQ(h.s.focus.row, 1);
    EXPECT_EQ(h.s.focus.col, 1);
    // Row 0 is selected from col 3 to its end and row 1 from col 0 through col 2, the wide char's
    // right half, so contains and the text agree.
    const int expected[2][5] = {{0, 0, 0, 1, 1}, {1, 1, 1, 0, 0}};
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(chat_selection_contains(&h.s, r, c), expected[r][c]) << r << "," << c;
    EXPECT_EQ(take_text(&h.s), "de\nf\xE4\xB8\x80");
    // Points outside the 2x5 copy are never contained.
    for (auto [r, c] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 5}})
        EXPECT_EQ(chat_selection_contains(&h.s, r, c), 0);
}

TEST(ChatSelection, EmptyRecordDoesNothing)
{
    // A zero-initialized record has no cells, so set, text and contains must all leave it alone.
    chat_selection s{};
    chat_selection_set(&s, 1, 1, 1);
    EXPECT_EQ(s.focus.row, 0);
    EXPECT_EQ(s.focus.col, 0);
    EXPECT_EQ(chat_selection_text(&s), nullptr);
    EXPECT_EQ(chat_selection_contains(&s, 0, 0), 0);
    chat_selection_clear(&s);
    // A second clear on an already cleared record must do no harm.
    chat_selection_clear(&s);
    EXPECT_EQ(s.cells, nullptr);
}

TEST(ChatSelection, InitSizes)
{
    const struct {
        int rows, cols, ok;
    } cases[] = {
        {0, 1, 0}, {257, 1, 0}, {1, 0, 0}, {1, 513, 0}, {-1, 5, 0},
        {1, 1, 1}, {256, 512, 1},
    };
    selection_holder h;
    for (const auto &c : cases) {
        // Each init first releases the copy of the one before (the sanitizer build checks).
        EXPECT_EQ(chat_selection_init(&h.s, c.rows, c.cols), c.ok) << c.rows << "x" << c.cols;
        EXPECT_EQ(h.s.cells != nullptr, c.ok == 1);
        EXPECT_EQ(h.s.rows, c.ok ? c.rows : 0);
        EXPECT_EQ(h.s.cols, c.ok ? c.cols : 0);
    }
    // The largest copy full of four-byte characters with combining marks fits its buffer.
    for (int i = 0; i < 256 * 512; i++) {
        for (int k = 0; k < chat_max_chars; k++)
            h.s.cells[i].chars[k] = 0x10FFFF;
        h.s.cells[i].width = 1;
    }
    select(&h.s, {0, 0}, {255, 511});
    // Worked size: each cell gives 24 bytes for its characters of four bytes each, times 256*512
    // cells, plus 255 bytes for one newline between each pair of the 256 rows.
    EXPECT_EQ(take_text(&h.s).size(), 256u * 512 * 24 + 255);
}

} // namespace
