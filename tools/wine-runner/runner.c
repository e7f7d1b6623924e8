/*
 * Windows-side helper that starts one process exactly as asked and reports how it ended.
 *
 * Started by the launcher as "wine tovalis-wine-runner.exe" with the request on standard input,
 * because Wine rebuilds a Windows command line from a Unix argument vector and keeps only the low
 * 8 bits of an exit status. The request carries the exact command line, the current directory,
 * the show state and the Windows path of a result file. The helper creates the process, waits
 * for it and writes the full 32-bit exit code (or the Windows error number) to the result file.
 *
 * Request (UTF-8): a first line "tovalis-run 1", then the fields "show", "result", "directory"
 * and "command", each written as NAME=LENGTH:BYTES followed by a line feed, LENGTH being the
 * decimal byte count of BYTES (so a value may hold any character).
 *
 * Result (ASCII lines): "created=1" or "created=0", "error=N" (the Windows error number when
 * the process was not created), "exit=N" (the exit code, unsigned decimal).
 *
 * Own exit code: 0 when a result was written, 2 for an unreadable request, 3 when the result
 * could not be written.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_REQUEST (1024 * 1024)

struct Request {
    unsigned long show;
    wchar_t* result;
    wchar_t* directory;
    wchar_t* command;
};

static char* ReadAll(HANDLE in, DWORD* size) {
    char* data = (char*)malloc(MAX_REQUEST + 1);
    DWORD total = 0;
    if (!data) {
        return NULL;
    }
    for (;;) {
        DWORD got = 0;
        if (total == MAX_REQUEST) {
            free(data);
            return NULL; /* too large */
        }
        if (!ReadFile(in, data + total, MAX_REQUEST - total, &got, NULL) || got == 0) {
            break;
        }
        total += got;
    }
    data[total] = 0;
    *size = total;
    return data;
}

/* UTF-8 bytes to a NUL-terminated UTF-16 text (the bytes may hold NULs; the text then ends at
 * the first one, as any Windows API reading it would). */
static wchar_t* Widen(const char* bytes, DWORD length) {
    int units = 0;
    wchar_t* text;
    if (length > 0) {
        units = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)length, NULL, 0);
        if (units <= 0) {
            return NULL;
        }
    }
    text = (wchar_t*)calloc((size_t)units + 1, sizeof(wchar_t));
    if (!text) {
        return NULL;
    }
    if (length > 0 && MultiByteToWideChar(CP_UTF8, 0, bytes, (int)length, text, units) != units) {
        free(text);
        return NULL;
    }
    return text;
}

/* Reads NAME=LENGTH:BYTES\n at *pos; returns the value's start and length. */
static int Field(const char* data, DWORD size, DWORD* pos, const char* name, const char** value,
                 DWORD* length) {
    size_t nameLength = strlen(name);
    DWORD at = *pos;
    unsigned long long count = 0;
    int digits = 0;
    if (size - at < nameLength + 1 || memcmp(data + at, name, nameLength) != 0 ||
        data[at + nameLength] != '=') {
        return 0;
    }
    at += (DWORD)nameLength + 1;
    while (at < size && data[at] >= '0' && data[at] <= '9' && digits < 10) {
        count = count * 10 + (unsigned)(data[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || at >= size || data[at] != ':') {
        return 0;
    }
    ++at;
    if (count > size - at || size - at - count < 1 || data[at + count] != '\n') {
        return 0;
    }
    *value = data + at;
    *length = (DWORD)count;
    *pos = at + (DWORD)count + 1;
    return 1;
}

static int ParseRequest(const char* data, DWORD size, struct Request* request) {
    static const char header[] = "tovalis-run 1\n";
    DWORD pos = sizeof header - 1;
    const char* value;
    DWORD length;
    char number[16];
    char* end;
    if (size < pos || memcmp(data, header, pos) != 0) {
        return 0;
    }
    if (!Field(data, size, &pos, "show", &value, &length) || length == 0 ||
        length >= sizeof number) {
        return 0;
    }
    memcpy(number, value, length);
    number[length] = 0;
    request->show = strtoul(number, &end, 10);
    if (*end != 0 || request->show > 0xFFFF) {
        return 0;
    }
    if (!Field(data, size, &pos, "result", &value, &length) ||
        !(request->result = Widen(value, length))) {
        return 0;
    }
    if (!Field(data, size, &pos, "directory", &value, &length) ||
        !(request->directory = Widen(value, length))) {
        return 0;
    }
    if (!Field(data, size, &pos, "command", &value, &length) ||
        !(request->command = Widen(value, length))) {
        return 0;
    }
    return pos == size;
}

static int WriteResult(const wchar_t* path, int created, DWORD error, DWORD exitCode) {
    char text[96];
    DWORD written = 0;
    int length = snprintf(text, sizeof text, "created=%d\nerror=%lu\nexit=%lu\n", created,
                          (unsigned long)error, (unsigned long)exitCode);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ok = WriteFile(file, text, (DWORD)length, &written, NULL) && written == (DWORD)length;
    ok = CloseHandle(file) && ok;
    return ok;
}

int wmain(void) {
    struct Request request = {0, NULL, NULL, NULL};
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    DWORD size = 0;
    DWORD error = 0;
    DWORD exitCode = 0;
    int created;
    char* data = ReadAll(GetStdHandle(STD_INPUT_HANDLE), &size);
    if (!data || !ParseRequest(data, size, &request)) {
        fputs("tovalis-wine-runner: unreadable request\n", stderr);
        return 2;
    }

    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = (WORD)request.show;
    ZeroMemory(&process, sizeof process);

    /* An empty directory text means "no directory": the new process keeps this one's. */
    created = CreateProcessW(NULL, request.command, NULL, NULL, FALSE,
                             CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, NULL,
                             request.directory[0] ? request.directory : NULL, &startup, &process)
                  ? 1
                  : 0;
    if (created) {
        WaitForSingleObject(process.hProcess, INFINITE);
        if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
            exitCode = 0;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        error = GetLastError();
    }
    if (!WriteResult(request.result, created, error, exitCode)) {
        fputs("tovalis-wine-runner: cannot write the result\n", stderr);
        return 3;
    }
    return 0;
}
