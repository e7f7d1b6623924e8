/* A Windows program for the command-line tests: ends with the exit code given as its argument,
   or with "hang" never ends by itself. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "hang") == 0) {
        for (;;)
            Sleep(1000);
    }
    return argc > 1 ? (int)strtoul(argv[1], NULL, 0) : 0;
}
