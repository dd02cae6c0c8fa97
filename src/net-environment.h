// Connection settings that every libcurl handle of every process mode takes from the
// environment: the CA file, and the connect-to entry through which tests reach their local
// fake servers while the program keeps its real service URLs.
#pragma once

#include <curl/curl.h>

// The CA file curl's own tools would use: CURL_CA_BUNDLE, then SSL_CERT_FILE, when set and
// not empty; null leaves libcurl's default bundle (the system's store). Verification stays on.
const char *net_ca_file(void);

// VELLICOR_CONNECT_TO as a libcurl connect-to list, made once and kept for the whole run;
// null when the variable is unset or empty.
curl_slist *net_connect_to(void);

// Applies both to a handle: CURLE_OK, or the code of the option that failed.
CURLcode net_apply_environment(CURL *curl);
