/*
 * Test program for the launcher: records how it was started and ends with the code it is told.
 *
 * Environment: TOVALIS_RECORD_FILE (Windows path) receives the raw command line, the current
 * directory and "<start-up flags> <show state>", each as UTF-16LE text ending in a NUL;
 * TOVALIS_SLEEP_MS makes it wait that long first; TOVALIS_EXIT_CODE (unsigned decimal) is its
 * exit code.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static DWORD Number(const wchar_t* name) {
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(name, text, 32);
    if (length == 0 || length >= 32) {
        return 0;
    }
    return (DWORD)wcstoul(text, NULL, 10);
}

int wmain(void) {
    wchar_t path[4096];
    wchar_t directory[4096];
    DWORD pathLength = GetEnvironmentVariableW(L"TOVALIS_RECORD_FILE", path, 4096);
    DWORD directoryLength = GetCurrentDirectoryW(4096, directory);
    const wchar_t* commandLine = GetCommandLineW();
    DWORD sleep = Number(L"TOVALIS_SLEEP_MS");
    STARTUPINFOW startup;
    wchar_t window[64];
    int windowLength;

    GetStartupInfoW(&startup);
    windowLength = _snwprintf(window, 64, L"%lu %u", (unsigned long)startup.dwFlags,
                              (unsigned)startup.wShowWindow);

    if (sleep > 0) {
        Sleep(sleep);
    }
    if (pathLength > 0 && pathLength < 4096 && directoryLength < 4096) {
        HANDLE file =
            CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, commandLine, (DWORD)(lstrlenW(commandLine) + 1) * sizeof(wchar_t),
                      &written, NULL);
            WriteFile(file, directory, (directoryLength + 1) * sizeof(wchar_t), &written, NULL);
            WriteFile(file, window, (DWORD)(windowLength + 1) * sizeof(wchar_t), &written, NULL);
            CloseHandle(file);
        }
    }
    ExitProcess(Number(L"TOVALIS_EXIT_CODE"));
}
