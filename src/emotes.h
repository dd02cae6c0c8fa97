// The chat worker's message printer and its emote images.
#pragma once

// Sets the image cache directory (not copied; it must outlive the worker). Null or empty
// means that there are no images.
void gui_emotes_directory(const char *path);
