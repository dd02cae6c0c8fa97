// Timing marks for the benchmarks: when VELLICOR_TRACE_FILE names a file, the viewer and its
// stream engine append one line per mark to it, "<CLOCK_MONOTONIC microseconds> <text>", so a
// benchmark can lay the stages of a start or a channel switch on the same clock as its own.
// Without the variable every call returns at once and nothing is written.
#pragma once

// True when marks are being written.
bool trace_enabled(void);

// Appends one mark; the text is formatted as by printf. Safe from any thread.
void trace_mark(const char *format, ...) __attribute__((format(printf, 1, 2)));
