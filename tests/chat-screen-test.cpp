/*
 * A terminal-like chat screen is tested by feeding it bytes and reading back its cells.
 * chat_screen_feed parses UTF-8, controls, CSI and OSC escapes and SGR attributes into cells that
 * wrap at the screen width. The rows live in a history ring of chat_history_limit lines and are
 * viewed at a scroll offset that counts rows up from the bottom. The helpers turn
 * chat_screen_get_cell and chat_screen_row_wrapped into comparable text rows or cell vectors. The
 * tests cover layout, wrapping, wide and combining characters, escapes, feeds split at every byte,
 * reflow on resize, the feed result as growth of the maximum scroll, reset, and ring overflow.
 */
#include "chat-screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Comparisons and printing for the plain records, found by argument-dependent lookup.
static bool operator==(const chat_color &a, const chat_color &b)
{
    // Two colours are equal when all three channels match. gtest finds this operator through
    // chat_color's own namespace.
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

static void PrintTo(const chat_color &c, std::ostream *os)
{
    *os << "(" << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ")";
}

// Compares every code point slot, so a cell that differs only in a combining mark is unequal.
static bool operator==(const chat_cell &a, const chat_cell &b)
{
    for (int i = 0; i < chat_max_chars; i++)
        if (a.chars[i] != b.chars[i])
            return false;
    return a.width == b.width && a.underline == b.underline && a.reverse == b.reverse &&
           a.fg == b.fg && a.bg == b.bg;
}

// Prints the first two code points in hex, which shows the right-half marker and a first combining
// mark.
static void PrintTo(const chat_cell &c, std::ostream *os)
{
    *os << std::hex << "{" << c.chars[0] << "," << c.chars[1] << std::dec << " w" << int(c.width)
        << " u" << int(c.underline) << " r" << int(c.reverse) << " ";
    PrintTo(c.fg, os);
    *os << " on ";
    PrintTo(c.bg, os);
    *os << "}";
}

namespace {

struct screen_deleter {
    void operator()(chat_screen *s) const { chat_screen_free(s); }
};
using screen_ptr = std::unique_ptr<chat_screen, screen_deleter>;

// Uses EXPECT rather than ASSERT, so a failed creation still returns. The later calls then get a
// null screen, which RejectsBadArguments shows each of them accepts.
screen_ptr make_screen(int rows, int cols)
{
    screen_ptr s(chat_screen_new(rows, cols));
    EXPECT_TRUE(s);
    return s;
}

// Returns how much chat_screen_max_scroll grew during this feed, as FeedResultIsGrowthOfMaxScroll
// checks.
int feed(chat_screen *s, const std::string &bytes)
{
    return chat_screen_feed(s, bytes.data(), static_cast<int>(bytes.size()));
}

// chars[0] holds this value in the cell that follows a wide character. That cell has width 0 but
// shares the wide character's attributes.
constexpr uint32_t right_half = 0xFFFFFFFF;
// The colours every cell of a new screen has, and the ones SGR 0, 39 and 49 restore.
const chat_color default_fg{220, 224, 230};
const chat_color black{0, 0, 0};

// Fails the current test unless the screen returns 1 for the position. On failure, the zeroed cell
// is returned.
chat_cell cell_at(chat_screen *s, int scroll, int row, int col)
{
    chat_cell cell{};
    EXPECT_EQ(chat_screen_get_cell(s, scroll, row, col, &cell), 1) << row << "," << col;
    return cell;
}

// Encodes one code point with no check for surrogates or range. For example, 0x4E00 is below
// 0x10000 and gives E4 B8 80: 0xE0|4, 0x80|0x38, 0x80|0.
void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The view at a scroll offset as text: a blank cell is a space, a right half is left out,
// trailing spaces are cut and a row that wraps ends in '\'.
std::vector<std::string> view_text(chat_screen *s, int scroll, int rows, int cols)
{
    std::vector<std::string> out;
    for (int r = 0; r < rows; r++) {
        std::string row;
        for (int c = 0; c < cols; c++) {
            chat_cell cell = cell_at(s, scroll, r, c);
            // The right half is skipped so that a wide character appears once in the text.
            if (cell.chars[0] == right_half)
                continue;
            if (cell.chars[0] == 0) {
                row += ' ';
                continue;
            }
            // A cell's code points end at the first zero, so a base character followed by its
            // marks comes out as one string.
            for (int i = 0; i < chat_max_chars && cell.chars[i]; i++)
                append_utf8(row, cell.chars[i]);
        }
        // On an all-space row, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole row is erased to "".
        row.erase(row.find_last_not_of(' ') + 1);
        // The '\' marks a soft wrap, which tells a wrapped line apart from one ended by a line
        // feed.
        if (chat_screen_row_wrapped(s, scroll, r))
            row += '\\';
        out.push_back(row);
    }
    return out;
}

std::vector<chat_cell> all_cells(chat_screen *s, int scroll, int rows, int cols)
{
    std::vector<chat_cell> out;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            out.push_back(cell_at(s, scroll, r, c));
    return out;
}

TEST(ChatScreen, NewScreenIsBlank)
{
    auto s = make_screen(3, 4);
    // Nothing has been fed and the one open line fits in the view, so there is nothing to scroll.
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 0);
    chat_cell blank{};
    // Even a blank cell reports width 1.
    blank.width = 1;
    blank.fg = default_fg;
    blank.bg = black;
    for (const chat_cell &cell : all_cells(s.get(), 0, 3, 4))
        EXPECT_EQ(cell, blank);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(chat_screen_row_wrapped(s.get(), 0, r), 0);
}

TEST(ChatScreen, RejectsBadArguments)
{
    EXPECT_EQ(chat_screen_new(0, 5), nullptr);
    EXPECT_EQ(chat_screen_new(5, -1), nullptr);
    EXPECT_EQ(chat_screen_feed(nullptr, "a", 1), 0);
    EXPECT_EQ(chat_screen_max_scroll(nullptr), 0);
    chat_screen_free(nullptr);
    chat_screen_reset(nullptr);
    chat_screen_resize(nullptr, 2, 2);

    auto s = make_screen(2, 3);
    EXPECT_EQ(chat_screen_feed(s.get(), nullptr, 3), 0);
    EXPECT_EQ(chat_screen_feed(s.get(), "abc", 0), 0);
    chat_cell cell{};
    cell.chars[0] = 'Q';
    // Every out-of-range row or column returns 0 and leaves the caller's cell untouched, which the
    // 'Q' check confirms.
    for (auto [row, col] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 3}})
        EXPECT_EQ(chat_screen_get_cell(s.get(), 0, row, col, &cell), 0);
    EXPECT_EQ(cell.chars[0], 'Q'); // nothing written
    EXPECT_EQ(chat_screen_get_cell(nullptr, 0, 0, 0, &cell), 0);
    EXPECT_EQ(chat_screen_row_wrapped(s.get(), 0, 2), 0);
    EXPECT_EQ(chat_screen_row_wrapped(s.get(), 0, -1), 0);
    EXPECT_EQ(chat_screen_row_wrapped(nullptr, 0, 0), 0);
    // A resize to a zero dimension is ignored, and the screen keeps its 2 x 3 size.
    chat_screen_resize(s.get(), 0, 4);
    chat_screen_resize(s.get(), 4, 0);
    EXPECT_EQ(chat_screen_get_cell(s.get(), 0, 1, 2, &cell), 1); // still 2 x 3
    EXPECT_EQ(chat_screen_get_cell(s.get(), 0, 2, 0, &cell), 0);
}

struct layout_case {
    const char *name;
    int rows, cols;
    std::string input;
    // The expected rows with soft wraps marked by '\', as view_text gives them.
    std::vector<std::string> view; // at scroll 0
    int max_scroll;
};

TEST(ChatScreen, Layout)
{
    // A line keeps at most 4096 cells, which is 8 rows at 512 columns. In "line limit", those 8
    // rows plus the row for "b" give 9 rows in a 1-row view, a maximum scroll of 8. In "line limit
    // until CR", the CR stays within the same 8-row line, so the maximum is 7 and the bottom row
    // is still all 'a'.
    const std::string a4096(4096, 'a');
    const layout_case cases[] = {
        {"message line", 3, 10, "alice: hi\r\n", {"alice: hi", "", ""}, 0},
        {"CR before LF has no effect", 3, 10, "ab\r\r\n", {"ab", "", ""}, 0},
        {"LF alone", 3, 10, "ab\ncd", {"ab", "cd", ""}, 0},
        {"CR overwrites", 2, 10, "abcdef\rXY", {"XYcdef", ""}, 0},
        {"soft wrap", 3, 5, "abcdefgh\r\n", {"abcde\\", "fgh", ""}, 0},
        {"exact fit does not wrap", 3, 5, "abcde\r\nf", {"abcde", "f", ""}, 0},
        {"wide char at last column moves down", 2, 5, "abcd\xE4\xB8\x80",
         {"abcd\\", "\xE4\xB8\x80"}, 0},
        {"wide chars pack", 2, 4, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\\", "\xF0\x9F\x98\x80"}, 0},
        {"history below the view", 2, 5, "1\r\n2\r\n3\r\n4", {"3", "4"}, 2},
        {"tab is one space", 1, 10, "a\tb", {"a b"}, 0},
        {"other controls ignored", 1, 10, "a\x01\x08\x7f" "b\x07", {"ab"}, 0},
        {"C1 control dropped", 1, 10, "a\xC2\x80\xC2\x9F" "b", {"ab"}, 0},
        {"OSC ended by BEL", 1, 10, "a\x1b]0;title\x07" "b", {"ab"}, 0},
        {"OSC ended by ST", 1, 10, "a\x1b]8;;http://x\x1b\\b", {"ab"}, 0},
        {"OSC keeps ESC other", 1, 10, "a\x1b]x\x1bZy\x07" "b", {"ab"}, 0},
        {"two-byte escape dropped", 1, 10, "\x1b(B", {"B"}, 0},
        {"unknown CSI ignored", 1, 10, "a\x1b[5A\x1b[?25h\x1b[2Kb", {"ab"}, 0},
        {"CSI swallows controls", 1, 10, "a\x1b[1\r\n\x1b" "2mb", {"ab"}, 0},
        {"erase display other than 2", 2, 10, "a\r\nb\x1b[J\x1b[3J\x1b[0J", {"a", "b"}, 0},
        {"full reset", 2, 10, "a\r\nb\r\nc\x1b[2Jd", {"d", ""}, 0},
        {"invalid lead then ASCII", 1, 10, "\xC3" "A", {"\xEF\xBF\xBD" "A"}, 0},
        {"overlong is one replacement", 1, 10, "\xE0\x80\x80", {"\xEF\xBF\xBD"}, 0},
        {"surrogate is one replacement", 1, 10, "\xED\xA0\x80", {"\xEF\xBF\xBD"}, 0},
        {"lone FF", 1, 10, "\xFF", {"\xEF\xBF\xBD"}, 0},
        {"lone continuation", 1, 10, "\x80" "a", {"\xEF\xBF\xBD" "a"}, 0},
        {"truncated 4-byte", 1, 10, "\xF0\x9F\x98" "A", {"\xEF\xBF\xBD" "A"}, 0},
        {"control inside pending UTF-8", 1, 10, "\xC3\x07\xA9", {"\xC3\xA9"}, 0},
        {"placeholder is narrow", 1, 10, "\xEE\x80\x80 x", {"\xEE\x80\x80 x"}, 0},
        {"combining joins the cell", 1, 10, "e\xCC\x81x", {"e\xCC\x81x"}, 0},
        {"combining at column 0 dropped", 1, 10, "\xCC\x81x", {"x"}, 0},
        {"combining after CR dropped", 2, 10, "ab\r\xCC\x81", {"ab", ""}, 0},
        {"line limit", 1, 512, a4096 + "XYZ\r\nb", {"b"}, 8},
        {"line limit until CR", 1, 512, a4096 + "XYZ\rQ", {std::string(512, 'a')}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh screen, so no parser state or attributes carry over from the one
        // before.
        auto s = make_screen(c.rows, c.cols);
        feed(s.get(), c.input);
        EXPECT_EQ(view_text(s.get(), 0, c.rows, c.cols), c.view);
        EXPECT_EQ(chat_screen_max_scroll(s.get()), c.max_scroll);
    }
}

TEST(ChatScreen, LineLimitKeepsFirst4096Cells)
{
    auto s = make_screen(1, 512);
    feed(s.get(), std::string(4096, 'a') + "XYZ\rQ");
    // At scroll 7 the top row of the long line shows 'Q', so the CR went back to the start of the
    // logical line, not of its last row.
    EXPECT_EQ(cell_at(s.get(), 7, 0, 0).chars[0], 'Q');
    // The last column is still 'a', so the "XYZ" past 4096 cells was dropped rather than written
    // over the end.
    EXPECT_EQ(cell_at(s.get(), 0, 0, 511).chars[0], 'a');
}

TEST(ChatScreen, WideCellsInTheView)
{
    auto s = make_screen(2, 5);
    // The wide character does not fit in the fifth column, so it moves to row 1. It leaves column
    // 4 of row 0 blank, and row 0 is marked wrapped.
    feed(s.get(), "\x1b[4;31mabcd\xE4\xB8\x80");
    chat_cell left = cell_at(s.get(), 0, 1, 0);
    chat_cell right = cell_at(s.get(), 0, 1, 1);
    EXPECT_EQ(left.chars[0], 0x4E00u);
    EXPECT_EQ(left.width, 2);
    EXPECT_EQ(right.chars[0], right_half);
    EXPECT_EQ(right.chars[1], 0u);
    EXPECT_EQ(right.width, 0);
    // The right half carries the underline and red set by SGR 4;31.
    EXPECT_EQ(right.underline, 1);
    EXPECT_EQ(right.fg, (chat_color{205, 49, 49}));
    EXPECT_EQ(chat_screen_row_wrapped(s.get(), 0, 0), 1);
    EXPECT_EQ(chat_screen_row_wrapped(s.get(), 0, 1), 0);
    EXPECT_EQ(cell_at(s.get(), 0, 0, 4).chars[0], 0u); // the column the wide char left

    // On a one-column screen, a wide character is still placed with width 2 in column 0 instead of
    // being dropped. The next character goes to a new row.
    auto narrow = make_screen(2, 1);
    feed(narrow.get(), "\xE4\xB8\x80z");
    EXPECT_EQ(cell_at(narrow.get(), 0, 0, 0).chars[0], 0x4E00u);
    EXPECT_EQ(cell_at(narrow.get(), 0, 0, 0).width, 2);
    EXPECT_EQ(cell_at(narrow.get(), 0, 1, 0).chars[0], uint32_t('z'));
    EXPECT_EQ(chat_screen_row_wrapped(narrow.get(), 0, 0), 1);
}

TEST(ChatScreen, CombiningCharacters)
{
    auto s = make_screen(1, 10);
    std::string text = "e";
    // A cell holds the base character and the first five marks. The sixth is dropped rather than
    // spilling into the next cell, as the check on column 1 shows.
    for (uint32_t c = 0x300; c < 0x306; c++) // six combining marks: the sixth is dropped
        append_utf8(text, c);
    feed(s.get(), text);
    chat_cell cell = cell_at(s.get(), 0, 0, 0);
    const uint32_t expected[chat_max_chars] = {'e', 0x300, 0x301, 0x302, 0x303, 0x304};
    for (int i = 0; i < chat_max_chars; i++)
        EXPECT_EQ(cell.chars[i], expected[i]);
    EXPECT_EQ(cell_at(s.get(), 0, 0, 1).chars[0], 0u);
}

struct sgr_case {
    std::string sequence;
    chat_color fg;
    chat_color bg;
    int underline;
    int reverse;
};

// Bold brightens a basic colour only when it comes before that colour: 1;31 gives bright red,
// while 31;1 stays red, and a later 22 leaves an already brightened colour as it is. For the
// 256-colour cube, 196 is 16 + 36*5 and gives (255, 0, 0). Greys run as 8 + 10*(n - 232), so 248
// gives 168. True-colour values wrap modulo 256, so 300 gives 44.
TEST(ChatScreen, SelectGraphicRendition)
{
    const chat_color red{205, 49, 49};
    const chat_color bright_red{241, 76, 76};
    const chat_color white{255, 255, 255};
    // Fifteen zero parameters, so the code after them is the 16th parameter.
    const std::string zeros15 = "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;";
    const sgr_case cases[] = {
        {"", default_fg, black, 0, 0},
        {"\x1b[1;31m", bright_red, black, 0, 0},
        {"\x1b[31;1m", red, black, 0, 0},
        {"\x1b[1m\x1b[22m\x1b[31m", red, black, 0, 0},
        {"\x1b[1;31m\x1b[22m", bright_red, black, 0, 0},
        {"\x1b[38;5;248m", {168, 168, 168}, black, 0, 0},
        {"\x1b[38;5;196m", {255, 0, 0}, black, 0, 0},
        {"\x1b[38;5;21m", {0, 0, 255}, black, 0, 0},
        {"\x1b[38;5;16m", {0, 0, 0}, black, 0, 0},
        {"\x1b[38;5;231m", white, black, 0, 0},
        {"\x1b[38;5;232m", {8, 8, 8}, black, 0, 0},
        {"\x1b[38;5;255m", {238, 238, 238}, black, 0, 0},
        {"\x1b[38;5;9m", bright_red, black, 0, 0},
        {"\x1b[38;5;256m", white, black, 0, 0},
        {"\x1b[38;2;300;20;30m", {44, 20, 30}, black, 0, 0},
        {"\x1b[38;2;1234567;0;0m", {64, 0, 0}, black, 0, 0}, // read as 123456
        {"\x1b[31m\x1b[38;5m", red, black, 0, 0},
        {"\x1b[38;2;10;4m", default_fg, black, 1, 0}, // too short: 2, 10, 4 read as codes
        {"\x1b[38;2;1;2;3;4m", {1, 2, 3}, black, 1, 0},
        {"\x1b[48;5;1m", default_fg, red, 0, 0},
        {"\x1b[48;2;7;8;9m", default_fg, {7, 8, 9}, 0, 0},
        {"\x1b[41m", default_fg, red, 0, 0},
        {"\x1b[1;41m", default_fg, red, 0, 0},
        {"\x1b[90m", {102, 102, 102}, black, 0, 0},
        {"\x1b[97m", white, black, 0, 0},
        {"\x1b[100m", default_fg, {102, 102, 102}, 0, 0},
        {"\x1b[107m", default_fg, white, 0, 0},
        {"\x1b[31;41;4;7m\x1b[m", default_fg, black, 0, 0},
        {"\x1b[31;41;4;7m\x1b[;m", default_fg, black, 0, 0},
        {"\x1b[31;41;4;7m\x1b[0m", default_fg, black, 0, 0},
        {"\x1b[31;41m\x1b[39;49m", default_fg, black, 0, 0},
        {"\x1b[4;7m", default_fg, black, 1, 1},
        {"\x1b[4;7m\x1b[24;27m", default_fg, black, 0, 0},
        {"\x1b[31;3;5;53m", red, black, 0, 0}, // unknown codes ignored
        {"\x1b[" + zeros15 + "31m", red, black, 0, 0},  // 16th parameter counts
        {"\x1b[" + zeros15 + "0;31m", default_fg, black, 0, 0}, // 17th does not
        {"\x1b[31m\x1b[2J", default_fg, black, 0, 0}, // full reset restores the defaults
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sequence));
        auto s = make_screen(1, 4);
        // The attributes are read from an 'X' written after the sequence, so a sequence that
        // prints nothing leaves the cell in column 0 for it.
        feed(s.get(), c.sequence + "X");
        chat_cell cell = cell_at(s.get(), 0, 0, 0);
        EXPECT_EQ(cell.chars[0], uint32_t('X'));
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.reverse, c.reverse);
    }
}

// Chat-like output with colours, UTF-8 of every length, emoji, placeholders, combining
// marks, OSC, invalid bytes, CR overwrites and a line long enough to wrap.
std::string sample_chat()
{
    std::string out;
    out += "\x1b[38;2;255;105;180mAlice\x1b[0m: hello \xE2\x9C\xA8 caf\xC3\xA9 e\xCC\x81\r\n";
    out += "\x1b[1;34mBob\x1b[m: \xEE\x80\x81 \xEE\x80\x82 Kappa \xF0\x9F\x98\x80\xF0\x9F\x98\x82!\r\n";
    out += "\x1b]0;title\x07\x1b[38;5;248mnotice: reconnecting\x1b[m\r\n";
    out += "\x1b[4;7mCarol\x1b[24;27m: \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C ";
    // Thirty numbered words make a line far longer than 17 columns, so the sample wraps several
    // times and scrolls.
    for (int i = 0; i < 30; i++)
        out += "word\xE2\x80\x8B" + std::to_string(i) + " ";
    out += "\r\n";
    // "over\rOV" checks a CR overwrite inside the sample. The line shows "OVer".
    out += "bad \xC3\x28 \xFF \xE0\x80\x80 end\r\nover\rOV\r\n";
    out += "\x1b[48;5;22m\t\xED\x95\x9C\xEA\xB8\x80\x1b[49m tail";
    return out;
}

// Every split point must give the same cells and maximum scroll as one feed. This means a partial
// UTF-8 sequence, escape or CSI parameter list survives across calls.
TEST(ChatScreen, SplitFeedsMatchOneFeed)
{
    const std::string bytes = sample_chat();
    const int rows = 12;
    const int cols = 17;
    auto whole = make_screen(rows, cols);
    feed(whole.get(), bytes);
    const auto expected = all_cells(whole.get(), 0, rows, cols);
    const int max = chat_screen_max_scroll(whole.get());
    ASSERT_GT(max, 0);
    for (size_t split = 1; split < bytes.size(); split++) {
        auto s = make_screen(rows, cols);
        feed(s.get(), bytes.substr(0, split));
        feed(s.get(), bytes.substr(split));
        ASSERT_EQ(all_cells(s.get(), 0, rows, cols), expected) << "split at " << split;
        ASSERT_EQ(chat_screen_max_scroll(s.get()), max);
    }
    auto bytewise = make_screen(rows, cols);
    // Feeding one byte at a time is the hardest split, with parser state held between every pair
    // of bytes.
    for (char byte : bytes)
        feed(bytewise.get(), std::string(1, byte));
    EXPECT_EQ(all_cells(bytewise.get(), 0, rows, cols), expected);
}

TEST(ChatScreen, ResizeMatchesAFreshScreen)
{
    const std::string bytes = sample_chat();
    auto s = make_screen(24, 40);
    feed(s.get(), bytes);
    const int sizes[][2] = {{10, 13}, {3, 1}, {5, 2}, {40, 200}, {7, 9}, {24, 40}};
    // Each resize starts from the previous size, and the last returns to 24 x 40. Each result must
    // match a fresh screen fed the same bytes, including at the clamped offsets max + 5 and -3.
    for (auto [rows, cols] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        chat_screen_resize(s.get(), rows, cols);
        auto fresh = make_screen(rows, cols);
        feed(fresh.get(), bytes);
        int max = chat_screen_max_scroll(fresh.get());
        EXPECT_EQ(chat_screen_max_scroll(s.get()), max);
        for (int scroll : {0, 1, max / 2, max, max + 5, -3}) {
            EXPECT_EQ(all_cells(s.get(), scroll, rows, cols), all_cells(fresh.get(), scroll, rows, cols));
            EXPECT_EQ(view_text(s.get(), scroll, rows, cols), view_text(fresh.get(), scroll, rows, cols));
        }
    }
}

TEST(ChatScreen, ResizeNarrowerAddsRows)
{
    auto s = make_screen(2, 10);
    feed(s.get(), "0123456789abcdefghij\r\nxyz");
    // The 20 characters take 2 rows at 10 columns, plus "xyz": 3 rows in a 2-row view.
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 1); // 2 + 1 rows
    chat_screen_resize(s.get(), 2, 4);
    // At 4 columns the same line takes 5 rows, plus "xyz": 6 rows, so the maximum is 4.
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 4); // 5 + 1 rows
    EXPECT_EQ(view_text(s.get(), 4, 2, 4), (std::vector<std::string>{"0123\\", "4567\\"}));
    // At 20 columns the 20 characters fit exactly and do not wrap, so 2 rows fill the view and the
    // maximum is 0.
    chat_screen_resize(s.get(), 2, 20);
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 0);
    EXPECT_EQ(view_text(s.get(), 0, 2, 20),
              (std::vector<std::string>{"0123456789abcdefghij", "xyz"}));
}

TEST(ChatScreen, ScrollOffsets)
{
    auto s = make_screen(2, 3);
    feed(s.get(), "a\r\nbcdef\r\ng");
    // rows: a | bcd\ | ef | g   -> max scroll 2
    ASSERT_EQ(chat_screen_max_scroll(s.get()), 2);
    const std::vector<std::vector<std::string>> at = {
        {"ef", "g"}, {"bcd\\", "ef"}, {"a", "bcd\\"}};
    for (int scroll = 0; scroll <= 2; scroll++)
        EXPECT_EQ(view_text(s.get(), scroll, 2, 3), at[scroll]) << scroll;
    // Offsets above the maximum clamp to 2, and below zero clamp to 0. The read at 1 afterwards
    // shows that clamping changes no stored state.
    EXPECT_EQ(view_text(s.get(), 99, 2, 3), at[2]);
    EXPECT_EQ(view_text(s.get(), -1, 2, 3), at[0]);
    EXPECT_EQ(view_text(s.get(), 1, 2, 3), at[1]); // and back after a clamped read
}

TEST(ChatScreen, FeedResultIsGrowthOfMaxScroll)
{
    // The open line counts as a row from the start, so "a\r\n" makes 2 rows and grows nothing in a
    // 3-row view.
    auto s = make_screen(3, 10);
    const struct {
        std::string input;
        int grew;
    } steps[] = {
        {"a\r\n", 0},                          // 2 rows
        {"b\r\n", 0},                          // 3 rows: fits
        {"c\r\n", 1},                          // 4 rows
        {"d\r\ne\r\n", 2},                     // 6 rows
        {"0123456789012345678901234", 2},      // the open line takes 3 rows
        {"\r\n", 1},
        {"\r", 0},
        {"\x1b[31m", 0},
    };
    for (const auto &step : steps)
        EXPECT_EQ(feed(s.get(), step.input), step.grew) << testing::PrintToString(step.input);
}

TEST(ChatScreen, FeedResultIsZeroAfterReset)
{
    auto s = make_screen(3, 10);
    for (int i = 0; i < 10; i++)
        feed(s.get(), "line\r\n");
    // Ten lines plus the open line make 11 rows, which is 8 more than the 3-row view.
    ASSERT_EQ(chat_screen_max_scroll(s.get()), 8);
    std::string input = "\x1b[2J";
    for (int i = 0; i < 20; i++)
        input += "new\r\n";
    // A feed that contains a full reset reports no growth, even though the maximum ended above its
    // old value.
    EXPECT_EQ(feed(s.get(), input), 0); // the maximum went from 8 to 18, but over new content
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 18);
    EXPECT_EQ(feed(s.get(), "more\r\n"), 1);
}

TEST(ChatScreen, ResetClearsHistoryAndParser)
{
    auto s = make_screen(2, 10);
    feed(s.get(), "\x1b[4;31mold\r\n1\r\n2\r\n3\xC3");
    chat_screen_reset(s.get());
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 0);
    feed(s.get(), "A");
    chat_cell cell = cell_at(s.get(), 0, 0, 0);
    // The pending lead byte 0xC3 was discarded by the reset, so no replacement character comes
    // before 'A'.
    EXPECT_EQ(cell.chars[0], uint32_t('A')); // no replacement for the dropped lead byte
    EXPECT_EQ(cell.fg, default_fg);
    EXPECT_EQ(cell.underline, 0);

    // An unterminated OSC is left open on purpose. After the reset, 'B' prints, so the OSC state
    // was cleared too.
    feed(s.get(), "\x1b]0;unterminated title");
    chat_screen_reset(s.get());
    feed(s.get(), "B");
    EXPECT_EQ(view_text(s.get(), 0, 2, 10), (std::vector<std::string>{"B", ""}));
}

// The history holds chat_history_limit lines counting the one being written, which exists
// from the start: 1999 line feeds fill it and the 2000th drops the first line.
TEST(ChatScreen, HistoryRingBoundary)
{
    auto s = make_screen(1, 8);
    feed(s.get(), "first\r\n");
    for (int i = 1; i < chat_history_limit - 1; i++)
        feed(s.get(), std::to_string(i) + "\r\n");
    EXPECT_EQ(chat_screen_max_scroll(s.get()), chat_history_limit - 1);
    EXPECT_EQ(view_text(s.get(), chat_history_limit - 1, 1, 8), std::vector<std::string>{"first"});

    // This line feed makes a new line that pushes "first" out of the ring. The row count stays the
    // same, so the feed reports 0 and the oldest row becomes "1".
    EXPECT_EQ(feed(s.get(), "last\r\n"), 0);
    EXPECT_EQ(chat_screen_max_scroll(s.get()), chat_history_limit - 1);
    EXPECT_EQ(view_text(s.get(), chat_history_limit - 1, 1, 8), std::vector<std::string>{"1"});
    EXPECT_EQ(view_text(s.get(), 1, 1, 8), std::vector<std::string>{"last"});
    EXPECT_EQ(view_text(s.get(), 0, 1, 8), std::vector<std::string>{""});

    // Keep going around the ring several times.
    for (int i = 0; i < 3 * chat_history_limit + 7; i++)
        feed(s.get(), "x" + std::to_string(i) + "\r\n");
    EXPECT_EQ(chat_screen_max_scroll(s.get()), chat_history_limit - 1);
    // After N = 3 * chat_history_limit + 7 lines, the newest complete line is x(N-1). The ring
    // keeps 1999 complete lines under the open one, so the oldest is x(N-1999).
    EXPECT_EQ(view_text(s.get(), chat_history_limit - 1, 1, 8),
              std::vector<std::string>{"x" + std::to_string(3 * chat_history_limit + 7 - 1999)});
}

TEST(ChatScreen, DroppingATallLineShrinksTheScrollRange)
{
    auto s = make_screen(2, 4);
    // Ten characters at 4 columns make 3 rows: "abcd", "efgh" and "ij".
    feed(s.get(), "abcdefghij\r\n"); // 3 rows
    for (int i = 0; i < chat_history_limit - 2; i++)
        feed(s.get(), "x\r\n");
    // 2000 lines: 3 + 1998 + 1 (the open line) rows in a 2-row view.
    ASSERT_EQ(chat_screen_max_scroll(s.get()), 2000);
    EXPECT_EQ(view_text(s.get(), 2000, 2, 4), (std::vector<std::string>{"abcd\\", "efgh\\"}));
    // Dropping the 3-row line removes 3 rows while adding 1, so the maximum shrinks by 2. The feed
    // still returns 0, not a negative number.
    EXPECT_EQ(feed(s.get(), "y\r\n"), 0);
    EXPECT_EQ(chat_screen_max_scroll(s.get()), 1998);
    EXPECT_EQ(view_text(s.get(), 1998, 2, 4), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(view_text(s.get(), 0, 2, 4), (std::vector<std::string>{"y", ""}));
}

} // namespace
