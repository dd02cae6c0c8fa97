// The engine's background thread "hls-prefetch". It holds one HTTP handle from the pool
// and serves the engine's work that belongs to no stream; until that work is given to it,
// it only waits for the engine to close.
#include "hls-stream-internal.h"

void *prefetch_worker_fn(void *arg)
{
    hls_net *net = (hls_net *)arg;
    CURL *curl = acquire_curl(net);
    if (!curl)
        return nullptr;
    pthread_mutex_lock(&net->lock);
    while (!net->closing)
        pthread_cond_wait(&net->prefetch_cond, &net->lock);
    pthread_mutex_unlock(&net->lock);
    release_curl(net, curl);
    return nullptr;
}
