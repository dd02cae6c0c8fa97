// The benchmark's timing marks (see timing-trace.h). Each mark is a single write() to a file
// opened for appending, so lines from different threads never mix.
#include "timing-trace.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

int trace_fd = -1;
std::once_flag trace_once;

void open_trace(void)
{
    const char *path = getenv("VELLICOR_TRACE_FILE");
    if (path && *path)
        trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

} // namespace

bool trace_enabled(void)
{
    std::call_once(trace_once, open_trace);
    return trace_fd >= 0;
}

void trace_mark(const char *format, ...)
{
    if (!trace_enabled())
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[256];
    int n = snprintf(line, sizeof line, "%lld ", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
    int room = (int)sizeof line - n - 1;  // one byte stays for the line end
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + n, (size_t)room, format, args);
    va_end(args);
    n += m < 0 ? 0 : m < room ? m : room - 1;
    line[n++] = '\n';
    ssize_t written = write(trace_fd, line, (size_t)n);
    (void)written;
}
