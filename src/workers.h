// Entry points of the two worker modes that the executable's entry point dispatches to.
#pragma once

// The chat worker: prints a channel's live chat on standard output. argv[0] is only used as
// the program name in the usage line.
int chat_worker_main(int argc, char **argv);

// The resolve worker: prints a channel's HLS playlist URL. argv[0] is the mode word.
int stream_worker_main(int argc, char **argv);
