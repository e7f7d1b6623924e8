/* Reports what the system's own version-information calls answer, for comparison with ours.
 * Built with mingw-w64 and run under Wine by the tests.
 *
 * Usage: version_oracle.exe <list file>
 * The list file (UTF-8) holds lines "F <path>" (a file to load) and "Q <sub-block>" (a query
 * against the last file loaded). For each line one line is printed (UTF-8):
 *   file <path>
 *   size <n>             GetFileVersionInfoSizeW
 *   read <0|1>           GetFileVersionInfoW into a zero-filled buffer of that size
 *   query <sub-block> <0|1> len <n> at <offset of the value in the buffer> value <hex>
 *   crash                the calls faulted on the last file; the program ends with code 3
 * A text value (a StringFileInfo query) is printed as UTF-16 units up to its first NUL, as
 * callers copy it whatever its length says (at most 1024 units), other values as at most 64
 * bytes; both never past the end of the buffer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void print_utf8(const wchar_t* text) {
    char out[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    if (n > 0)
        fputs(out, stdout);
}

static int starts_with_strings(const wchar_t* sub) {
    const wchar_t* prefix = L"\\StringFileInfo";
    return _wcsnicmp(sub, prefix, wcslen(prefix)) == 0;
}

/* Some malformed files make the system's calls fault; report it and end at once, so that the
 * caller can go on with the next file in a new process. */
static LONG WINAPI on_fault(EXCEPTION_POINTERS* info) {
    (void)info;
    fputs("crash\n", stdout);
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(on_fault);
    if (argc < 2) {
        fprintf(stderr, "usage: version_oracle <list file>\n");
        return 2;
    }
    FILE* list = _wfopen(argv[1], L"rb");
    if (!list) {
        fprintf(stderr, "cannot open the list\n");
        return 2;
    }
    static char line[4096];
    static wchar_t wline[4096];
    BYTE* buffer = NULL;
    DWORD size = 0;
    BOOL read = FALSE;
    while (fgets(line, sizeof line, list)) {
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = 0;
        if (len < 2 || line[1] != ' ')
            continue;
        if (!MultiByteToWideChar(CP_UTF8, 0, line + 2, -1, wline, 4096))
            continue;
        if (line[0] == 'F') {
            DWORD handle = 0xDEADBEEF;
            free(buffer);
            buffer = NULL;
            read = FALSE;
            fputs("file ", stdout);
            print_utf8(wline);
            printf("\n");
            fflush(stdout);
            size = GetFileVersionInfoSizeW(wline, &handle);
            printf("size %lu\n", (unsigned long)size);
            if (size > 0) {
                buffer = (BYTE*)calloc(1, size);
                read = GetFileVersionInfoW(wline, handle, size, buffer);
                printf("read %d\n", read ? 1 : 0);
            }
        } else if (line[0] == 'Q') {
            LPVOID value = NULL;
            UINT valueLen = 0;
            BOOL found = FALSE;
            if (buffer && read)
                found = VerQueryValueW(buffer, wline, &value, &valueLen);
            fputs("query ", stdout);
            print_utf8(wline);
            if (!found) {
                printf(" 0\n");
                continue;
            }
            BYTE* p = (BYTE*)value;
            long long at = p - buffer;
            printf(" 1 len %u at %lld value ", valueLen, at);
            if (at < 0 || at > (long long)size) {
                printf("outside\n");
                continue;
            }
            size_t room = size - (size_t)at;
            if (starts_with_strings(wline)) {
                size_t units = room / 2;
                if (units > 1024)
                    units = 1024;
                for (size_t i = 0; i < units; ++i) {
                    unsigned u = p[2 * i] | (p[2 * i + 1] << 8);
                    if (u == 0)
                        break;
                    printf("%04x", u);
                }
            } else {
                size_t bytes = valueLen;
                if (bytes > room)
                    bytes = room;
                if (bytes > 64)
                    bytes = 64;
                for (size_t i = 0; i < bytes; ++i)
                    printf("%02x", p[i]);
            }
            printf("\n");
        }
        fflush(stdout);
    }
    fclose(list);
    free(buffer);
    return 0;
}
