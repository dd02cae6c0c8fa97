// The chat child in the viewer without a window: a real child process (a shell or Python
// script standing in for the chat worker) prints a scripted byte stream, the main loop's
// drain moves it into the chat screen; and the pane's decisions about each cell and its
// header line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test-support.h"
#include "vellicor.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

void pause_ms(int ms) { usleep((useconds_t)ms * 1000); }

std::string utf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

// Children of this process still in the process table, with their state letter.
std::vector<std::pair<pid_t, char>> children()
{
    std::vector<std::pair<pid_t, char>> out;
    for (pid_t pid : test_support::process_ids()) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid())
            out.push_back({pid, state});
    }
    return out;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            out.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A viewer record with a chat screen and no window; the chat child's "executable" is a script
// in a scratch folder, which is also the temporary folder for image folders.
struct pane {
    temp_dir tmp;
    std::unique_ptr<application> owned = std::make_unique<application>();
    application *app = owned.get();
    std::string old_tmpdir;

    explicit pane(int rows = 40, int cols = 80)
    {
        const char *old = getenv("TMPDIR");
        old_tmpdir = old ? old : "";
        setenv("TMPDIR", tmp.path.c_str(), 1);
        *app = application{};
        app->screen = chat_screen_new(rows, cols);
        app->rows = rows;
        app->cols = cols;
        app->cell_width = 10;
        app->line_height = 20;
        app->margin = 8;
        app->header = 30;
        app->width = 1280;
        app->height = 800;
        app->split = 921;
        app->focused_slot = -1;
        app->glyph_release = [](GLuint) {};
        app->platform = "twitch";
        snprintf(app->channel, sizeof app->channel, "somechannel");
    }
    ~pane()
    {
        close_chat(app);
        chat_images_remove(app->image_directory);
        chat_selection_clear(&app->selection);
        chat_screen_free(app->screen);
        free(app->executable);
        if (old_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }
    application *operator->() { return app; }

    // The chat worker's stand-in: a script run with the worker's arguments.
    void child(const std::string &interpreter, const std::string &body)
    {
        std::string path = tmp.path + "/worker";
        write_file(path, "#!" + interpreter + "\n" + body);
        chmod(path.c_str(), 0700);
        free(app->executable);
        app->executable = strdup(path.c_str());
    }
    void drain_until_closed(int limit_ms = 10000)
    {
        for (int waited = 0; app->chat_active && waited < limit_ms; waited += 2) {
            drain_chat(app);
            if (app->chat_active)
                pause_ms(2);
        }
    }
    void feed(const std::string &bytes) { terminal_feed(app, bytes.data(), (int)bytes.size()); }

    // One view row at the current scroll offset, blanks as spaces, trailing blanks cut.
    std::string row(int r, int scroll)
    {
        std::string text;
        for (int c = 0; c < app->cols; c++) {
            chat_cell cell;
            if (!chat_screen_get_cell(app->screen, scroll, r, c, &cell) || cell.chars[0] == 0xFFFFFFFFu)
                continue;
            text += cell.chars[0] ? utf8(cell.chars[0]) : " ";
        }
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    std::vector<std::string> view() { return view_at(app->scroll); }
    std::vector<std::string> view_at(int scroll)
    {
        std::vector<std::string> rows;
        for (int r = 0; r < app->rows; r++)
            rows.push_back(row(r, scroll));
        return rows;
    }
    // Every logical line of the history that is not empty, oldest first.
    std::vector<std::string> lines()
    {
        int max = chat_screen_max_scroll(app->screen);
        std::vector<std::string> out;
        std::string line;
        for (int top = 0; top < max + app->rows; top += app->rows) {
            int scroll = std::max(0, max - top);
            for (int r = top - (max - scroll); r < app->rows; r++) {
                line += row(r, scroll);
                if (chat_screen_row_wrapped(app->screen, scroll, r))
                    continue;
                if (!line.empty())
                    out.push_back(line);
                line.clear();
            }
        }
        return out;
    }
    std::string last_row()
    {
        std::vector<std::string> rows = view();
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        return rows.empty() ? "" : rows.back();
    }
    // The colour of the first cell of the newest row holding `text`.
    chat_color colour_of(const std::string &text)
    {
        for (int r = app->rows - 1; r >= 0; r--)
            if (row(r, 0).find(text) == 0) {
                chat_cell cell;
                chat_screen_get_cell(app->screen, 0, r, 0, &cell);
                return cell.fg;
            }
        return chat_color{1, 2, 3};
    }
};

bool same(chat_color a, chat_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

const chat_color grey248 = {168, 168, 168}, text_colour = {220, 224, 230};
const char emoji_notice[] = "No emoji font found. Install one or use --emoji-font FILE.";

TEST(ChatChild, StartsTheWorkerForTheChannelShowsItsLinesAndTheExitStatusOnce)
{
    pane p;
    p.child("/bin/sh", "printf '%s\\n' \"$@\" > \"${0%/*}/args\"\n"
                       "printf 'alice: hello\\r\\nbob: \\033[31mred\\033[0m\\r\\n'\nexit 3\n");
    restart_chat(p.app);
    ASSERT_TRUE(p->chat_active);
    ASSERT_NE(p->image_directory, nullptr);
    std::string folder = p->image_directory;
    struct stat info;
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_STREQ(p->chat_platform, "twitch");
    EXPECT_STREQ(p->chat_channel, "somechannel");

    p.drain_until_closed();
    EXPECT_FALSE(p->chat_active);
    EXPECT_EQ(read_file(p.tmp.path + "/args"), "--chat-worker\n--assets\n" + folder + "\n--text\ntwitch\nsomechannel\n");
    std::vector<std::string> expected = {emoji_notice, "Connecting to chat...", "alice: hello", "bob: red",
                                         "Chat exited (3). Press R to reconnect."};
    EXPECT_EQ(p.lines(), expected);
    EXPECT_TRUE(same(p.colour_of("Chat exited"), grey248));
    EXPECT_TRUE(same(p.colour_of("Connecting"), grey248));
    EXPECT_TRUE(same(p.colour_of("alice"), text_colour));

    // Closed: further passes read nothing and show the status no second time.
    for (int i = 0; i < 5; i++)
        drain_chat(p.app);
    EXPECT_EQ(p.lines(), expected);

    // The retry key starts a new child on an empty pane with a new image folder.
    p.child("/bin/sh", "exit 1\n");
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_r;
    input_event(p.app, &key);
    ASSERT_TRUE(p->chat_active);
    ASSERT_NE(p->image_directory, nullptr);
    EXPECT_NE(folder, p->image_directory);
    EXPECT_NE(lstat(folder.c_str(), &info), 0) << "the old image folder stays";
    p.drain_until_closed();
    EXPECT_EQ(p.lines(), (std::vector<std::string>{emoji_notice, "Connecting to chat...",
                                                   "Chat exited (1). Press R to reconnect."}));
}

TEST(ChatChild, ReadsAtMost16BlocksAPassAndEverythingLeftInThePipeBeforeTheExitNotice)
{
    pane p;
    // 1500 lines of 200 bytes: more than 16 reads of 8192 bytes, all in the pipe (made big
    // enough) before the child exits.
    p.child("/usr/bin/python3",
            "import fcntl, os\n"
            "fcntl.fcntl(1, 1031, 1 << 20)\n"  // F_SETPIPE_SZ
            "data = b''.join(b'%-198d\\r\\n' % i for i in range(1500)) + b'LAST\\r\\n'\n"
            "view = memoryview(data)\n"
            "while view:\n"
            "    view = view[os.write(1, view):]\n");
    const int total = 1500 * 200 + 6;
    start_chat(p.app);
    ASSERT_TRUE(p->chat_active);
    int status = 0;
    for (int waited = 0; !terminal_exited(&p->chat, &status) && waited < 10000; waited += 5)
        pause_ms(5);
    ASSERT_EQ(status, 0);
    int waiting = 0;
    ASSERT_EQ(ioctl(p->chat.output, FIONREAD, &waiting), 0);
    ASSERT_EQ(waiting, total);

    drain_chat(p.app);
    ASSERT_EQ(ioctl(p->chat.output, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, total - 16 * 8192);
    EXPECT_TRUE(p->chat_active);
    for (const std::string &line : p.lines())
        EXPECT_EQ(line.find("Chat exited"), std::string::npos) << "exit notice while output still waits";

    p.drain_until_closed();
    std::vector<std::string> lines = p.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "1499");
    EXPECT_EQ(lines[lines.size() - 2], "LAST");
    EXPECT_EQ(lines.back(), "Chat exited (0). Press R to reconnect.");
}

TEST(ChatChild, ScrolledBackOrSelectedRowsStayStillWhileChatArrives)
{
    pane p(10, 40);
    for (int i = 0; i < 50; i++)
        p.feed("old " + std::to_string(i) + "\r\n");
    p.child("/bin/sh", "i=0; while [ $i -lt 30 ]; do printf 'new %d\\r\\n' $i; i=$((i+1)); done\n");

    // Scrolled back: the same rows stay on screen while 30 lines and the notices arrive.
    p->scroll = 5;
    std::vector<std::string> before = p.view();
    ASSERT_EQ(before[0], "old 36");
    start_chat(p.app);
    p.drain_until_closed();
    EXPECT_EQ(p.view(), before);
    EXPECT_GT(p->scroll, 5);

    // At the bottom the pane follows the new output.
    p->scroll = 0;
    EXPECT_EQ(p.last_row(), "Chat exited (0). Press R to reconnect.");

    // A selection freezes its copy; the view under it is kept still too, so that when the
    // selection goes the same rows are there.
    before = p.view();
    SDL_Point press = {p->split + p->margin + 5, p->header + 5};
    begin_selection(p.app, press);
    move_selection(p.app, SDL_Point{press.x + 30, press.y + 45});
    ASSERT_NE(p->selection.cells, nullptr);
    std::vector<chat_cell> frozen(p->selection.cells, p->selection.cells + p->selection.rows * p->selection.cols);
    start_chat(p.app);
    p.drain_until_closed();
    EXPECT_EQ(memcmp(frozen.data(), p->selection.cells, frozen.size() * sizeof(chat_cell)), 0);
    char heading[180];
    chat_heading(p.app, heading, sizeof heading);
    EXPECT_STREQ(heading, "somechannel [selected]");
    chat_selection_clear(&p->selection);
    EXPECT_EQ(p.view(), before);
}

TEST(ChatChild, NoticesWriteOutsideTextWithoutItsControlBytes)
{
    pane p;
    p.feed("kept\r\n");
    notice(p.app, "Video: bad\033[2J\033]0;title\007 \r\nthing\x7f.");
    std::vector<std::string> lines = p.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept");
    EXPECT_EQ(lines[1], "Video: bad [2J ]0;title    thing .");
    EXPECT_TRUE(same(p.colour_of("Video"), grey248));
    // The notice ended its line and reset the colour.
    p.feed("next");
    EXPECT_TRUE(same(p.colour_of("next"), text_colour));
}

TEST(ChatChild, AChildThatIgnoresBeingAskedToEndIsKilledAndReapedOnEveryRetry)
{
    pane p;
    p.child("/bin/sh", "trap '' TERM HUP INT PIPE\nexec sleep 1000\n");
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_r;
    for (int i = 0; i < 100; i++) {
        input_event(p.app, &key);
        drain_chat(p.app);
    }
    auto alive = children();
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_EQ(alive[0].first, p->chat.process);
    EXPECT_NE(alive[0].second, 'Z');
    std::string folder = std::string(p->image_directory).substr(p.tmp.path.size() + 1);
    EXPECT_EQ(entries(p.tmp.path), (std::vector<std::string>{folder, "worker"}));

    stop_chat(p.app);
    EXPECT_TRUE(children().empty());
    chat_images_remove(p->image_directory);
    p->image_directory = nullptr;
    EXPECT_EQ(entries(p.tmp.path), std::vector<std::string>{"worker"});
}

TEST(ChatChild, AWorkerThatCannotStartLeavesANoticeAndNoChat)
{
    pane p;
    p->demo = 1;
    p.child("/bin/sh", "");
    free(p->executable);
    p->executable = strdup((p.tmp.path + "/missing").c_str());
    restart_chat(p.app);
    EXPECT_FALSE(p->chat_active);
    EXPECT_EQ(p.lines(), (std::vector<std::string>{emoji_notice, "Starting demo chat...",
                                                   "Could not create chat PTY / ConPTY."}));
    // The demo's sample emote went into the image folder all the same.
    chat_image image = {};
    ASSERT_EQ(chat_image_read(p->image_directory, 0, &image), 1);
    free(image.rgba);
}

TEST(ChatImageFolder, RemovalNeverFollowsALinkOutOfTheFolder)
{
    temp_dir tmp;
    std::string outside = tmp.path + "/outside";
    mkdir(outside.c_str(), 0700);
    write_file(outside + "/000.rgba", "keep");
    write_file(outside + "/001.rgba", "keep");
    const char *old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);

    // A slot file that is a link: the link goes, its target stays.
    char *folder = chat_images_create();
    ASSERT_NE(folder, nullptr);
    std::string path = folder;
    ASSERT_EQ(symlink((outside + "/000.rgba").c_str(), (path + "/000.rgba").c_str()), 0);
    chat_images_remove(folder);
    struct stat info;
    EXPECT_NE(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(read_file(outside + "/000.rgba"), "keep");

    // The folder itself swapped for a link to another folder: nothing there is touched.
    folder = chat_images_create();
    ASSERT_NE(folder, nullptr);
    path = folder;
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    chat_images_remove(folder);
    EXPECT_EQ(read_file(outside + "/000.rgba"), "keep");
    EXPECT_EQ(read_file(outside + "/001.rgba"), "keep");
    unlink(path.c_str());

    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);
}

// What the pane draws at each cell: colours after reverse video and selection, the width of
// the glyph box, and nothing at the right half of a wide character.
TEST(ChatPaneCells, ColoursBoxesAndSkippedHalves)
{
    pane p(4, 10);
    // Row 0: reverse video on the default colours, then a wide character; row 1: an emote in
    // the middle and one in the last column; row 2: red on a black background asked for.
    p.feed("\033[7mR\033[0m" + utf8(0x4E2D) + "\r\n");
    p.feed("ab" + utf8(0xE000) + " cdefg" + utf8(0xE001) + "\r\n");
    p.feed("\033[31;40mk\033[0m");
    struct cell_case {
        int row, col;
        int drawn;
        uint32_t base;
        chat_color fg, bg;
        int box;
    };
    const chat_color black = {0, 0, 0};
    const cell_case cases[] = {
        {0, 0, 1, 'R', black, text_colour, 1},
        {0, 1, 1, 0x4E2D, text_colour, black, 2},
        {0, 2, 0, 0, black, black, 0},  // right half
        {1, 2, 1, 0xE000, text_colour, black, 2},
        {1, 9, 1, 0xE001, text_colour, black, 1},
        {2, 0, 1, 'k', chat_color{205, 49, 49}, black, 1},  // drawn on the pane's own black
        {3, 3, 1, 0, text_colour, black, 1},  // blank
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " col " + std::to_string(c.col));
        chat_cell cell;
        ASSERT_EQ(chat_cell_at(p.app, c.row, c.col, &cell), c.drawn);
        if (!c.drawn)
            continue;
        EXPECT_EQ(cell.chars[0], c.base);
        EXPECT_TRUE(same(cell.fg, c.fg));
        EXPECT_TRUE(same(cell.bg, c.bg));
        EXPECT_EQ(chat_glyph_cells(p.app, cell.chars[0], &cell, c.col), c.box);
    }

    // The header's tag: live, scrolled back, without a channel.
    char heading[180];
    chat_heading(p.app, heading, sizeof heading);
    EXPECT_STREQ(heading, "somechannel / read-only");
    p->scroll = 1;
    chat_heading(p.app, heading, sizeof heading);
    EXPECT_STREQ(heading, "somechannel [scrollback]");
    p->scroll = 0;
    p->channel[0] = 0;
    chat_heading(p.app, heading, sizeof heading);
    EXPECT_STREQ(heading, "Chat / read-only");

    // A press shows no highlight until the pointer moves; then the selected cells are light
    // grey on dark grey and the rest keep their colours.
    int left = p->split + p->margin;
    begin_selection(p.app, SDL_Point{left + 5, p->header + 5});
    chat_cell cell;
    ASSERT_EQ(chat_cell_at(p.app, 0, 0, &cell), 1);
    EXPECT_TRUE(same(cell.bg, text_colour));
    move_selection(p.app, SDL_Point{left + 15, p->header + 25});
    for (auto [row, col, selected] : {std::tuple{0, 0, true}, {0, 5, true}, {1, 0, true}, {1, 1, true},
                                      {1, 2, false}, {2, 0, false}}) {
        ASSERT_EQ(chat_cell_at(p.app, row, col, &cell), 1);
        EXPECT_EQ(same(cell.bg, chat_color{68, 68, 68}) && same(cell.fg, chat_color{245, 245, 245}), selected)
            << row << "," << col;
    }
    chat_heading(p.app, heading, sizeof heading);
    EXPECT_STREQ(heading, "Chat [selected]");
}

}  // namespace
