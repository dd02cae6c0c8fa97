// The stream engine: its life cycle, the stream slots and their reference counts, the
// per-stream event queues, the pool of HTTP handles and the shared DNS/TLS cache.
//
// Lock order: the engine lock first, a stream lock inside it. No lock is held while the
// wake callback runs, while a thread is joined or across a network transfer.
#include "hls-stream-internal.h"

#include "emote-spans.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Milliseconds on the monotonic clock, so the value only moves forward whatever happens to the
// wall clock; for example tv_sec 5 and tv_nsec 250000000 give 5250.
uint64_t hls_now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// The result is kept by callers in a "made" flag, so that cleanup destroys only the mutexes that
// were really set up.
bool hls_mutex_init(pthread_mutex_t *m)
{
    return pthread_mutex_init(m, nullptr) == 0;
}

// Conditions time out on the monotonic clock, so a change of the wall clock cannot stretch
// or cut a wait.
bool hls_cond_init(pthread_cond_t *c)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return false;
    // Both steps must succeed; the attribute object is destroyed either way, which leaves an
    // already initialised condition untouched.
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

// The caller holds m, and c must come from hls_cond_init, because the deadline is absolute on the
// monotonic clock. The timedwait result is ignored, so every caller rechecks its own condition
// after a timeout or a spurious wakeup.
void hls_cond_wait_ms(pthread_cond_t *c, pthread_mutex_t *m, int ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    // Carry of the nanoseconds: at 10.9 s with ms 250, tv_nsec reaches 1.15e9 and becomes 11 s
    // plus 0.15e9.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(c, m, &deadline);
}

bool hls_thread_start(pthread_t *thread, const char *name, void *(*body)(void *), void *arg)
{
    if (pthread_create(thread, nullptr, body, arg) != 0)
        return false;
    // A failure to name the thread is ignored; only a failed creation counts.
    pthread_setname_np(*thread, name);
    return true;
}

void copy_clean_text(char *dst, size_t cap, const char *src)
{
    // A null source is passed with length 0, so strlen is never called on it.
    scrub_text(dst, (int)cap, src, src ? (int)strlen(src) : 0, 0);
}

namespace {

void copy_text(char *dst, size_t cap, const char *src)
{
    // A null source becomes "", and a longer text is cut to cap-1 bytes with its NUL.
    snprintf(dst, cap, "%s", src ? src : "");
}

void share_lock_cb(CURL *, curl_lock_data data, curl_lock_access, void *user)
{
    hls_net *net = (hls_net *)user;
    // Each kind of shared data has its own mutex, indexed by the curl_lock_data value; kinds at 8
    // or above take no lock.
    if ((unsigned)data < 8)
        pthread_mutex_lock(&net->share_locks[data]);
}

void share_unlock_cb(CURL *, curl_lock_data data, void *user)
{
    hls_net *net = (hls_net *)user;
    if ((unsigned)data < 8)
        pthread_mutex_unlock(&net->share_locks[data]);
}

// Waits until every stream in the slots has finished its worker and lost its holders.
void wait_streams_done(hls_net *net)
{
    pthread_mutex_lock(&net->lock);
    for (;;) {
        bool busy = false;
        for (hls_stream *s : net->streams)
            if (s && !(s->worker_done && s->refs < 1))
                busy = true;
        if (!busy)
            break;
        // Woken by the done_cond broadcasts in release_stream and finish_stream, and it also
        // rechecks every 50 ms.
        hls_cond_wait_ms(&net->done_cond, &net->lock, 50);
    }
    pthread_mutex_unlock(&net->lock);
}

void free_net_record(hls_net *net)
{
    // Destroys only what hls_net_create managed to make, going by its flags and counts. Every
    // caller reaches this after a successful curl_global_init, which the final cleanup balances.
    if (net->share)
        curl_share_cleanup(net->share);
    for (int i = 0; i < net->share_locks_made; i++)
        pthread_mutex_destroy(&net->share_locks[i]);
    if (net->prefetch_cond_made)
        pthread_cond_destroy(&net->prefetch_cond);
    if (net->done_cond_made)
        pthread_cond_destroy(&net->done_cond);
    if (net->lock_made)
        pthread_mutex_destroy(&net->lock);
    free(net);
    curl_global_cleanup();
}

} // namespace

hls_net *hls_net_create(hls_wake_fn wake, void *wake_user)
{
    // A write to a peer that has gone must fail with EPIPE, not end the process: with
    // CURLOPT_NOSIGNAL libcurl does not guard against SIGPIPE itself.
    struct sigaction old;
    // Only the default disposition is replaced; a handler the host program installed is left
    // alone.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);

    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return nullptr;
    // calloc leaves every flag false, every count 0 and every stream slot null, which the cleanup
    // path relies on.
    hls_net *net = (hls_net *)calloc(1, sizeof(hls_net));
    if (!net) {
        curl_global_cleanup();
        return nullptr;
    }
    net->wake = wake;
    net->wake_user = wake_user;
    net->lock_made = hls_mutex_init(&net->lock);
    net->done_cond_made = hls_cond_init(&net->done_cond);
    net->prefetch_cond_made = hls_cond_init(&net->prefetch_cond);
    // Stops at the first failure, so share_locks_made counts exactly the mutexes that must be
    // destroyed.
    while (net->share_locks_made < 8 && hls_mutex_init(&net->share_locks[net->share_locks_made]))
        net->share_locks_made++;
    net->share = curl_share_init();
    // Every share mutex is needed: the lock callback takes them by kind.
    if (!net->lock_made || !net->done_cond_made || !net->prefetch_cond_made || net->share_locks_made < 8 ||
        !net->share) {
        free_net_record(net);
        return nullptr;
    }
    // Threads use the share at once: without its locks it must not be used at all.
    if (curl_share_setopt(net->share, CURLSHOPT_USERDATA, net) != CURLSHE_OK ||
        curl_share_setopt(net->share, CURLSHOPT_LOCKFUNC, share_lock_cb) != CURLSHE_OK ||
        curl_share_setopt(net->share, CURLSHOPT_UNLOCKFUNC, share_unlock_cb) != CURLSHE_OK ||
        curl_share_setopt(net->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(net->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        free_net_record(net);
        return nullptr;
    }
    // Without the background thread the engine still streams; searches, prefetches and the
    // directory then never complete.
    net->prefetch_running = hls_thread_start(&net->prefetch_thread, "hls-prefetch", prefetch_worker_fn, net);
    return net;
}

void hls_net_destroy(hls_net *net)
{
    if (!net)
        return;
    pthread_mutex_lock(&net->lock);
    net->closing = 1;
    // Each stream lock is taken inside the engine lock, as the lock order requires, and closing is
    // set in the same critical section.
    for (hls_stream *s : net->streams)
        if (s)
            stream_cancel(s);
    // Wakes the background thread so that it sees closing.
    pthread_cond_broadcast(&net->prefetch_cond);
    pthread_mutex_unlock(&net->lock);

    if (net->prefetch_running) {
        // Joined with no lock held, since the thread itself takes the engine lock.
        pthread_join(net->prefetch_thread, nullptr);
        net->prefetch_running = false;
    }
    wait_streams_done(net);
    // By now every worker is done and every holder gone. free_stream_struct skips null slots, and
    // its join returns at once.
    for (hls_stream *&s : net->streams) {
        free_stream_struct(s);
        s = nullptr;
    }
    // release_curl stops adding to the pool once closing is set, so this empties it for good.
    for (int i = 0; i < net->pool_count; i++)
        curl_easy_cleanup(net->pool[i]);
    net->pool_count = 0;
    for (int i = 0; i < net->prefetch_done_count; i++)
        free(net->prefetch_done[i].variants);
    net->prefetch_done_count = 0;
    free_net_record(net);
}

void stream_cancel(hls_stream *s)
{
    pthread_mutex_lock(&s->lock);
    // Wakes both sides of the ring, so a blocked reader and a blocked writer each see the cancel.
    s->cancelled = 1;
    pthread_cond_broadcast(&s->readable);
    pthread_cond_broadcast(&s->writable);
    pthread_mutex_unlock(&s->lock);
}

hls_stream *alloc_hls_stream(hls_net *net, const char *platform, const char *channel, const char *cached_url,
                             const char *quality, int allow_kick_fallback)
{
    hls_stream *s = (hls_stream *)calloc(1, sizeof(hls_stream));
    if (!s)
        return nullptr;
    s->ring = (unsigned char *)malloc(hls_ring_size);
    bool lock_made = hls_mutex_init(&s->lock);
    bool readable_made = hls_cond_init(&s->readable);
    bool writable_made = hls_cond_init(&s->writable);
    // On a partial failure, only what was made is undone; free of a null ring does nothing.
    if (!s->ring || !lock_made || !readable_made || !writable_made) {
        if (writable_made)
            pthread_cond_destroy(&s->writable);
        if (readable_made)
            pthread_cond_destroy(&s->readable);
        if (lock_made)
            pthread_mutex_destroy(&s->lock);
        free(s->ring);
        free(s);
        return nullptr;
    }
    s->net = net;
    // This reference belongs to the caller of hls_stream_start and is given back by
    // release_stream.
    s->refs = 1;
    s->allow_kick_fallback = allow_kick_fallback ? 1 : 0;
    copy_text(s->platform, sizeof s->platform, platform);
    copy_text(s->channel, sizeof s->channel, channel);
    copy_text(s->quality, sizeof s->quality, quality && *quality ? quality : "best");
    // A cached URL is only a shortcut: one that does not fit is not cut short but left out,
    // and the channel is resolved instead.
    if (cached_url && strlen(cached_url) < sizeof s->cached_url)
        copy_text(s->cached_url, sizeof s->cached_url, cached_url);
    return s;
}

int register_hls_stream(hls_net *net, hls_stream *s)
{
    pthread_mutex_lock(&net->lock);
    for (hls_stream *&slot : net->streams) {
        if (!slot) {
            // next_id starts at 0, so the first id is 1; an id is handed out only after a free
            // slot is found. With every slot taken, 0 is returned and the caller frees s.
            s->id = ++net->next_id;
            slot = s;
            pthread_mutex_unlock(&net->lock);
            return 1;
        }
    }
    pthread_mutex_unlock(&net->lock);
    return 0;
}

void free_stream_struct(hls_stream *s)
{
    if (!s)
        return;
    // Blocks until the worker ends, so it must run with no lock held.
    if (s->thread_started)
        pthread_join(s->thread, nullptr);
    pthread_cond_destroy(&s->writable);
    pthread_cond_destroy(&s->readable);
    pthread_mutex_destroy(&s->lock);
    free(s->ring);
    free(s);
}

void reap_finished_streams(hls_net *net)
{
    // Collected under the lock and freed after it, because freeing joins a thread.
    hls_stream *finished[hls_stream_limit];
    int n = 0;
    pthread_mutex_lock(&net->lock);
    for (hls_stream *&slot : net->streams) {
        if (slot && slot->worker_done && slot->refs <= 0) {
            finished[n++] = slot;
            slot = nullptr;
        }
    }
    pthread_mutex_unlock(&net->lock);
    for (int i = 0; i < n; i++)
        free_stream_struct(finished[i]);
}

hls_stream *hls_stream_start(hls_net *net, const char *platform, const char *channel, const char *cached_url,
                             const char *quality, int allow_kick_fallback, char *uri_out, int uri_cap)
{
    if (!net || !platform || !channel || !*channel)
        return nullptr;
    // Frees streams stopped earlier whose workers have since finished, so their slots can be
    // reused.
    reap_finished_streams(net);
    hls_stream *s = alloc_hls_stream(net, platform, channel, cached_url, quality, allow_kick_fallback);
    if (!s)
        return nullptr;
    if (!register_hls_stream(net, s)) {
        free_stream_struct(s);
        return nullptr;
    }
    trace_mark("stream %llu start %s %s", (unsigned long long)s->id, s->platform, s->channel);
    if (!hls_thread_start(&s->thread, "hls-stream", stream_worker_fn, s)) {
        // The slot is cleared under the lock before s is freed, so no other thread can reach freed
        // memory through it.
        pthread_mutex_lock(&net->lock);
        for (hls_stream *&slot : net->streams)
            if (slot == s)
                slot = nullptr;
        pthread_mutex_unlock(&net->lock);
        free_stream_struct(s);
        return nullptr;
    }
    // Set before the handle is returned; the caller's reference keeps reap_finished_streams from
    // freeing s before this point, so the worker is always joined.
    s->thread_started = true;
    if (uri_out && uri_cap > 0)
        snprintf(uri_out, (size_t)uri_cap, "vellicor-hls://%llu", (unsigned long long)s->id);
    return s;
}

void release_stream(hls_stream *s)
{
    hls_net *net = s->net;
    // Cancels first, with the stream lock taken and released, and only then drops the reference
    // under the engine lock; the broadcast lets wait_streams_done recheck.
    stream_cancel(s);
    pthread_mutex_lock(&net->lock);
    s->refs--;
    pthread_cond_broadcast(&net->done_cond);
    pthread_mutex_unlock(&net->lock);
}

void hls_stream_stop(hls_stream *s)
{
    if (!s)
        return;
    hls_net *net = s->net;
    release_stream(s);
    // Frees s at once when its worker has already finished; otherwise a later start or
    // hls_net_destroy frees it. The caller must not touch s afterwards.
    reap_finished_streams(net);
}

void finish_stream(hls_stream *s)
{
    pthread_mutex_lock(&s->lock);
    // eof is set before worker_done, so the reader is woken and sees the end.
    s->eof = 1;
    pthread_cond_broadcast(&s->readable);
    pthread_mutex_unlock(&s->lock);
    hls_net *net = s->net;
    pthread_mutex_lock(&net->lock);
    // From this unlock on, s must not be touched: with no holders left, a reaper may free it at
    // once. That is why net is read beforehand.
    s->worker_done = 1;
    pthread_cond_broadcast(&net->done_cond);
    pthread_mutex_unlock(&net->lock);
}

void push_event(hls_stream *s, hls_event_kind kind, const char *platform, const char *channel,
                const char *quality, const char *variant_url, const char *err)
{
    pthread_mutex_lock(&s->lock);
    int slot;
    // When the ring is full, the oldest event is overwritten. With cap 4, head 1 and count 4, slot
    // 1 is reused and head moves to 2. When it is not full, head 3 with count 2 writes slot
    // (3+2)%4 = 1.
    if (s->event_count == hls_event_cap) {
        slot = s->event_head;
        s->event_head = (s->event_head + 1) % hls_event_cap;
    } else {
        slot = (s->event_head + s->event_count) % hls_event_cap;
        s->event_count++;
    }
    hls_event *e = &s->events[slot];
    memset(e, 0, sizeof *e);
    e->kind = kind;
    copy_text(e->platform, sizeof e->platform, platform);
    copy_text(e->channel, sizeof e->channel, channel);
    copy_text(e->quality, sizeof e->quality, quality);
    copy_text(e->variant_url, sizeof e->variant_url, variant_url);
    copy_clean_text(e->error, sizeof e->error, err);
    pthread_mutex_unlock(&s->lock);
    // The wake runs after the unlock, since no lock may be held during the callback.
    notify_wake(s->net);
}

int hls_stream_poll(hls_stream *s, hls_event *out)
{
    if (!s || !out)
        return 0;
    pthread_mutex_lock(&s->lock);
    int got = 0;
    if (s->event_count > 0) {
        *out = s->events[s->event_head];
        s->event_head = (s->event_head + 1) % hls_event_cap;
        s->event_count--;
        got = 1;
    }
    pthread_mutex_unlock(&s->lock);
    return got;
}

int hls_stream_copy_variants(hls_stream *s, hls_variant_list *out)
{
    if (!s || !out)
        return 0;
    pthread_mutex_lock(&s->lock);
    int count = s->variants.count;
    // Copied under the stream lock, so the worker cannot change the list mid-copy; out is left
    // untouched when there is no list.
    if (count > 0)
        *out = s->variants;
    pthread_mutex_unlock(&s->lock);
    return count > 0 ? count : 0;
}

CURL *acquire_curl(hls_net *net)
{
    CURL *curl = nullptr;
    pthread_mutex_lock(&net->lock);
    // Handles are reused last in, first out. An empty pool falls back to curl_easy_init, which may
    // return null.
    if (net->pool_count > 0)
        curl = net->pool[--net->pool_count];
    pthread_mutex_unlock(&net->lock);
    return curl ? curl : curl_easy_init();
}

void release_curl(hls_net *net, CURL *curl)
{
    if (!curl)
        return;
    // Clears the options the previous user set, outside the engine lock, before the handle can be
    // pooled.
    curl_easy_reset(curl);
    pthread_mutex_lock(&net->lock);
    // No handle is pooled once closing is set or the pool is at hls_curl_pool_limit; such a handle
    // is cleaned up after the unlock.
    if (!net->closing && net->pool_count < hls_curl_pool_limit) {
        net->pool[net->pool_count++] = curl;
        curl = nullptr;
    }
    pthread_mutex_unlock(&net->lock);
    if (curl)
        curl_easy_cleanup(curl);
}

int stream_cancelled(hls_stream *s)
{
    // Read under the lock because stream_cancel writes this flag from another thread.
    pthread_mutex_lock(&s->lock);
    int cancelled = s->cancelled;
    pthread_mutex_unlock(&s->lock);
    return cancelled;
}

int net_closing(hls_net *net)
{
    pthread_mutex_lock(&net->lock);
    int closing = net->closing;
    pthread_mutex_unlock(&net->lock);
    return closing;
}

void notify_wake(hls_net *net)
{
    // Callers must hold no lock here, because the callback may call back into the engine.
    if (net->wake)
        net->wake(net->wake_user);
}
