// Emote images shared by the chat worker and the viewer through a private cache directory.
//
// The viewer makes a fresh directory for each chat start and passes it to the worker; the
// worker downloads each new emote, decodes it, scales it to at most 64 x 64 pixels and
// writes it as the slot file "NNN.rgba" ("EMT1", a width byte, a height byte, then the RGBA
// pixels), and only then prints the slot's placeholder character U+E000 + slot. The viewer
// reads a slot file when it draws that placeholder and removes the directory when the chat
// stops. No function prints anything; failures show only in the results.
#pragma once

enum {
    chat_image_base = 0xE000, // placeholder code point of slot 0
    chat_image_count = 128,   // slots per chat: files 000 to 127, U+E000 to U+E07F
    chat_image_size = 64,     // largest stored width and height, in pixels
};

// A decoded image: width x height pixels of straight-alpha R, G, B, A bytes, rows from the
// top without padding. `rgba` is heap memory owned by whoever holds the image (free()).
// An empty image is 0 x 0 with a null `rgba`; every failing function leaves it empty.
struct chat_image {
    int width;
    int height;
    unsigned char *rgba;
};

// Creates a new image cache directory "vellicor-emotes-" + 32 hex digits (mode 0700) in the
// temporary folder ($TMPDIR when absolute, else /tmp) and returns its path as a new heap
// string for chat_images_remove, or null on any failure. The process holds an exclusive
// lock (flock) on the directory until chat_images_remove: that marks it as in use.
char *chat_images_create(void);

// Deletes the slot files of `directory`, removes the directory, drops its lock and frees the
// string. Missing files are no error; null does nothing.
void chat_images_remove(char *directory);

// Removes the image cache directories that a process which no longer runs left in the
// temporary folder (it crashed or was killed): each entry with exactly the name above that
// is a directory, not a link, owned by this user, and whose lock can be taken at once. Its
// slot files are deleted; a directory that holds anything else then stays with that. Returns
// how many directories were removed.
int chat_images_sweep(void);

// Writes the slot file of `slot` (0 to 127). 1 when it was written completely and closed.
int chat_image_write(const char *directory, int slot, const chat_image *image);

// Reads the slot file of `slot`. 1 with `image` filled (a new `rgba` block the caller
// frees); 0 with an empty image when the file is missing or fails any check.
int chat_image_read(const char *directory, int slot, chat_image *image);

// Decodes a PNG, GIF or WebP (first frame) of `size` bytes and scales it to fit 64 x 64.
// 1 with a new `rgba` block for the caller, 0 with an empty image.
int chat_image_decode(const unsigned char *data, int size, chat_image *image);

// Downloads emote `id` from Kick's (`kick` nonzero) or Twitch's image host within
// `timeout` milliseconds, decodes it and writes it as the slot file of `slot`. 1 on
// success, 0 otherwise.
int chat_image_fetch(const char *directory, int slot, const char *id, int kick, int timeout);
