#include "vellicor.h"

#include <stdio.h>
#include <stdlib.h>

void initialize_view(application *, const viewer_options *)
{
    fputs("vellicor: the viewer is not built yet\n", stderr);
    exit(1);
}
void viewer_loop(application *) {}
void destroy_player(application *) {}
void destroy_view(application *) {}
void stop_chat(application *) {}
