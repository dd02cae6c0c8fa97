// The glyph cache with the real fonts and a counting uploader in place of OpenGL.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test-support.h"
#include "vellicor.h"
#include "viewer-state.h"

namespace {

// One record of each uploader call's size and colour flag.
struct upload {
    int width, height, color;
};
// Globals because the uploader is a plain function pointer with no context argument; each fixture
// clears them.
std::vector<upload> uploads;
std::vector<GLuint> released;

GLuint count_upload(const unsigned char *, int width, int height, int color)
{
    uploads.push_back({width, height, color});
    // The 1-based count serves as the texture name, so every upload gets a distinct non-zero name
    // and 0 stays free to mean no texture.
    return (GLuint)uploads.size();
}

void count_release(GLuint texture) { released.push_back(texture); }

struct fixture : test_support::viewer_state {
    explicit fixture(bool emoji = true) : viewer_state(emoji)
    {
        uploads.clear();
        released.clear();
        app->glyph_upload = count_upload;
        app->glyph_release = count_release;
        layout_for_size(app, 1280, 800, 1280, 800);
    }
    // Clearing at destruction releases the textures through count_release while the hooks are
    // still set.
    ~fixture() { clear_glyphs(app); }
};

TEST(GlyphCache, EachCodePointIsRenderedAndUploadedOnce)
{
    fixture f;
    glyph *a = glyph_lookup(f.app, 'A');
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(glyph_lookup(f.app, 'A'), a);
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(a->color, 0);
    EXPECT_EQ(a->tile, 0);
    EXPECT_GT(a->width, 0);

    glyph *space = glyph_lookup(f.app, ' ');
    EXPECT_EQ(space->valid, 1);
    // A space, the two variation selectors, ZWNJ and ZWJ are valid entries without a texture and
    // cost no upload.
    EXPECT_EQ(space->texture, 0u);
    for (uint32_t code : {0xFE0Fu, 0xFE0Eu, 0x200Cu, 0x200Du})
        EXPECT_EQ(glyph_lookup(f.app, code)->texture, 0u) << code;
    EXPECT_EQ(uploads.size(), 1u);
}

TEST(GlyphCache, FacesAreChosenByCoverageAndEmojiRanges)
{
    fixture f;
    ASSERT_EQ(f->emoji_ready, 1) << "the colour emoji font's fixed strike must be selectable";
    // U+2764 and U+1F600 come from the colour emoji face, drawn as colour tiles.
    glyph *heart = glyph_lookup(f.app, 0x2764);
    EXPECT_EQ(heart->tile, 1);
    EXPECT_EQ(heart->color, 1);
    glyph *grin = glyph_lookup(f.app, 0x1F600);
    EXPECT_EQ(grin->tile, 1);
    EXPECT_EQ(grin->color, 1);
    glyph *hash = glyph_lookup(f.app, '#');  // in both faces, outside the emoji ranges
    EXPECT_EQ(hash->tile, 0);
    EXPECT_EQ(hash->color, 0);

    // Without the emoji font, an emoji falls back to a glyph of the replacement character's size.
    fixture plain(false);
    EXPECT_EQ(plain->emoji_ready, 0);
    glyph *replacement = glyph_lookup(plain.app, 0xFFFD);
    glyph *missing = glyph_lookup(plain.app, 0x1F600);
    EXPECT_EQ(missing->tile, 0);
    EXPECT_EQ(missing->width, replacement->width);
    EXPECT_EQ(missing->height, replacement->height);
}

TEST(GlyphCache, FullCacheEvictsTheHomeEntry)
{
    fixture f;
    // glyph_limit consecutive ideographs land on glyph_limit consecutive home entries (code %
    // glyph_limit), so the cache is exactly full.
    for (uint32_t code = 0x4E00; code < 0x4E00 + glyph_limit; code++)
        glyph_lookup(f.app, code);
    size_t before = uploads.size();
    EXPECT_EQ(before, (size_t)glyph_limit);
    GLuint first_texture = f->glyphs[0x4E00 % glyph_limit].texture;
    uint32_t newcomer = 0x4E00 + glyph_limit;  // same home entry as 0x4E00, and no entry is free
    glyph *entry = glyph_lookup(f.app, newcomer);
    EXPECT_EQ(entry, &f->glyphs[0x4E00 % glyph_limit]);
    EXPECT_EQ(entry->code, newcomer);
    EXPECT_EQ(uploads.size(), before + 1);
    ASSERT_EQ(released.size(), 1u);
    // The evicted entry's texture goes back through the release hook.
    EXPECT_EQ(released[0], first_texture);
    glyph_lookup(f.app, 0x4E00);  // the evicted code point is rendered again
    EXPECT_EQ(uploads.size(), before + 2);
    glyph_lookup(f.app, 0x4E01);  // the others stayed
    EXPECT_EQ(uploads.size(), before + 2);
    clear_glyphs(f.app);
    for (const auto &g : f->glyphs)
        EXPECT_EQ(g.valid, 0);
}

TEST(GlyphCache, EmotePlaceholderShowsItsImageOnceTheFileExists)
{
    fixture f;
    test_support::temp_dir dir;
    std::string directory = dir.path;
    f->image_directory = directory.data();
    const uint32_t emote = chat_image_base;
    glyph *early = glyph_lookup(f.app, emote);  // no file yet: the fonts' fallback
    EXPECT_EQ(early->color, 0);
    EXPECT_EQ(early->tile, 0);
    prepare_demo_image(directory.c_str());
    // The lookup before the file existed stays cached until the glyphs are cleared.
    EXPECT_EQ(glyph_lookup(f.app, emote)->color, 0) << "the fallback stays cached";

    clear_glyphs(f.app);
    uploads.clear();
    glyph *image = glyph_lookup(f.app, emote);
    EXPECT_EQ(image->color, 1);
    EXPECT_EQ(image->tile, 1);
    ASSERT_EQ(uploads.size(), 1u);
    // The demo image is uploaded as one 32x32 colour texture.
    EXPECT_EQ(uploads[0].width, 32);
    EXPECT_EQ(uploads[0].height, 32);
    EXPECT_EQ(uploads[0].color, 1);
    f->image_directory = nullptr;
}

TEST(GlyphCache, TiledImagesKeepAspectAndAreCentred)
{
    fixture f;
    f->cell_width = 10;
    f->line_height = 24;
    glyph wide = {};
    wide.width = 64;
    wide.height = 32;
    wide.tile = 1;
    SDL_Rect q;
    // At scale 2 the 64x32 image becomes 20 wide, twice cell_width, and 10 high, keeping its 2:1
    // aspect; it is placed 7 below y 50.
    glyph_quad_rect(f.app, &wide, 100, 50, 2, &q);
    EXPECT_EQ(q.x, 100);
    EXPECT_EQ(q.y, 57);
    EXPECT_EQ(q.w, 20);
    EXPECT_EQ(q.h, 10);
    glyph plain = {};
    plain.width = 8;
    plain.height = 12;
    plain.left = 1;
    plain.top = 11;
    f->ascent = 17;
    // x = 100 + left 1 = 101; y = 50 + ascent 17 - top 11 = 56; a font glyph keeps its width 8.
    glyph_quad_rect(f.app, &plain, 100, 50, 1, &q);
    EXPECT_EQ(q.x, 101);
    EXPECT_EQ(q.y, 56);
    EXPECT_EQ(q.w, 8);
}

TEST(GlyphCache, PremultipliedColourRowsBecomeStraightAlpha)
{
    // Four premultiplied BGRA pixels; each colour is divided by alpha with rounding and capped: 10
    // * 255 / 100 = 25.5 gives red 26, 200 * 255 / 100 = 510 gives blue 255, and alpha 0 stays all
    // zero.
    const unsigned char bgra[] = {0, 0, 0, 0, 64, 32, 128, 128, 255, 255, 255, 255, 200, 0, 10, 100};
    unsigned char rgba[16];
    copy_color_row(rgba, bgra, 4);
    const unsigned char expected[] = {0, 0, 0, 0, 255, 64, 128, 128, 255, 255, 255, 255, 26, 0, 255, 100};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(rgba[i], expected[i]) << i;
}

}  // namespace
