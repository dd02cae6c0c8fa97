// The engine's background thread "hls-prefetch" and the calls that feed it: live channel
// searches, prefetch jobs that resolve a channel's variants ahead of time, and the one-time
// load of the popular-channel directory. The main thread only copies records in and out
// under the engine lock; the thread does the network work with its own HTTP handle and
// publishes whole results.
#include "hls-stream-internal.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kinds are numbered so that a zero-initialized task is task_quit until pop_prefetch_task sets
// another kind.
enum prefetch_task_kind { task_quit = 0, task_search = 1, task_prefetch = 2, task_popular = 3 };

// Only the fields for the task's kind are filled; the rest stay zeroed from the initializer in
// pop_prefetch_task.
struct prefetch_task {
    prefetch_task_kind kind;
    prefetch_job job;        // task_prefetch
    char platform[16];       // task_search
    char query[101];
};

// A null source gives an empty string. Longer text is cut to cap - 1 characters and still
// terminated.
void copy_text(char *dst, size_t cap, const char *src)
{
    snprintf(dst, cap, "%s", src ? src : "");
}

// Chooses the next task under the engine lock, waiting until there is one. A search asked
// for while another task ran is served before any waiting prefetch.
prefetch_task pop_prefetch_task(hls_net *net)
{
    // The checks run in priority order: closing beats any pending work, then a search, then the
    // oldest queued prefetch, and the popular directory comes last.
    prefetch_task task = {};
    pthread_mutex_lock(&net->lock);
    for (;;) {
        if (net->closing) {
            task.kind = task_quit;
            break;
        }
        if (net->search_pending) {
            task.kind = task_search;
            memcpy(task.platform, net->search_req_platform, sizeof task.platform);
            memcpy(task.query, net->search_req_query, sizeof task.query);
            net->search_pending = 0;
            break;
        }
        if (net->prefetch_q_count > 0) {
            task.kind = task_prefetch;
            task.job = net->prefetch_q[0];
            net->prefetch_q_count--;
            // The queue stays first-in first-out by shifting the remaining jobs down one place.
            // With three jobs, the count drops to 2 and jobs 1..2 move to 0..1.
            memmove(&net->prefetch_q[0], &net->prefetch_q[1], sizeof(prefetch_job) * (size_t)net->prefetch_q_count);
            break;
        }
        if (net->popular_requested) {
            task.kind = task_popular;
            net->popular_requested = 0;
            // The flag is set under the same lock as the request is cleared, so
            // hls_net_load_popular cannot ask again while this fetch runs.
            net->popular_fetching = 1;
            break;
        }
        // The wait releases the lock while asleep. The loop then re-checks every condition,
        // because a wakeup may be spurious or meant for a different task.
        pthread_cond_wait(&net->prefetch_cond, &net->lock);
    }
    pthread_mutex_unlock(&net->lock);
    return task;
}

void run_channel_search(CURL *curl, hls_net *net, const prefetch_task &task)
{
    // Only directory rows whose name matches and that have a search function are called. With
    // none, count stays 0 and an empty result still replaces the previous one.
    hls_suggestion found[hls_search_limit];
    int count = 0;
    for (const hls_directory_ops &row : hls_directories)
        if (strcmp(row.name, task.platform) == 0 && row.search)
            count = row.search(curl, net, task.query, found, hls_search_limit);
    pthread_mutex_lock(&net->lock);
    // Once the engine is closing, the results are dropped and no wake is sent.
    bool closing = net->closing;
    if (!closing) {
        memcpy(net->search_done_platform, task.platform, sizeof net->search_done_platform);
        memcpy(net->search_done_query, task.query, sizeof net->search_done_query);
        // Only count entries are copied; older entries past it stay in the array, and
        // search_done_count bounds what readers see.
        memcpy(net->search_done, found, sizeof(hls_suggestion) * (size_t)count);
        net->search_done_count = count;
    }
    pthread_mutex_unlock(&net->lock);
    if (!closing)
        notify_wake(net);
}

void run_prefetch_job(CURL *curl, hls_net *net, const prefetch_job &job)
{
    // The block is zeroed, so the count stays 0 if resolution fills nothing. This function owns
    // the list until it is published.
    hls_variant_list *list = (hls_variant_list *)calloc(1, sizeof(hls_variant_list));
    char active[32] = "", err[256] = "";
    int fallback = 0;
    char *url = resolve_channel_variant(curl, net, nullptr, job.platform, job.channel, job.quality, list, active,
                                        &fallback, err, sizeof err);
    // A master the engine cannot serve itself leaves no result: the stream will go to the
    // player's own demuxer instead.
    if (url && !fallback) {
        // Warms the shared DNS and TLS cache for the variant host the stream will use.
        if (!net_closing(net)) {
            char *body = fetch_text(curl, net, nullptr, url, nullptr, platform_referer(job.platform), nullptr, err,
                                    sizeof err, "HLS warm");
            free(body);
        }
        // Only a non-empty variant list is published; an empty one is freed below.
        if (list && list->count > 0) {
            bool published = false;
            pthread_mutex_lock(&net->lock);
            bool closing = net->closing;
            // When prefetch_done already holds hls_prefetch_cap results, this one is discarded and
            // its list freed below.
            if (!closing && net->prefetch_done_count < hls_prefetch_cap) {
                prefetch_result &r = net->prefetch_done[net->prefetch_done_count++];
                memcpy(r.platform, job.platform, sizeof r.platform);
                memcpy(r.channel, job.channel, sizeof r.channel);
                r.variants = list;
                published = true;
            }
            pthread_mutex_unlock(&net->lock);
            // Ownership passes to prefetch_done here. Clearing the pointer keeps the free below
            // from releasing the published list, which hls_net_take_prefetched frees later.
            if (published)
                list = nullptr;
            if (!closing)
                notify_wake(net);
        }
    }
    // Both pointers may be null here, and free ignores null, so every path ends on these two
    // lines.
    free(url);
    free(list);
}

void fetch_popular_directory(CURL *curl, hls_net *net)
{
    // Each platform is fetched into its own list so that none can crowd the others out of
    // the directory's places.
    hls_suggestion lists[3][hls_popular_limit];
    const hls_suggestion *list_ptrs[3] = {lists[0], lists[1], lists[2]};
    int counts[3] = {};
    // The loop indexes hls_directories entries 0..2 and calls fetch_top on each. Breaking on
    // closing leaves the later counts at 0.
    for (int i = 0; i < 3; i++) {
        if (net_closing(net))
            break;
        counts[i] = hls_directories[i].fetch_top(curl, net, lists[i], 0, hls_popular_limit);
        // Each list is sorted before sharing, so the places a platform gets go to its most-watched
        // channels.
        sort_suggestions(lists[i], counts[i]);
    }
    hls_suggestion merged[hls_popular_limit];
    // Example with a limit of 30 and counts 5, 20 and 40: the first list takes 5 of a share of 10,
    // the second 12 of 25/2, and the third 13 of 13/1, for 30 in all.
    int count = share_suggestions(list_ptrs, counts, 3, merged, hls_popular_limit);
    sort_suggestions(merged, count);

    pthread_mutex_lock(&net->lock);
    // The flag is cleared even when nothing is published. popular_loaded then stays 0, so a later
    // hls_net_load_popular can ask again.
    net->popular_fetching = 0;
    bool publish = count > 0 && !net->closing;
    if (publish) {
        memcpy(net->popular, merged, sizeof(hls_suggestion) * (size_t)count);
        net->popular_count = count;
        net->popular_loaded = 1;
    }
    pthread_mutex_unlock(&net->lock);
    if (publish)
        notify_wake(net);
}

} // namespace

// Returns the new count. A full list, a null pointer or a name that fails normalization leaves the
// count unchanged.
int add_suggestion(hls_suggestion *out, int count, int cap, const char *platform, const char *raw_channel,
                   int viewers, int live)
{
    if (!out || count >= cap)
        return count;
    char channel[101];
    if (!platform || !raw_channel || !platform_normalize_suggestion(platform, raw_channel, channel))
        return count;
    // A duplicate platform and channel is merged rather than added: live only turns on, and
    // viewers keeps the larger number.
    for (int i = 0; i < count; i++) {
        hls_suggestion &e = out[i];
        if (strcmp(e.platform, platform) == 0 && strcmp(e.channel, channel) == 0) {
            if (live)
                e.live = 1;
            if (viewers > e.viewers)
                e.viewers = viewers;
            return count;
        }
    }
    hls_suggestion &e = out[count];
    memset(&e, 0, sizeof e);
    copy_text(e.platform, sizeof e.platform, platform);
    memcpy(e.channel, channel, sizeof e.channel);
    // Negative viewer counts are stored as 0.
    e.viewers = viewers < 0 ? 0 : viewers;
    e.live = live ? 1 : 0;
    return count + 1;
}

// Insertion sort by viewers, highest first. The strict less-than keeps entries with equal viewers
// in their input order.
void sort_suggestions(hls_suggestion *list, int count)
{
    for (int i = 1; i < count; i++) {
        hls_suggestion item = list[i];
        int j = i;
        while (j > 0 && list[j - 1].viewers < item.viewers) {
            list[j] = list[j - 1];
            j--;
        }
        list[j] = item;
    }
}

int share_suggestions(const hls_suggestion *const *lists, const int *counts, int list_count, hls_suggestion *out,
                      int cap)
{
    if (list_count <= 0 || cap <= 0)
        return 0;
    // Water-filling: the smallest lists take what they have, each larger one an equal part
    // of the places left.
    int take[8] = {};
    bool settled[8] = {};
    // At most eight lists are considered; any beyond that are ignored.
    if (list_count > 8)
        list_count = 8;
    int left = cap;
    for (int round = 0; round < list_count; round++) {
        int smallest = -1;
        for (int i = 0; i < list_count; i++)
            if (!settled[i] && (smallest < 0 || counts[i] < counts[smallest]))
                smallest = i;
        // Each round settles the smallest unsettled list. The places it leaves unused raise the
        // share of the larger lists settled after it.
        int share = left / (list_count - round);
        // A negative count takes nothing; a count at or above the share takes exactly the share.
        take[smallest] = counts[smallest] < share ? (counts[smallest] > 0 ? counts[smallest] : 0) : share;
        settled[smallest] = true;
        left -= take[smallest];
    }
    int count = 0;
    for (int i = 0; i < list_count; i++) {
        // Output is the lists concatenated in input order, not interleaved, so callers sort the
        // result afterwards.
        memcpy(out + count, lists[i], sizeof(hls_suggestion) * (size_t)take[i]);
        count += take[i];
    }
    return count;
}

void *prefetch_worker_fn(void *arg)
{
    hls_net *net = (hls_net *)arg;
    // Without an HTTP handle the thread returns at once, and nothing takes queued tasks from it.
    CURL *curl = acquire_curl(net);
    if (!curl)
        return nullptr;
    for (;;) {
        prefetch_task task = pop_prefetch_task(net);
        if (task.kind == task_quit)
            break;
        if (task.kind == task_search)
            run_channel_search(curl, net, task);
        else if (task.kind == task_prefetch)
            run_prefetch_job(curl, net, task.job);
        else
            fetch_popular_directory(curl, net);
    }
    // The handle is returned only after a quit task ends the loop.
    release_curl(net, curl);
    return nullptr;
}

void hls_net_prefetch_url(hls_net *net, const char *platform, const char *channel, const char *quality)
{
    // A null or empty channel is ignored; the platform is only checked for null.
    if (!net || !platform || !channel || !*channel)
        return;
    prefetch_job job = {};
    copy_text(job.platform, sizeof job.platform, platform);
    copy_text(job.channel, sizeof job.channel, channel);
    // A null or empty quality becomes "best".
    copy_text(job.quality, sizeof job.quality, quality && *quality ? quality : "best");
    pthread_mutex_lock(&net->lock);
    bool queued = !net->closing && net->prefetch_q_count < hls_prefetch_cap;
    // A duplicate is matched by platform and channel only, whatever its quality. Closing or a full
    // queue drops the job without notice.
    for (int i = 0; queued && i < net->prefetch_q_count; i++)
        if (strcmp(net->prefetch_q[i].platform, job.platform) == 0 &&
            strcmp(net->prefetch_q[i].channel, job.channel) == 0)
            queued = false;
    if (queued) {
        net->prefetch_q[net->prefetch_q_count++] = job;
        pthread_cond_signal(&net->prefetch_cond);
    }
    pthread_mutex_unlock(&net->lock);
}

int hls_net_take_prefetched(hls_net *net, char platform[16], char channel[101], hls_variant_list *out)
{
    if (!net || !out)
        return 0;
    pthread_mutex_lock(&net->lock);
    // The oldest finished result is taken whatever channel the caller has in mind. The platform
    // and channel outputs tell which one it is.
    bool found = net->prefetch_done_count > 0;
    prefetch_result r = {};
    if (found) {
        r = net->prefetch_done[0];
        net->prefetch_done_count--;
        memmove(&net->prefetch_done[0], &net->prefetch_done[1],
                sizeof(prefetch_result) * (size_t)net->prefetch_done_count);
    }
    pthread_mutex_unlock(&net->lock);
    if (!found)
        return 0;
    memcpy(platform, r.platform, 16);
    memcpy(channel, r.channel, 101);
    *out = *r.variants;
    free(r.variants);
    return 1;
}

void hls_net_load_popular(hls_net *net)
{
    if (!net)
        return;
    pthread_mutex_lock(&net->lock);
    // A request while the directory is being fetched is answered by that fetch.
    if (!net->closing && !net->popular_loaded && !net->popular_requested && !net->popular_fetching) {
        net->popular_requested = 1;
        pthread_cond_signal(&net->prefetch_cond);
    }
    pthread_mutex_unlock(&net->lock);
}

int hls_net_copy_popular(hls_net *net, hls_suggestion *out, int cap)
{
    if (!net || !out || cap <= 0)
        return 0;
    pthread_mutex_lock(&net->lock);
    // Before the directory has loaded this copies nothing; afterwards it copies at most cap
    // entries.
    int n = net->popular_loaded ? (net->popular_count < cap ? net->popular_count : cap) : 0;
    memcpy(out, net->popular, sizeof(hls_suggestion) * (size_t)n);
    pthread_mutex_unlock(&net->lock);
    return n;
}

void hls_net_search_channels(hls_net *net, const char *platform, const char *query)
{
    char normalized[101];
    // A null engine or a query the platform rejects drops the request and keeps the previous
    // results.
    if (!net || !platform_normalize_search(platform, query, normalized))
        return;
    const char *name = platform_canonical(platform);
    // An unknown platform name falls back to the default platform.
    if (!name)
        name = platform_default()->name;
    pthread_mutex_lock(&net->lock);
    if (!net->closing) {
        copy_text(net->search_req_platform, sizeof net->search_req_platform, name);
        memcpy(net->search_req_query, normalized, sizeof net->search_req_query);
        // A newer request overwrites one the worker has not taken yet, so only the latest query is
        // searched.
        net->search_pending = 1;
        pthread_cond_signal(&net->prefetch_cond);
    }
    pthread_mutex_unlock(&net->lock);
}

int hls_net_copy_search(hls_net *net, char *platform_out, char *query_out, hls_suggestion *out, int cap)
{
    if (!net || !out || cap <= 0)
        return 0;
    pthread_mutex_lock(&net->lock);
    // The results come with the platform and query they answer, so a caller can tell whether they
    // match its latest request.
    int n = net->search_done_count < cap ? net->search_done_count : cap;
    if (platform_out)
        memcpy(platform_out, net->search_done_platform, sizeof net->search_done_platform);
    if (query_out)
        memcpy(query_out, net->search_done_query, sizeof net->search_done_query);
    memcpy(out, net->search_done, sizeof(hls_suggestion) * (size_t)n);
    pthread_mutex_unlock(&net->lock);
    return n;
}
