#include <cstdio>

int main()
{
    fputs("usage: vellicor [options] [twitch|kick|youtube] CHANNEL\n", stderr);
    return 1;
}
