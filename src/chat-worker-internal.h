// The chat worker's readers of what the chat services send, reachable one message at a time
// without a connection (the fuzz targets drive them). The worker's own loops feed them.
#pragma once

#include <cstddef>

struct json_value;

enum {
    twitch_reply_size = 16400, // room for the one line a Twitch line may be answered with
    yt_token_size = 1024,      // a YouTube continuation token and its NUL
};

// Takes the first complete IRC line (ending in CR LF) off buffer[0..used), prints it when it
// is a chat message, and writes the line to send back, if any, into reply (twitch_reply_size
// bytes; "" for none). 1 when a line was handled, 0 when no complete line is buffered, -1
// when the line is malformed or the chat must end.
int twitch_next_line(char *buffer, int &used, const char *channel, char *reply);

// The Pusher WebSocket URL of the first acceptable "pusher" connection of a Kick realtime
// connection answer, written into url (size bytes).
bool kick_pusher_url(const json_value *answer, char *url, size_t size);

// One whole Pusher message of size bytes: prints a chat message; *reply becomes the text to
// send back (the subscription or a pong) or null. 0 to go on, -1 when the chat must end.
int kick_read_message(const char *message, int size, const char *subscription, const char **reply);

// One live chat answer of YouTube: prints its chat items, then stores the next continuation
// token (yt_token_size bytes) and the delay before asking with it. 1 to go on polling, 0
// when the chat ends.
int youtube_chat_answer(const json_value *answer, char *token, int *delay_ms);
