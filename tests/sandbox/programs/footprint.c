/*
 * The program the footprint installers install: a 64-bit program with a version resource, so
 * that what a run wrote can be told by machine and version. It does nothing and returns 0.
 */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
