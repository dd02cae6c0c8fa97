#include "emotes.h"

static const char *directory;

void gui_emotes_directory(const char *path)
{
    directory = path && path[0] ? path : nullptr;
}
