// The viewer's state record as the entry point and the start-up leave it before a window
// exists: the program's defaults, the default options' view settings and the real fonts,
// opened by the viewer's own loader, and SDL events for its input handler. The windowless
// viewer tests build on it.
#pragma once

#include <memory>

#include "vellicor.h"

namespace test_support {

extern const char *const monospace_font;  // the font the layout figures of the tests assume
extern const char *const emoji_font;

struct viewer_state {
    std::unique_ptr<application> owned = std::make_unique<application>();
    application *app = owned.get();

    // Stops the test program when a font cannot be opened: every figure depends on it.
    explicit viewer_state(bool with_emoji = false);
    ~viewer_state();
    viewer_state(const viewer_state &) = delete;
    viewer_state &operator=(const viewer_state &) = delete;
    application *operator->() { return app; }

    // Hand-built SDL events, straight into the viewer's input handler.
    void key(SDL_Keycode sym, Uint16 mod = 0, Uint32 timestamp = 1000);
    void text(const char *t, Uint32 timestamp = 1000);
    void button(Uint32 type, Uint8 which, int x, int y);
    void press(int x, int y, Uint8 which = SDL_BUTTON_LEFT) { button(SDL_MOUSEBUTTONDOWN, which, x, y); }
    void release(int x, int y, Uint8 which = SDL_BUTTON_LEFT) { button(SDL_MOUSEBUTTONUP, which, x, y); }
    void motion(int x, int y);
    void window(Uint8 what);
    void wheel(int amount, int flipped = 0);
};

}  // namespace test_support
