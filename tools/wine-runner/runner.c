/*
 * Windows-side helper that starts one process exactly as asked and reports how it ended.
 *
 * Started by the launcher as "wine tovalis-wine-runner.exe": the request (the exact command
 * line, the current directory and the show state) arrives on standard input, the answer (the
 * full 32-bit exit code, or the Windows error number) leaves on standard output. Both are laid
 * out in launch/RunnerProtocol.h, which the launcher uses too.
 *
 * The process runs in a job object that ends it and everything it starts when the job's last
 * handle closes: when this runner is ended (the launcher's cancel or time limit), Wine closes
 * the runner's handles and with them the job. Once the process has ended by itself, the job
 * lets go of what it left running, as a plain start would.
 *
 * Own exit code: 0 when an answer was written, 2 for an unreadable request, 3 when the answer
 * could not be written.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "launch/RunnerProtocol.h"

static char* ReadAll(HANDLE in, size_t* size) {
    char* data = (char*)malloc(TOVALIS_RUNNER_MAX_REQUEST + 1);
    size_t total = 0;
    if (!data) {
        return NULL;
    }
    for (;;) {
        DWORD got = 0;
        /* One byte more than a request may have, so that a larger one is told apart. */
        DWORD room = (DWORD)(TOVALIS_RUNNER_MAX_REQUEST + 1 - total);
        if (room == 0 || !ReadFile(in, data + total, room, &got, NULL) || got == 0) {
            break;
        }
        total += got;
    }
    *size = total;
    return data;
}

/* UTF-8 bytes to a NUL-terminated UTF-16 text (the bytes may hold NULs; the text then ends at
 * the first one, as any Windows API reading it would). */
static wchar_t* Widen(const char* bytes, size_t length) {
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

static int WriteText(const char* text, size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out == NULL || out == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return WriteFile(out, text, (DWORD)length, &written, NULL) && written == (DWORD)length;
}

static int WriteAnswer(const TovalisRunAnswer* answer) {
    char text[TOVALIS_RUNNER_MAX_ANSWER];
    size_t length = TovalisEncodeAnswer(answer, text, sizeof text);
    if (length == 0 || length > sizeof text) {
        return 0;
    }
    return WriteText(text, length);
}

/* A job that kills its processes when its last handle closes; NULL when none could be made. */
static HANDLE KillOnCloseJob(void) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (!job) {
        return NULL;
    }
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return NULL;
    }
    return job;
}

/* Lets the job's remaining processes live on after the runner. */
static void ReleaseJob(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

int wmain(void) {
    TovalisRunRequest request;
    TovalisRunAnswer answer = {0, 0, 0};
    TovalisProtocolStatus status;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    wchar_t* directory;
    wchar_t* command;
    HANDLE job;
    size_t size = 0;
    char* data = ReadAll(GetStdHandle(STD_INPUT_HANDLE), &size);
    if (!data) {
        fputs("tovalis-wine-runner: the request could not be read\n", stderr);
        return 2;
    }
    status = TovalisDecodeRequest(data, size, &request);
    if (status != TOVALIS_PROTOCOL_OK) {
        fprintf(stderr, "tovalis-wine-runner: unreadable request: %s\n",
                TovalisProtocolStatusText(status));
        return 2;
    }
    /* Wine runs: its prefix and server are ready. */
    if (!WriteText(TOVALIS_RUNNER_READY, sizeof TOVALIS_RUNNER_READY - 1)) {
        fputs("tovalis-wine-runner: the output could not be written\n", stderr);
        return 3;
    }
    directory = Widen(request.directory, request.directoryLength);
    command = Widen(request.command, request.commandLength);
    if (!directory || !command) {
        fputs("tovalis-wine-runner: unreadable request: a text is not UTF-8\n", stderr);
        return 2;
    }

    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = request.show;
    ZeroMemory(&process, sizeof process);

    job = KillOnCloseJob();
    if (!job) {
        fprintf(stderr, "tovalis-wine-runner: no job object (Windows error %lu)\n",
                (unsigned long)GetLastError());
        return 2;
    }
    /* Created suspended, so that it is in the job before it can start anything. An empty
     * directory text means "no directory": the new process keeps this one's. */
    if (CreateProcessW(NULL, command, NULL, NULL, FALSE,
                       CREATE_NEW_CONSOLE | CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS, NULL,
                       directory[0] ? directory : NULL, &startup, &process)) {
        DWORD exitCode = 0;
        if (!AssignProcessToJobObject(job, process.hProcess)) {
            answer.error = GetLastError();
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            fprintf(stderr, "tovalis-wine-runner: the process could not join the job\n");
        } else {
            answer.created = 1;
            ResumeThread(process.hThread);
            WaitForSingleObject(process.hProcess, INFINITE);
            if (GetExitCodeProcess(process.hProcess, &exitCode)) {
                answer.exitCode = exitCode;
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            ReleaseJob(job);
        }
    } else {
        answer.error = GetLastError();
    }
    CloseHandle(job);
    if (!WriteAnswer(&answer)) {
        fputs("tovalis-wine-runner: the answer could not be written\n", stderr);
        return 3;
    }
    return 0;
}
