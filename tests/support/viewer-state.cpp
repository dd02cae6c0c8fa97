/*
 * Sets up the viewer's application record for windowless tests and feeds it SDL events built by
 * hand. The constructor applies defaults and the default view options, swaps in a glyph release
 * callback that does nothing, starts FreeType and opens the fonts. Any failure stops the whole
 * test program. The destructor stops the tab saver, clears glyphs and closes the fonts. Each event
 * helper zero-fills an SDL_Event, sets only the fields its type uses and hands it to input_event.
 */
#include "viewer-state.h"

#include <stdio.h>
#include <stdlib.h>

namespace test_support {

const char *const monospace_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char *const emoji_font = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

static void open_or_stop(application *app, const char *path, int emoji)
{
    if (open_font(app, path, emoji))
        return;
    fprintf(stderr, "test font %s cannot be opened\n", path);
    abort();
}

viewer_state::viewer_state(bool with_emoji)
{
    set_application_defaults(app);
    viewer_options options = {};
    set_view_options(app, &options);
    // The callback takes the GLuint and ignores it, since these tests run without a window.
    app->glyph_release = [](GLuint) {};
    if (FT_Init_FreeType(&app->ft) != 0) {
        fprintf(stderr, "FreeType cannot be initialised\n");
        abort();
    }
    // The last argument is the emoji flag: 0 for the monospace font, 1 for the emoji font, which
    // is opened only when asked for.
    open_or_stop(app, monospace_font, 0);
    if (with_emoji)
        open_or_stop(app, emoji_font, 1);
}

viewer_state::~viewer_state()
{
    stop_tab_saver(app);
    clear_glyphs(app);
    close_fonts(app);
}


void viewer_state::key(SDL_Keycode sym, Uint16 mod, Uint32 timestamp)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.timestamp = timestamp;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    input_event(app, &e);
}

void viewer_state::text(const char *t, Uint32 timestamp)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.timestamp = timestamp;
    // snprintf writes at most the buffer size and always ends with a terminator, so longer text is
    // cut instead of overrunning e.text.text.
    snprintf(e.text.text, sizeof e.text.text, "%s", t);
    input_event(app, &e);
}

void viewer_state::button(Uint32 type, Uint8 which, int x, int y)
{
    SDL_Event e = {};
    e.type = type;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    input_event(app, &e);
}

void viewer_state::motion(int x, int y)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    input_event(app, &e);
}

void viewer_state::window(Uint8 what)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    input_event(app, &e);
}

void viewer_state::wheel(int amount, int flipped)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = amount;
    // Any nonzero flipped selects SDL_MOUSEWHEEL_FLIPPED.
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    input_event(app, &e);
}
}  // namespace test_support
