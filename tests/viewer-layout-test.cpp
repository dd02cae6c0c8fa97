// Layout arithmetic for window sizes, pixel densities, font sizes and tab counts, with the
// real monospace font.
#include <gtest/gtest.h>

#include <memory>

#include "vellicor.h"
#include "viewer-state.h"

namespace {

using fixture = test_support::viewer_state;

// Each row lays out a fresh fixture, so no measure carries over from an earlier row; only font
// size and split ratio are set before layout.
TEST(ViewerLayout, MeasuresFollowSizeDensityAndFont)
{
    struct row {
        int lw, lh, dw, dh, font;
        double ratio;
        int pixels, margin, split;
        double scale;
    };
    // Worked rows: at 1280 logical on 2560 drawable the scale is 2.0, so the 18-point font becomes
    // 36 pixels and the margin 16, and the split is 2560 × 0.72 = 1843.2, kept as 1843. A 300-wide
    // window splits at 150 whatever the ratio. The ratio 0.1 and 0.99 rows still give 240 and
    // 1080, not 128 and 1267. Font 40 at scale 4.0 gives 128 pixels, not 160.
    const row rows[] = {
        {1280, 800, 1280, 800, 18, 0.72, 18, 8, 921, 1.0},
        {1280, 800, 2560, 1600, 18, 0.72, 36, 16, 1843, 2.0},
        {300, 400, 300, 400, 18, 0.72, 18, 8, 150, 1.0},
        {300, 400, 300, 400, 18, 0.05, 18, 8, 150, 1.0},
        {300, 400, 300, 400, 18, 0.95, 18, 8, 150, 1.0},
        {1000, 1000, 1000, 300, 18, 0.72, 9, 4, 720, 0.5},
        {200, 100, 1200, 600, 30, 0.72, 120, 32, 600, 4.0},
        {200, 100, 1200, 600, 40, 0.72, 128, 32, 600, 4.0},
        {1280, 800, 1280, 800, 18, 0.1, 18, 8, 240, 1.0},
        {1280, 800, 1280, 800, 18, 0.99, 18, 8, 1080, 1.0},
    };
    for (const auto &r : rows) {
        fixture f;
        f->font_size = r.font;
        f->split_ratio = r.ratio;
        layout_for_size(f.app, r.lw, r.lh, r.dw, r.dh);
        SCOPED_TRACE(testing::Message() << r.dw << "x" << r.dh << " font " << r.font << " ratio " << r.ratio);
        EXPECT_DOUBLE_EQ(f->scale, r.scale);
        EXPECT_EQ(f->pixel_font, r.pixels);
        EXPECT_EQ(f->margin, r.margin);
        EXPECT_EQ(f->split, r.split);
        EXPECT_GT(f->cell_width, 0);
        EXPECT_GT(f->line_height, f->ascent - 1);
        // The header is at least 30 scaled pixels and at least one margin plus one text line, but
        // never more than a quarter of the drawable height: 75 for the 300-high row.
        int header = std::max((int)(30 * r.scale), f->margin + f->line_height);
        EXPECT_EQ(f->header, std::min(header, r.dh / 4));
        EXPECT_EQ(f->top_bar, 0);
        EXPECT_EQ(f->width, r.dw);
        EXPECT_EQ(f->height, r.dh);
    }
}

// A zero-height layout records the height but keeps the split measured before it.
TEST(ViewerLayout, MinimisedWindowKeepsEverythingElse)
{
    fixture f;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    int split = f->split;
    layout_for_size(f.app, 1280, 0, 1280, 0);
    EXPECT_EQ(f->height, 0);
    EXPECT_EQ(f->split, split);
}

// A layout at a new width drops the selection's cell buffer, clears the selecting flag and marks
// the view dirty, so no selection outlives the grid it was made for.
TEST(ViewerLayout, NewMeasuresEndTheChatSelection)
{
    fixture f;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    ASSERT_TRUE(chat_selection_init(&f->selection, f->rows, f->cols));
    f->selecting = 1;
    f->dirty = 0;
    layout_for_size(f.app, 1000, 800, 1000, 800);
    EXPECT_EQ(f->selection.cells, nullptr);
    EXPECT_EQ(f->selecting, 0);
    EXPECT_EQ(f->dirty, 1);
}

TEST(ViewerLayout, TabBarAppearsWithTheSecondTabAndMovesTilesDown)
{
    fixture f;
    f->tabs.tab_count = 1;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    EXPECT_EQ(f->top_bar, 0);
    SDL_Rect before = tile_rect(f.app, 0, 1);
    f->tabs.tab_count = 2;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    // With two tabs the top bar takes the header's height, and tile 0 of 1 starts that much lower
    // and is that much shorter.
    EXPECT_EQ(f->top_bar, f->header);
    SDL_Rect after = tile_rect(f.app, 0, 1);
    EXPECT_EQ(after.y, before.y + f->header);
    EXPECT_EQ(after.h, before.h - f->header);
}

TEST(ViewerLayout, ChatTerminalKeepsItsMinimumSize)
{
    fixture f;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    // Columns are the pixels right of the split at 921, less 16, over the cell width. Rows are the
    // height below the header, less 8, over the line height.
    EXPECT_EQ(f->cols, (1280 - 921 - 16) / f->cell_width);
    EXPECT_EQ(f->rows, (800 - f->header - 8) / f->line_height);
    fixture narrow;
    narrow->split_ratio = 0.99;
    // A 120 × 40 window with the split almost at the right edge still gets a 4 × 2 chat terminal.
    layout_for_size(narrow.app, 120, 40, 120, 40);
    EXPECT_EQ(narrow->cols, 4);
    EXPECT_EQ(narrow->rows, 2);
}

TEST(ViewerLayout, TilesSplitTheVideoArea)
{
    fixture f;
    f->chat_mode = chat_hidden;
    struct row {
        int w, h, count, index;
        SDL_Rect tile;
    };
    // Two tiles split the longer side. Three tiles put two on top and one full-width below. The
    // odd pixel of 1001 × 601 goes to the right and lower tiles, so tile 1 of 3 is 501 wide and
    // starts at 500.
    const row rows[] = {
        {1000, 600, 1, 0, {0, 0, 1000, 600}},
        {1000, 600, 2, 0, {0, 0, 500, 600}},
        {1000, 600, 2, 1, {500, 0, 500, 600}},
        {600, 1000, 2, 0, {0, 0, 600, 500}},
        {600, 1000, 2, 1, {0, 500, 600, 500}},
        {1001, 601, 3, 0, {0, 0, 500, 300}},
        {1001, 601, 3, 1, {500, 0, 501, 300}},
        {1001, 601, 3, 2, {0, 300, 1001, 301}},
        {1001, 601, 4, 2, {0, 300, 500, 301}},
        {1001, 601, 4, 3, {500, 300, 501, 301}},
    };
    for (const auto &r : rows) {
        layout_for_size(f.app, r.w, r.h, r.w, r.h);
        SDL_Rect t = tile_rect(f.app, r.index, r.count);
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " tile " << r.index << " of " << r.count);
        EXPECT_EQ(t.x, r.tile.x);
        EXPECT_EQ(t.y, r.tile.y);
        EXPECT_EQ(t.w, r.tile.w);
        EXPECT_EQ(t.h, r.tile.h);
    }
    // tile_at is checked with three live tiles. A point at x 1001 is past the last column, so it
    // matches no tile and gives -1.
    f->live_count = 3;
    layout_for_size(f.app, 1001, 601, 1001, 601);
    EXPECT_EQ(tile_at(f.app, {999, 599}), 2);
    EXPECT_EQ(tile_at(f.app, {500, 299}), 1);
    EXPECT_EQ(tile_at(f.app, {1001, 10}), -1);
}

// A tile's framebuffer is sized so that libmpv's own fit of it is the whole of it: libmpv then
// draws no bars. Fitting the result again must give the result back.
TEST(ViewerLayout, TilePictureIsTheSizeLibmpvFillsWhole)
{
    struct row {
        SDL_Rect tile;
        int source_h, display_w, display_h;
        SDL_Rect picture;
    };
    // First row: a 480 × 270 picture in a 460 × 385 tile at y 30 becomes 458 × 258, centred at x 1
    // and y 30 + (385 − 258) / 2 = 93. A zero display height, or an unknown size, gives the tile
    // itself.
    const row rows[] = {
        {{0, 30, 460, 385}, 270, 480, 270, {1, 93, 458, 258}},        // wide picture, bars above and below
        {{0, 0, 921, 770}, 1080, 1920, 1080, {0, 126, 920, 518}},     // libmpv's fit is a pixel narrower
        {{460, 415, 460, 385}, 1920, 1080, 1920, {582, 415, 216, 385}}, // tall picture, bars at the sides
        {{0, 0, 1280, 720}, 720, 1280, 720, {0, 0, 1280, 720}},         // exact fit
        {{10, 20, 300, 200}, 0, 0, 0, {10, 20, 300, 200}},              // size not known yet: the tile
        {{10, 20, 300, 200}, 270, 480, 0, {10, 20, 300, 200}},
        {{5, 5, 0, 100}, 270, 480, 270, {5, 5, 0, 100}},                // empty tile
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.display_w << "x" << r.display_h << " in " << r.tile.w << "x" << r.tile.h);
        SDL_Rect p = tile_picture_rect(r.tile, r.source_h, r.display_w, r.display_h);
        EXPECT_EQ(p.x, r.picture.x);
        EXPECT_EQ(p.y, r.picture.y);
        EXPECT_EQ(p.w, r.picture.w);
        EXPECT_EQ(p.h, r.picture.h);
        // Fitting the returned rectangle again must leave it unchanged.
        SDL_Rect again = tile_picture_rect(p, r.source_h, r.display_w, r.display_h);
        EXPECT_TRUE(again.x == p.x && again.y == p.y && again.w == p.w && again.h == p.h);
    }
}

TEST(ViewerLayout, RegionsFollowChatModeAndSide)
{
    fixture f;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    struct row {
        int mode, left, chat_x, video_x, video_w, divider;
    };
    // The layout is 1280 wide with the split at 921, so a chat pane on the left is 359 wide. In
    // overlay and hidden modes the video spans the whole width.
    const row rows[] = {
        {chat_side, 0, 921, 0, 921, 921},
        {chat_side, 1, 0, 359, 921, 359},
        {chat_overlay, 0, 921, 0, 1280, 921},
        {chat_overlay, 1, 0, 0, 1280, 359},
        {chat_hidden, 1, 0, 0, 1280, 359},
    };
    for (const auto &r : rows) {
        f->chat_mode = r.mode;
        f->chat_left = r.left;
        EXPECT_EQ(chat_x(f.app), r.chat_x);
        EXPECT_EQ(video_x(f.app), r.video_x);
        EXPECT_EQ(video_w(f.app), r.video_w);
        EXPECT_EQ(divider_x(f.app), r.divider);
        EXPECT_EQ(point_in_chat(f.app, r.chat_x, 400), r.mode != chat_hidden);
        // The divider answers for points up to 6 pixels right of it but not 7, and never when the
        // chat is hidden.
        EXPECT_EQ(on_divider(f.app, r.divider + 6, 400), r.mode != chat_hidden);
        EXPECT_EQ(on_divider(f.app, r.divider + 7, 400), 0);
    }
}

// Boxes are centred in the 921-wide video area below the top bar. A box taller than the space left
// is pinned one margin below the top bar.
TEST(ViewerLayout, CentredBoxesAvoidTheChatAndStayOnScreen)
{
    fixture f;
    f->tabs.tab_count = 2;
    layout_for_size(f.app, 1280, 800, 1280, 800);
    int x, top;
    overlay_box_pos(f.app, 600, 400, &x, &top);
    EXPECT_EQ(x, (921 - 600) / 2);
    EXPECT_EQ(top, f->top_bar + (800 - f->top_bar - 400) / 2);
    overlay_box_pos(f.app, 910, 400, &x, &top);
    EXPECT_EQ(x, (1280 - 910) / 2);  // wider than the video area: centred on the window
    overlay_box_pos(f.app, 600, 900, &x, &top);
    EXPECT_EQ(top, f->top_bar + f->margin);  // taller than the video area
    f->chat_mode = chat_hidden;
    overlay_box_pos(f.app, 600, 400, &x, &top);
    EXPECT_EQ(x, (1280 - 600) / 2);
}

TEST(ViewerWindow, SizeComesFromTheUsableArea)
{
    struct row {
        int uw, uh, readable, w, h, min_w, min_h;
    };
    // A usable area larger than 1280 × 800 gives 1280 × 800. A smaller one is used as it is, and
    // below 640 × 360 it also lowers the minimum. An unreadable area, or one with zero width,
    // falls back to 1280 × 800.
    const row rows[] = {
        {1920, 1040, 1, 1280, 800, 640, 360},
        {1024, 700, 1, 1024, 700, 640, 360},
        {600, 300, 1, 600, 300, 600, 300},
        {0, 0, 0, 1280, 800, 640, 360},
        {0, 700, 1, 1280, 800, 640, 360},
    };
    for (const auto &r : rows) {
        int w, h, min_w, min_h;
        window_size_for(r.uw, r.uh, r.readable, &w, &h, &min_w, &min_h);
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(min_w, r.min_w);
        EXPECT_EQ(min_h, r.min_h);
    }
}

}  // namespace
