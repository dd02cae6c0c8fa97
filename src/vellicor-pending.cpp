// Weak stand-ins for the modules declared in vellicor-pending.h, so that the viewer builds and
// runs before they are merged. The real modules' definitions replace them at link time.
#include "vellicor-pending.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PENDING __attribute__((weak))

PENDING int hls_net_take_prefetched(hls_net *, char *, char *, hls_variant_list *) { return 0; }
PENDING void hls_net_prefetch_url(hls_net *, const char *, const char *, const char *) {}
PENDING void hls_net_load_popular(hls_net *) {}
