/*
 * Test program for the sandbox: tries to reach outside it and tells, in its exit code, what
 * worked. Arguments: a file to write through a Z:\ path, a file to write through a Linux path
 * (\\?\unix\...), a TCP port on 127.0.0.1 to connect to, a file to read. Exit code bits:
 * 1 the Z:\ write, 2 the Linux-path write, 4 the connection, 8 the read worked.
 * "probe hang" waits for ever.
 */
/* winsock2.h must come before windows.h. */
#include <winsock2.h>

#include <windows.h>

#include <stdlib.h>

static int WriteTo(const wchar_t* path) {
    DWORD written = 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    int ok;
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ok = WriteFile(file, "escaped", 7, &written, NULL) && written == 7;
    CloseHandle(file);
    return ok;
}

static int ReadFrom(const wchar_t* path) {
    char buffer[64];
    DWORD got = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    int ok;
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ok = ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0;
    CloseHandle(file);
    return ok;
}

static int ConnectTo(const wchar_t* portText) {
    WSADATA data;
    struct sockaddr_in address;
    SOCKET s;
    int ok;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 0;
    }
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return 0;
    }
    ZeroMemory(&address, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)wcstoul(portText, NULL, 10));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = connect(s, (struct sockaddr*)&address, sizeof address) == 0;
    closesocket(s);
    return ok;
}

int wmain(int argc, wchar_t** argv) {
    int result = 0;
    if (argc == 2 && lstrcmpW(argv[1], L"hang") == 0) {
        Sleep(INFINITE);
    }
    if (argc != 5) {
        return 64;
    }
    result |= WriteTo(argv[1]) ? 1 : 0;
    result |= WriteTo(argv[2]) ? 2 : 0;
    result |= ConnectTo(argv[3]) ? 4 : 0;
    result |= ReadFrom(argv[4]) ? 8 : 0;
    return result;
}
