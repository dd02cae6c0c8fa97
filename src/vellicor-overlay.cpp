// Boxes drawn over the video (the channel entry, the quality menu) kept as textures. Software
// OpenGL pays for every character drawn, each one a draw of its own; a box whose text stays
// the same while the video moves is painted once into a texture with its alpha and then laid
// over each new frame as one quad.
#include <string.h>

#include "vellicor.h"

static PFNGLBLENDFUNCSEPARATEPROC blend_func_separate;  // looked up with the first box
static PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer;
static int unusable;  // a texture could not be painted into: boxes are painted straight
static SDL_Rect painting;  // the box being painted into its texture; empty while painting the window

void overlay_scissor(const application *app, int x, int y, int w, int h)
{
    glEnable(GL_SCISSOR_TEST);
    if (painting.w > 0)
        glScissor(x - painting.x, painting.y + painting.h - y - h, SDL_max(0, w), SDL_max(0, h));
    else
        glScissor(x, app->height - y - h, SDL_max(0, w), SDL_max(0, h));
}

Uint64 overlay_key(Uint64 key, const void *data, size_t size)
{
    const unsigned char *p = (const unsigned char *)data;
    for (size_t i = 0; i < size; i++)
        key = (key ^ p[i]) * 1099511628211ull;
    return key;
}

Uint64 overlay_key_text(Uint64 key, const char *text) { return overlay_key(key, text, strlen(text) + 1); }

void release_overlay(application *app, overlay_cache *cache)
{
    if (cache->texture)
        glDeleteTextures(1, &cache->texture);
    if (cache->fbo && app->delete_framebuffers)
        app->delete_framebuffers(1, &cache->fbo);
    *cache = overlay_cache{};
}

static int ensure_target(application *app, overlay_cache *cache, int w, int h)
{
    if (unusable || !app->gen_framebuffers || !app->bind_framebuffer || !app->framebuffer_texture_2d)
        return 0;
    if (!blend_func_separate) {
        blend_func_separate = (PFNGLBLENDFUNCSEPARATEPROC)SDL_GL_GetProcAddress("glBlendFuncSeparate");
        check_framebuffer = (PFNGLCHECKFRAMEBUFFERSTATUSPROC)SDL_GL_GetProcAddress("glCheckFramebufferStatus");
        if (!check_framebuffer)
            check_framebuffer = (PFNGLCHECKFRAMEBUFFERSTATUSPROC)SDL_GL_GetProcAddress("glCheckFramebufferStatusEXT");
    }
    if (!blend_func_separate || !check_framebuffer)
        return 0;
    if (cache->texture && cache->fbo && cache->width == w && cache->height == h)
        return 1;
    if (!cache->texture)
        glGenTextures(1, &cache->texture);
    if (!cache->fbo)
        app->gen_framebuffers(1, &cache->fbo);
    if (!cache->texture || !cache->fbo)
        return 0;
    glBindTexture(GL_TEXTURE_2D, cache->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // In the window's byte order, as the video tiles are.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    app->bind_framebuffer(GL_FRAMEBUFFER, cache->fbo);
    app->framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, cache->texture, 0);
    int complete = check_framebuffer(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        release_overlay(app, cache);
        unusable = 1;
        return 0;
    }
    cache->width = w;
    cache->height = h;
    cache->key = 0;
    return 1;
}

static void window_projection(int left, int top, int w, int h)
{
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + w, top + h, top, -1, 1);
    glMatrixMode(GL_MODELVIEW);
}

// Painted into the texture, colours come out weighted by their coverage (the alpha channel
// adds up as it would over an opaque picture), so laying the texture over the video with
// (one, one minus alpha) gives what painting straight over the video gives.
static void paint_texture(application *app, overlay_cache *cache, SDL_Rect box, overlay_paint_fn paint,
                          const void *data)
{
    app->bind_framebuffer(GL_FRAMEBUFFER, cache->fbo);
    window_projection(box.x, box.y, box.w, box.h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    blend_func_separate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    painting = box;
    paint(app, data);
    painting = SDL_Rect{};
    glDisable(GL_SCISSOR_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    app->bind_framebuffer(GL_FRAMEBUFFER, 0);
    window_projection(0, 0, app->width, app->height);
}

void draw_overlay(application *app, overlay_cache *cache, SDL_Rect box, Uint64 key, overlay_paint_fn paint,
                  const void *data)
{
    if (box.w <= 0 || box.h <= 0)
        return;
    if (!ensure_target(app, cache, box.w, box.h)) {
        paint(app, data);
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    key = key ? key : 1;
    if (cache->key != key) {
        paint_texture(app, cache, box, paint, data);
        cache->key = key;
    }
    // A plain copy of the texture's texels, blended as weighted colours: the form software
    // OpenGL composites fastest.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, cache->texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    textured_quad(box, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
