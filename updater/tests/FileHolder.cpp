// Keeps a file open without delete sharing, the way a running installer keeps its own image
// busy or a resident scanner holds a new file, so that renaming or deleting it fails.
//
//   morrow_file_holder FILE READY_FILE RELEASE_FILE
//       opens FILE (which must exist), creates READY_FILE once it is open, and lets go when
//       RELEASE_FILE appears (or after two minutes);
//   morrow_file_holder --scanner FILE MILLISECONDS READY_FILE
//       creates READY_FILE, then waits (up to two minutes) for FILE to appear, opens it at once,
//       reading and sharing read and write, as a scanner does while a file is being written, and
//       lets go MILLISECONDS after that. Exit code 1 when FILE never appeared.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

HANDLE OpenHeld(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int AsScanner(const wchar_t* path, DWORD holdMs, const wchar_t* readyPath) {
    HANDLE ready =
        CreateFileW(readyPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    // Woken when a name in the file's folder changes, rather than asking the server every moment.
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L'\\'));
    HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    HANDLE held = INVALID_HANDLE_VALUE;
    const ULONGLONG giveUp = GetTickCount64() + 120000;
    while (held == INVALID_HANDLE_VALUE && GetTickCount64() < giveUp) {
        held = OpenHeld(path);
        if (held != INVALID_HANDLE_VALUE) break;
        if (change == INVALID_HANDLE_VALUE) {
            Sleep(1);
        } else {
            WaitForSingleObject(change, 100);
            FindNextChangeNotification(change);
        }
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    if (held == INVALID_HANDLE_VALUE) return 1;
    Sleep(holdMs);
    CloseHandle(held);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && wcscmp(argv[1], L"--scanner") == 0)
        return AsScanner(argv[2], wcstoul(argv[3], nullptr, 10), argv[4]);
    if (argc != 4) return 2;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready =
        CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    for (int i = 0; i < 2400 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    CloseHandle(held);
    return 0;
}
