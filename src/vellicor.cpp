// The executable's entry point: the arguments arrive as UTF-8 and are copied into an owned
// argument vector for the rest of the program.
#include "vellicor.h"

#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    char **args = (char **)calloc((size_t)argc + 1, sizeof *args);
    if (!args)
        return 1;
    int status = 1;
    int copied = 0;
    for (; copied < argc; copied++) {
        args[copied] = strdup(argv[copied]);
        if (!args[copied])
            break;
    }
    if (copied == argc)
        status = app_main(argc, args);
    for (int i = 0; i < copied; i++)
        free(args[i]);
    free(args);
    return status;
}
