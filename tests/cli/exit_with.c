/* A Windows program for the command-line tests: ends with the exit code given as its argument. */
#include <stdlib.h>

int main(int argc, char** argv) {
    return argc > 1 ? (int)strtoul(argv[1], NULL, 0) : 0;
}
