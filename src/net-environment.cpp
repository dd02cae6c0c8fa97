#include "net-environment.h"

#include <cstdlib>
#include <initializer_list>

const char *net_ca_file(void)
{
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
    if (code == CURLE_OK && net_connect_to())
        code = curl_easy_setopt(curl, CURLOPT_CONNECT_TO, net_connect_to());
    return code;
}
