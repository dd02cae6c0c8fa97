// Interfaces of modules that are built alongside the viewer and have not been merged yet.
// Each block mirrors the module's own header; when a module lands, its block goes away and
// vellicor.h includes the module's header instead.
#pragma once

#include "hls-stream.h"

// hls-stream.h: the background thread's prefetch and directory requests
int hls_net_take_prefetched(hls_net *net, char *platform, char *channel, hls_variant_list *out);
void hls_net_prefetch_url(hls_net *net, const char *platform, const char *channel, const char *quality);
void hls_net_load_popular(hls_net *net);
