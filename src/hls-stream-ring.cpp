// The player protocol "vellicor-hls" and each stream's ring buffer: libmpv's threads read
// the ring through the four stream callbacks while the stream's worker writes segments
// into it. The reader blocks only while the ring is empty, the writer only while it is full.
#include "hls-stream-internal.h"

#include <mpv/client.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr char uri_prefix[] = "vellicor-hls://";

} // namespace

uint64_t parse_stream_uri(const char *uri)
{
    if (!uri || strncmp(uri, uri_prefix, sizeof uri_prefix - 1) != 0)
        return 0;
    uint64_t id = 0;
    for (const char *p = uri + sizeof uri_prefix - 1; *p >= '0' && *p <= '9'; p++) {
        uint64_t digit = (uint64_t)(*p - '0');
        if (id > (UINT64_MAX - digit) / 10)
            return 0;  // too large for a stream number: no stream has it
        id = id * 10 + digit;
    }
    return id;
}

int hls_net_register_mpv(hls_net *net, mpv_handle *mpv)
{
    if (!net || !mpv)
        return -1;
    return mpv_stream_cb_add_ro(mpv, "vellicor-hls", net, mpv_open_cb);
}

int mpv_open_cb(void *user_data, char *uri, mpv_stream_cb_info *info)
{
    hls_net *net = (hls_net *)user_data;
    uint64_t id = parse_stream_uri(uri);
    if (!net || id == 0)
        return MPV_ERROR_LOADING_FAILED;
    hls_stream *found = nullptr;
    pthread_mutex_lock(&net->lock);
    for (hls_stream *s : net->streams) {
        if (s && s->id == id) {
            pthread_mutex_lock(&s->lock);
            bool cancelled = s->cancelled;
            pthread_mutex_unlock(&s->lock);
            if (!cancelled) {
                s->refs++;
                found = s;
            }
            break;
        }
    }
    pthread_mutex_unlock(&net->lock);
    if (!found)
        return MPV_ERROR_LOADING_FAILED;
    info->cookie = found;
    info->read_fn = mpv_read_cb;
    info->close_fn = mpv_close_cb;
    info->cancel_fn = mpv_cancel_cb;
    info->seek_fn = nullptr;
    info->size_fn = nullptr;
    return 0;
}

int64_t mpv_read_cb(void *cookie, char *buf, uint64_t nbytes)
{
    hls_stream *s = (hls_stream *)cookie;
    pthread_mutex_lock(&s->lock);
    while (s->ring_used == 0 && !s->cancelled && !s->eof)
        pthread_cond_wait(&s->readable, &s->lock);
    if (s->cancelled) {
        pthread_mutex_unlock(&s->lock);
        return -1;
    }
    if (s->ring_used == 0) {  // ended and drained
        pthread_mutex_unlock(&s->lock);
        return 0;
    }
    int n = (int)std::min<uint64_t>(nbytes, (uint64_t)s->ring_used);
    int first = std::min(n, hls_ring_size - s->ring_tail);
    memcpy(buf, s->ring + s->ring_tail, (size_t)first);
    memcpy(buf + first, s->ring, (size_t)(n - first));
    s->ring_used -= n;
    s->ring_tail = (s->ring_tail + n) % hls_ring_size;
    pthread_cond_signal(&s->writable);
    pthread_mutex_unlock(&s->lock);
    return n;
}

void mpv_cancel_cb(void *cookie)
{
    stream_cancel((hls_stream *)cookie);
}

void mpv_close_cb(void *cookie)
{
    release_stream((hls_stream *)cookie);
}

bool ring_write(hls_stream *s, const char *data, size_t len)
{
    size_t written = 0;
    pthread_mutex_lock(&s->lock);
    while (written < len) {
        while (s->ring_used == hls_ring_size && !s->cancelled)
            pthread_cond_wait(&s->writable, &s->lock);
        if (s->cancelled) {
            pthread_mutex_unlock(&s->lock);
            return false;
        }
        int chunk = (int)std::min<size_t>((size_t)(hls_ring_size - s->ring_used), len - written);
        int first = std::min(chunk, hls_ring_size - s->ring_head);
        memcpy(s->ring + s->ring_head, data + written, (size_t)first);
        memcpy(s->ring, data + written + first, (size_t)(chunk - first));
        s->ring_used += chunk;
        s->ring_head = (s->ring_head + chunk) % hls_ring_size;
        written += (size_t)chunk;
        pthread_cond_signal(&s->readable);
    }
    pthread_mutex_unlock(&s->lock);
    return true;
}

// Decides, at the first bytes of the body, whether this answer carries the segment: a 200,
// or the 206 that continues exactly where an interrupted download stopped. Error pages and
// anything else never reach the ring; the transfer is ended instead.
static bool segment_answer_accepted(segment_sink *sink)
{
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
        sink->skip = sink->offset;  // the whole segment again: drop what is already there
        return true;
    }
    if (status == 206 && sink->offset > 0 && sink->range_start == sink->offset)
        return true;
    sink->rejected_status = status > 0 ? (int)status : -1;
    return false;
}

size_t write_segment_cb(char *data, size_t size, size_t count, void *user)
{
    segment_sink *sink = (segment_sink *)user;
    if (size == 0 || count == 0 || count > 0x7FFFFFFF / size)
        return 0;
    size_t total = size * count;
    if (!sink->decided) {
        sink->decided = 1;
        sink->accepted = segment_answer_accepted(sink);
    }
    if (!sink->accepted)
        return 0;
    size_t skip = (size_t)std::min<int64_t>(sink->skip, (int64_t)total);
    sink->skip -= (int64_t)skip;
    if (skip < total) {
        if (!ring_write(sink->stream, data + skip, total - skip))
            return 0;
        if (sink->trace_bytes) {
            sink->trace_bytes = 0;
            trace_mark("stream %llu first bytes", (unsigned long long)sink->stream->id);
        }
        sink->delivered += (int64_t)(total - skip);
    }
    return total;
}

// The Content-Range of a resumed download, to check that the answer starts where asked.
size_t segment_header_cb(char *data, size_t size, size_t count, void *user)
{
    segment_sink *sink = (segment_sink *)user;
    size_t len = size * count;
    static const char name[] = "content-range:";
    if (len >= 5 && strncmp(data, "HTTP/", 5) == 0)
        sink->range_start = -1;  // a new answer (after a redirect) starts afresh
    else if (len > sizeof name && strncasecmp(data, name, sizeof name - 1) == 0) {
        const char *p = data + sizeof name - 1;
        const char *end = data + len;
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (end - p > 6 && strncasecmp(p, "bytes ", 6) == 0) {
            p += 6;
            int64_t start = 0;
            bool digits = false;
            while (p < end && isdigit((unsigned char)*p) && start < (INT64_MAX - 9) / 10) {
                start = start * 10 + (*p++ - '0');
                digits = true;
            }
            if (digits && p < end && *p == '-')
                sink->range_start = start;
        }
    }
    return len;
}
