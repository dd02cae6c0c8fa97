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
    app->glyph_release = [](GLuint) {};
    if (FT_Init_FreeType(&app->ft) != 0) {
        fprintf(stderr, "FreeType cannot be initialised\n");
        abort();
    }
    open_or_stop(app, monospace_font, 0);
    if (with_emoji)
        open_or_stop(app, emoji_font, 1);
}

viewer_state::~viewer_state()
{
    clear_glyphs(app);
    close_fonts(app);
}

}  // namespace test_support
