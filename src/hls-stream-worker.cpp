#include "hls-stream-internal.h"

void *stream_worker_fn(void *arg)
{
    finish_stream((hls_stream *)arg);
    return nullptr;
}
