// The glyph cache and the drawing primitives: every character, emoji and emote image goes
// through character(); boxes and frames through the rectangle functions.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "vellicor.h"

static GLuint upload_texture(const unsigned char *pixels, int width, int height, int color)
{
    // color selects 4-byte RGBA pixels; otherwise each pixel is one alpha byte, which character()
    // tints with glColor. Alignment 1 and the zeroed row settings fit rows packed with no padding,
    // as copy_glyph_bitmap makes them: a 13-pixel alpha row is 13 bytes, not 16.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    GLenum format = color ? GL_RGBA : GL_ALPHA;
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    return texture;
}

static void upload_glyph(application *app, glyph *entry, unsigned char *pixels)
{
    // A glyph_upload hook, when set, replaces the GL upload. Either way the pixels are freed here,
    // so the caller gives up the buffer.
    entry->texture = (app->glyph_upload ? app->glyph_upload : upload_texture)(pixels, entry->width, entry->height,
                                                                              entry->color);
    free(pixels);
}

static void release_texture(application *app, GLuint texture)
{
    // Texture 0 means none was made, and it is skipped.
    if (!texture)
        return;
    if (app->glyph_release)
        app->glyph_release(texture);
    else
        glDeleteTextures(1, &texture);
}

void copy_color_row(unsigned char *out, const unsigned char *in, int width)
{
    // Turns BGRA into RGBA and divides each colour by alpha with rounding. With alpha 128, a
    // stored 64 gives (64 * 255 + 64) / 128 = 128. Fully transparent pixels become black, and
    // results above 255 are clamped.
    for (int i = 0; i < width; i++, in += 4, out += 4) {
        int a = in[3];
        for (int c = 0; c < 3; c++) {
            int v = a ? (in[2 - c] * 255 + a / 2) / a : 0;
            out[c] = (unsigned char)(v > 255 ? 255 : v);
        }
        out[3] = (unsigned char)a;
    }
}

static unsigned char *copy_glyph_bitmap(const FT_Bitmap *bitmap, int channels)
{
    int width = (int)bitmap->width, rows = (int)bitmap->rows;
    size_t row_bytes = (size_t)width * (size_t)channels;
    unsigned char *out = (unsigned char *)malloc(row_bytes * (size_t)rows);
    if (!out)
        return nullptr;
    // A negative pitch starts at the last row in memory and walks backwards. Either way out is
    // tightly packed with the first row read on top, and the caller owns it.
    int pitch = bitmap->pitch;
    const unsigned char *src = bitmap->buffer;
    if (pitch < 0)
        src += (size_t)(-pitch) * (size_t)(rows - 1);
    for (int y = 0; y < rows; y++, src += pitch) {
        unsigned char *dst = out + row_bytes * (size_t)y;
        if (channels == 4)
            copy_color_row(dst, src, width);
        else
            memcpy(dst, src, row_bytes);
    }
    return out;
}

static int is_wide_emoji_range(uint32_t code)
{
    return (code >= 0x1F000 && code <= 0x1FAFF) || (code >= 0x2600 && code <= 0x27BF);
}

static FT_Face glyph_face(application *app, uint32_t code, FT_UInt *index, int *tile)
{
    // The emoji face wins when it has the code and either the text face lacks it or the code lies
    // in is_wide_emoji_range; such glyphs become tiles scaled to cells. Otherwise the text face is
    // used, falling back to code 0xFFFD and then '?' when it has no glyph.
    FT_UInt mono = FT_Get_Char_Index(app->face, code);
    if (app->emoji_ready && app->emoji_face) {
        FT_UInt emoji = FT_Get_Char_Index(app->emoji_face, code);
        if (emoji && (!mono || is_wide_emoji_range(code))) {
            *index = emoji;
            *tile = 1;
            return app->emoji_face;
        }
    }
    if (!mono)
        mono = FT_Get_Char_Index(app->face, 0xFFFD);
    if (!mono)
        mono = FT_Get_Char_Index(app->face, '?');
    *index = mono;
    return app->face;
}

static void load_glyph_pixels(application *app, glyph *entry)
{
    uint32_t code = entry->code;
    // These four codes keep a valid entry with no texture, so character() draws nothing for them.
    if (code == 0xFE0E || code == 0xFE0F || code == 0x200C || code == 0x200D)
        return;
    // Codes from chat_image_base upward index images read from image_directory and become colour
    // tiles. An image with no pixels leaves texture 0, and a failed read falls through to the
    // fonts.
    if (code >= chat_image_base && code < chat_image_base + chat_image_count) {
        chat_image image = {};
        if (chat_image_read(app->image_directory, (int)(code - chat_image_base), &image)) {
            entry->width = image.width;
            entry->height = image.height;
            entry->color = 1;
            entry->tile = 1;
            if (image.rgba)
                upload_glyph(app, entry, image.rgba);
            return;
        }
    }
    FT_UInt index = 0;
    int tile = 0;
    FT_Face face = glyph_face(app, code, &index, &tile);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_COLOR) != 0)
        return;
    entry->tile = tile;
    const FT_Bitmap *bitmap = &face->glyph->bitmap;
    int channels = bitmap->pixel_mode == FT_PIXEL_MODE_BGRA ? 4 : bitmap->pixel_mode == FT_PIXEL_MODE_GRAY ? 1 : 0;
    // The sizes are unsigned and the pitch signed: checked in a wider type before any narrowing.
    long long row_bytes = (long long)bitmap->width * channels;
    // Any rejected bitmap leaves the entry valid with texture 0. It is not loaded again until its
    // slot is reused or cleared.
    if (!bitmap->width || !bitmap->rows || !bitmap->buffer || !channels || bitmap->pitch == INT_MIN ||
        abs(bitmap->pitch) < row_bytes || row_bytes * bitmap->rows > INT_MAX)
        return;
    entry->width = (int)bitmap->width;
    entry->height = (int)bitmap->rows;
    entry->left = face->glyph->bitmap_left;
    entry->top = face->glyph->bitmap_top;
    entry->color = channels == 4;
    unsigned char *pixels = copy_glyph_bitmap(bitmap, channels);
    if (pixels)
        upload_glyph(app, entry, pixels);
}

glyph *glyph_lookup(application *app, uint32_t code)
{
    // Open addressing: start at code % glyph_limit and probe forward to the first empty slot or
    // the code's own slot. When every slot holds other codes, the start slot is evicted and its
    // texture released.
    int start = (int)(code % glyph_limit);
    glyph *entry = &app->glyphs[start];
    for (int i = 0; i < glyph_limit; i++) {
        glyph *probe = &app->glyphs[(start + i) % glyph_limit];
        if (!probe->valid || probe->code == code) {
            entry = probe;
            break;
        }
    }
    if (entry->valid && entry->code == code)
        return entry;
    release_texture(app, entry->texture);
    *entry = glyph{};
    entry->code = code;
    entry->valid = 1;
    load_glyph_pixels(app, entry);
    return entry;
}

void glyph_quad_rect(const application *app, const glyph *entry, int x, int y, int cells, SDL_Rect *quad)
{
    // Font glyphs are placed by their bearing, with the baseline at y + ascent.
    if (!entry->tile) {
        *quad = make_rect(x + entry->left, y + app->ascent - entry->top, entry->width, entry->height);
        return;
    }
    // Tiles are scaled to fit the given number of cells by one line, keeping their shape, and
    // centred. With cell_width 10, 2 cells, line_height 20 and a 64 by 32 image, f = min(20/64,
    // 20/32) = 0.3125, giving a 20 by 10 quad 5 pixels down.
    int bw = cells * app->cell_width;
    double f = SDL_min((double)bw / entry->width, (double)app->line_height / entry->height);
    int w = SDL_max(1, (int)(entry->width * f));
    int h = SDL_max(1, (int)(entry->height * f));
    *quad = make_rect(x + (bw - w) / 2, y + (app->line_height - h) / 2, w, h);
}

void character(application *app, uint32_t code, int x, int y, int r, int g, int b, int cells)
{
    glyph *entry = glyph_lookup(app, code);
    if (!entry->texture)
        return;
    SDL_Rect q;
    glyph_quad_rect(app, entry, x, y, cells, &q);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, entry->texture);
    // Colour glyphs are drawn with white so their own colours show, while alpha-only glyphs take
    // r, g, b.
    if (entry->color)
        glColor4ub(255, 255, 255, 255);
    else
        glColor4ub((GLubyte)r, (GLubyte)g, (GLubyte)b, 255);
    textured_quad(q, 0);
}

void textured_quad(SDL_Rect r, int bottom_row_first)
{
    // bottom_row_first flips the texture vertically, for pixels stored bottom row first.
    float top = bottom_row_first ? 1.0f : 0.0f, bottom = 1.0f - top;
    glBegin(GL_QUADS);
    glTexCoord2f(0, top);
    glVertex2i(r.x, r.y);
    glTexCoord2f(1, top);
    glVertex2i(r.x + r.w, r.y);
    glTexCoord2f(1, bottom);
    glVertex2i(r.x + r.w, r.y + r.h);
    glTexCoord2f(0, bottom);
    glVertex2i(r.x, r.y + r.h);
    glEnd();
}

void label(application *app, const char *text, int x, int y, int r, int g, int b)
{
    // One cell per byte. Bytes outside printable ASCII, including each byte of a UTF-8 character,
    // show as '?'.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++, x += app->cell_width)
        character(app, *p >= 0x20 && *p <= 0x7E ? *p : '?', x, y, r, g, b, 1);
}

void rectangle_alpha(int x, int y, int width, int height, int r, int g, int b, int a)
{
    glDisable(GL_TEXTURE_2D);
    glColor4ub((GLubyte)r, (GLubyte)g, (GLubyte)b, (GLubyte)a);
    glBegin(GL_QUADS);
    glVertex2i(x, y);
    glVertex2i(x + width, y);
    glVertex2i(x + width, y + height);
    glVertex2i(x, y + height);
    glEnd();
}

void rectangle(int x, int y, int width, int height, int r, int g, int b)
{
    rectangle_alpha(x, y, width, height, r, g, b, 255);
}

void outline_alpha(int x, int y, int width, int height, int r, int g, int b, int a)
{
    if (width <= 1 || height <= 1)
        return;
    // The side strips skip the corner pixels, so no pixel is blended twice at a translucent alpha.
    rectangle_alpha(x, y, width, 1, r, g, b, a);
    rectangle_alpha(x, y + height - 1, width, 1, r, g, b, a);
    rectangle_alpha(x, y + 1, 1, height - 2, r, g, b, a);
    rectangle_alpha(x + width - 1, y + 1, 1, height - 2, r, g, b, a);
}

void clear_glyphs(application *app)
{
    // Releases every texture and empties every slot, so each code loads afresh on its next use.
    for (auto &entry : app->glyphs) {
        release_texture(app, entry.texture);
        entry = glyph{};
    }
}
