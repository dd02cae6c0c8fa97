#include "workers.h"

#include <cstdio>

int stream_worker_main(int, char **)
{
    fputs("dovrel: not built yet\n", stderr);
    return 1;
}
