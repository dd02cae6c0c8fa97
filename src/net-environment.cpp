/*
 * Reads TLS and connection overrides from the environment and applies them to curl easy handles,
 * validates and resolves http(s) URLs with the curl URL API, and builds JSON request headers.
 * net_apply_environment uses net_ca_file and net_connect_to, net_url_resolve accepts only results
 * that net_url_check approves, and net_json_headers uses format_fits to bound the Client-ID line.
 */
#include "net-environment.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

const char *net_ca_file(void)
{
    // CURL_CA_BUNDLE is tried first; an empty value counts as unset and falls through to
    // SSL_CERT_FILE.
    for (const char *name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char *value = getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

curl_slist *net_connect_to(void)
{
    // Handles keep pointing at the list, so it lives until the process ends.
    static curl_slist *const list = [] {
        const char *value = getenv("VELLICOR_CONNECT_TO");
        return value && *value ? curl_slist_append(nullptr, value) : nullptr;
    }();
    return list;
}

CURLcode net_apply_environment(CURL *curl)
{
    CURLcode code = CURLE_OK;
    if (const char *ca = net_ca_file())
        code = curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    // Skipped once the CA option failed, so the first failing code is the one returned.
    if (code == CURLE_OK && net_connect_to())
        code = curl_easy_setopt(curl, CURLOPT_CONNECT_TO, net_connect_to());
    return code;
}

// Returns 1 when acceptable, 0 when rejected, and -1 only when no URL handle could be allocated;
// bytes of 0x80 and above are rejected unless high_bytes is nonzero.
int net_url_check(const char *url, int high_bytes)
{
    if (!url || !*url)
        return 0;
    for (const unsigned char *p = (const unsigned char *)url; *p; p++)
        if (isspace(*p) || iscntrl(*p) || (*p >= 0x80 && !high_bytes))
            return 0;
    CURLU *h = curl_url();
    if (!h)
        return -1;
    int ok = 0;
    char *scheme = nullptr, *host = nullptr, *user = nullptr, *password = nullptr;
    // Needs a non-empty host and no user or password part, and the scheme must be http or https.
    if (curl_url_set(h, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host && *host &&
        curl_url_get(h, CURLUPART_USER, &user, 0) == CURLUE_NO_USER &&
        curl_url_get(h, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD)
        ok = strcmp(scheme, "https") == 0 || strcmp(scheme, "http") == 0;
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(password);
    curl_url_cleanup(h);
    return ok;
}

char *net_url_resolve(const char *base, const char *ref, int len, int high_bytes)
{
    if (!base || !ref || len <= 0)
        return nullptr;
    // The later strlen comparison rejects a ref with a NUL inside its first len bytes.
    char *copy = strndup(ref, (size_t)len);
    CURLU *h = curl_url();
    char *full = nullptr;
    char *result = nullptr;
    // Each step is checked: a failed set leaves the previous URL in the handle, which must
    // never pass for the resolved one.
    if (copy && h && strlen(copy) == (size_t)len && curl_url_set(h, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(h, CURLUPART_URL, copy, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && net_url_check(full, high_bytes) == 1)
        result = strdup(full);
    curl_free(full);
    curl_url_cleanup(h);
    free(copy);
    return result;
}

bool format_fits(char *out, size_t cap, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, cap, format, args);
    va_end(args);
    // vsnprintf reports the untruncated length, so with cap 64 a 70-character text gives n 70 and
    // false.
    return n >= 0 && (size_t)n < cap;
}

curl_slist *net_json_headers(int twitch_client)
{
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers && twitch_client) {
        char client_header[64];
        curl_slist *more = format_fits(client_header, sizeof client_header, "Client-ID: %s", twitch_client_id)
                               ? curl_slist_append(headers, client_header)
                               : nullptr;
        // Formatting overflow or a failed append frees the whole list, so the caller never gets a
        // list without the Client-ID line.
        if (!more) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
    }
    return headers;
}
