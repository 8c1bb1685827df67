/*
 * Thin wrappers over Windows file, folder and module calls. Each one reports failure as an empty
 * string, null, false or 0. GetExeDirectory and RenameInPlace cut paths with GetDirectoryPart.
 */
#include "support/PathHelpers.h"

namespace {

constexpr DWORD kModulePathUnits = 260;

}  // namespace

std::wstring GetModulePath(HMODULE module) {
    wchar_t buffer[kModulePathUnits] = {};
    DWORD length = GetModuleFileNameW(module, buffer, kModulePathUnits);
    if (length == 0) return std::wstring();
    // A path that fills the buffer is cut and may lack a terminator, so the last unit is forced to
    // NUL.
    buffer[kModulePathUnits - 1] = L'\0';
    return std::wstring(buffer);
}

std::wstring GetExeDirectory() {
    wchar_t buffer[kModulePathUnits] = {};
    if (GetModuleFileNameW(nullptr, buffer, kModulePathUnits) == 0) return std::wstring();
    buffer[kModulePathUnits - 1] = L'\0';
    std::wstring directory = GetDirectoryPart(buffer);
    // For C:\app.exe the directory part is C:, which names the drive's current folder rather than
    // its root, so the separator is put back.
    if (!directory.empty() && directory.back() == L':') directory += L'\\';
    return directory;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A length of MAX_PATH or more is the size the buffer would need, not a path held in it.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return LoadLibraryW((std::wstring(folder, length) + L"\\" + name).c_str());
}

bool CreateDirectories(const std::wstring& path) {
    std::wstring copy = path;
    // The added separator lets the loop reach the full path. C:\a\b becomes C:\a\b\, and the
    // levels tried are C:, C:\a and C:\a\b.
    if (!copy.empty() && copy.back() != L'\\') copy += L'\\';
    for (size_t pos = copy.find(L'\\'); pos != std::wstring::npos; pos = copy.find(L'\\', pos + 1)) {
        std::wstring level = copy.substr(0, pos);
        // Only a level that does not exist is created; any existing entry, even a file, is passed
        // over.
        if (GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryW(level.c_str(), nullptr))
            return false;
    }
    return true;
}

std::wstring RenameInPlace(const std::wstring& path, const std::wstring& newName) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::wstring();
    std::wstring target = GetDirectoryPart(path) + L"\\" + newName;
    if (!MoveFileW(path.c_str(), target.c_str())) return std::wstring();
    return target;
}

HMODULE GetOwnModuleHandle() {
    MEMORY_BASIC_INFORMATION info = {};
    // Queries the allocation that holds this function's code. For a loaded image, the allocation
    // base is its load address, which is its module handle.
    if (VirtualQuery(reinterpret_cast<const void*>(&GetOwnModuleHandle), &info, sizeof(info)) == 0)
        return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

std::wstring GetDirectoryPart(const std::wstring& path) {
    size_t pos = path.find_last_of(L"\\/");
    return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

std::wstring GetFileNamePart(const std::wstring& path) {
    size_t pos = path.find_last_of(L"\\/");
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::uint64_t FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
