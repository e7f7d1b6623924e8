/*
 * Test program for what Wine itself changes in a prefix's registry: without arguments it does
 * nothing; "shell" makes it do what any program may do that is no install: ask the shell for
 * its folders, save a shortcut on the desktop, start a console program and wait for it, and
 * open and close a window.
 */
/* windows.h must come before the shell's headers. */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string.h>

static void SaveShortcut(void) {
    IShellLinkW* link = NULL;
    IPersistFile* file = NULL;
    WCHAR path[MAX_PATH];
    if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                                (void**)&link)))
        return;
    link->lpVtbl->SetPath(link, L"C:\\windows\\notepad.exe");
    if (SUCCEEDED(link->lpVtbl->QueryInterface(link, &IID_IPersistFile, (void**)&file))) {
        if (SUCCEEDED(SHGetFolderPathW(NULL, CSIDL_DESKTOPDIRECTORY, NULL, 0, path))) {
            lstrcatW(path, L"\\idle.lnk");
            file->lpVtbl->Save(file, path, TRUE);
        }
        file->lpVtbl->Release(file);
    }
    link->lpVtbl->Release(link);
}

static void RunConsole(void) {
    SHELLEXECUTEINFOW info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = L"C:\\windows\\system32\\cmd.exe";
    info.lpParameters = L"/c exit";
    info.nShow = SW_HIDE;
    if (ShellExecuteExW(&info) && info.hProcess) {
        WaitForSingleObject(info.hProcess, 30000);
        CloseHandle(info.hProcess);
    }
}

static void ShowWindowOnce(void) {
    WNDCLASSW type;
    HWND window;
    MSG message;
    int round;
    memset(&type, 0, sizeof type);
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(NULL);
    type.lpszClassName = L"IdleWindow";
    RegisterClassW(&type);
    window = CreateWindowExW(0, L"IdleWindow", L"idle", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                             NULL, type.hInstance, NULL);
    ShowWindow(window, SW_SHOW);
    for (round = 0; round < 20; ++round) {
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    DestroyWindow(window);
}

int main(int argc, char** argv) {
    WCHAR path[MAX_PATH];
    int folder;
    if (argc < 2 || strcmp(argv[1], "shell") != 0)
        return 0;
    for (folder = 0; folder < 0x40; ++folder)
        SHGetFolderPathW(NULL, folder | CSIDL_FLAG_CREATE, NULL, 0, path);
    CoInitialize(NULL);
    SaveShortcut();
    CoUninitialize();
    RunConsole();
    ShowWindowOnce();
    return 0;
}
