// The chat worker's message printer: the only writer of the chat output stream.
//
// Each message becomes one line on standard output: the author, ": ", the text, CR LF. Chat
// content is filtered so that it can never put a control character, a line break or an
// emote placeholder code point into the stream: controls become spaces, invalid UTF-8 bytes
// and code points U+E000..U+E07F become "?". An emote whose image is in the image cache is
// written as its placeholder U+E000 + slot followed by one space; a line break is inserted
// first when the placeholder and its space would not fit on the current terminal line.
// Images are downloaded on first sight, within a per-message budget.
#pragma once

// Sets the image cache directory (not copied; it must outlive the worker). Null or empty
// means that there are no images.
void gui_emotes_directory(const char *path);

// Starts a chat: the column count starts at 0 and the line width is measured. `mode` (the
// worker's --text or --sixel choice) has no effect.
void emotes_init(int mode);

// Forgets every emote seen (slot files stay on disk; the viewer removes the directory).
void emotes_cleanup(void);

// Writes one message line. Emotes are found with the Kick notation when `kick` is nonzero,
// else from the Twitch "emotes" tag value `tags` (null for none, as for YouTube). 0 when
// the line was written; -1 when the author or text is longer than 1 MiB (nothing written)
// or standard output failed.
int print_message(const char *name, const char *message, int kick, const char *tags);
