// The viewer's state record as the entry point and the start-up leave it before a window
// exists: the program's defaults, the default options' view settings and the real fonts,
// opened by the viewer's own loader. The windowless viewer tests build on it.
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
};

}  // namespace test_support
