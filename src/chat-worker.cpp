#include "workers.h"

#include <cstdio>

int chat_worker_main(int, char **)
{
    fputs("chat: not built yet\n", stderr);
    return 1;
}
