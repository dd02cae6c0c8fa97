// One child process whose output the viewer reads without blocking (the chat worker).
//
// Pipe mode (columns 0): the child's standard input is /dev/null and its standard output
// and standard error are one pipe; it holds no other descriptor of the viewer. This is the
// mode the viewer uses. Pseudo-terminal mode (columns > 0): the child runs in a new session
// on a pseudo-terminal of the given size, which can be resized and written to.
//
// All calls come from one thread. Nothing is printed; failures show only in the results.
#pragma once

#include <sys/types.h>

// The child as the caller holds it. A record filled with zeros holds no child, and every
// operation treats it so: the descriptors are only looked at while `process` is set.
struct terminal_process {
    pid_t process; // the child's process id; 0 when no child is held
    int input;     // pseudo-terminal mode: the viewer's descriptor for writing to the child; else -1
    int output;    // the viewer's non-blocking descriptor for the child's output
    int console;   // 1 when the child runs on a pseudo-terminal
    int exited;    // 1 once the exit status has been collected (the child is reaped)
    int status;    // the exit code, or 128 + N for a child ended by signal N; valid when `exited`
};

// Starts argv[0] (a path, not searched in PATH) with the arguments of the null-terminated
// `argv` and the viewer's environment. `cols` 0 selects pipe mode; a positive `cols`
// pseudo-terminal mode of cols x rows. 0 when started; -1 on failure (an argument of
// 131072 bytes or more or not valid UTF-8 included), with `p` left zeroed. `p` must not
// hold a child: close it first. The child's environment also names this process as its
// starter, for terminal_follow_parent. The kernel ties a child to the thread that started
// it, not to the process: start children from the thread that lives as long as the viewer
// (its main thread), or they end with a thread that ends before it.
int terminal_start(terminal_process *p, const char *const *argv, int cols, int rows);

// Never blocks: the bytes read (1 to `size`), 0 when nothing is waiting, -1 when `size` is
// negative, no child is held, or the output has ended (all of it read) or failed.
int terminal_read(terminal_process *p, char *data, int size);

// Writes to the child's pseudo-terminal: the bytes written, or -1 in pipe mode, for a size
// above 4096 (or negative), or when the write fails.
int terminal_write(terminal_process *p, const char *data, int size);

// Resizes the child's pseudo-terminal: 0, or -1 in pipe mode or when the size is refused.
int terminal_resize(terminal_process *p, int cols, int rows);

// 1 with `*status` set once the child has ended (collected without waiting, then cached:
// the child is reaped once and never asked about again); 0 while it runs or when no child
// is held. A child that was reaped elsewhere reports -1.
int terminal_exited(terminal_process *p, int *status);

// Ends the child (killed when it still runs), reaps it, closes the descriptors and zeroes
// the record. Harmless on a zeroed record and when called twice.
void terminal_close(terminal_process *p);

// Called by a child at its start: from then on the child is killed (SIGKILL) when the
// thread that started it with terminal_start ends, so that no child outlives a viewer that
// crashed or was killed; a child whose starter is already gone ends at once. Does nothing
// in a process that terminal_start did not start (a worker run by hand).
void terminal_follow_parent(void);
