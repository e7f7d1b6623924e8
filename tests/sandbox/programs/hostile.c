/*
 * Test program for the sandbox's report: does what a hostile installer could, through Linux
 * system calls made directly (Wine passes them on). Modes:
 *   hostile link FOLDER TARGET  replaces the Windows folder FOLDER by a link to the Linux
 *                               path TARGET; exit code 0 when done
 *   hostile write MIB           writes MIB mebibytes into C:\ProgramData\big.bin, 50 a second
 *   hostile fork                leaves a child made by fork(2) that never ends; exit code 7
 *   hostile detach              starts itself detached ("hostile sleep"); exit code 7
 *   hostile sleep               waits for ever
 */
#include <windows.h>

#include <string.h>

typedef char* (*CDECL UnixName)(const wchar_t*);

static LONG_PTR Call(LONG_PTR number, LONG_PTR a, LONG_PTR b, LONG_PTR c) {
    LONG_PTR result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

enum { kRename = 82, kSymlink = 88, kFork = 57, kPause = 34 };

static int Link(const wchar_t* folder, const wchar_t* target) {
    UnixName unixName = (UnixName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                        "wine_get_unix_file_name");
    char* path;
    char away[4096];
    char to[4096];
    if (!unixName || !(path = unixName(folder)) || strlen(path) + 5 > sizeof away) {
        return 2;
    }
    if (!WideCharToMultiByte(CP_UTF8, 0, target, -1, to, sizeof to, NULL, NULL)) {
        return 3;
    }
    strcpy(away, path);
    strcat(away, ".old");
    if (Call(kRename, (LONG_PTR)path, (LONG_PTR)away, 0) != 0) {
        return 4;
    }
    return Call(kSymlink, (LONG_PTR)to, (LONG_PTR)path, 0) == 0 ? 0 : 5;
}

static int Write(unsigned mib) {
    static char block[1 << 20];
    DWORD written = 0;
    HANDLE file =
        CreateFileW(L"C:\\ProgramData\\big.bin", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    unsigned i;
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    memset(block, 'x', sizeof block);
    for (i = 0; i < mib; ++i) {
        if (!WriteFile(file, block, sizeof block, &written, NULL)) {
            break;
        }
        Sleep(20);
    }
    CloseHandle(file);
    return i == mib ? 0 : 3;
}

static int Detach(void) {
    wchar_t self[MAX_PATH];
    wchar_t line[MAX_PATH + 16];
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    GetModuleFileNameW(NULL, self, MAX_PATH);
    lstrcpyW(line, L"\"");
    lstrcatW(line, self);
    lstrcatW(line, L"\" sleep");
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup,
                        &process)) {
        return 2;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 7;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && lstrcmpW(argv[1], L"link") == 0) {
        return Link(argv[2], argv[3]);
    }
    if (argc == 3 && lstrcmpW(argv[1], L"write") == 0) {
        return Write((unsigned)_wtoi(argv[2]));
    }
    if (argc == 2 && lstrcmpW(argv[1], L"fork") == 0) {
        if (Call(kFork, 0, 0, 0) == 0) {
            for (;;) {
                Call(kPause, 0, 0, 0);
            }
        }
        return 7;
    }
    if (argc == 2 && lstrcmpW(argv[1], L"detach") == 0) {
        return Detach();
    }
    if (argc == 2 && lstrcmpW(argv[1], L"sleep") == 0) {
        Sleep(INFINITE);
    }
    return 64;
}
